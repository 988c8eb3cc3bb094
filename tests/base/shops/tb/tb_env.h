#pragma once
// Shared pieces of the Taobao browser tests: a simulator with a Taobao data set
// of the test's choice, a home and a temporary folder of the test's own, and the
// records and final table worked out from a data set here, by the rules of the
// refund list, without the collector's code.

#include "tests/base/shops/pdd/pdd_env.h" // console capture, the SMS operator, browser process helpers

#include <QString>

#include <functional>
#include <regex>

namespace tbtest {

using namespace pddtest;

inline json default_tb_data()
{
    std::ifstream in(censhuo::sim::default_data_folder() / "taobao.json");
    return json::parse(in);
}

inline json tb_account() { return default_tb_data()["accounts"][0]; }

// The shared simulator fixture serving the given Taobao data set (the default
// one when null), for one test.
class TbSim : public censhuo::testing::SimFixture {
public:
    explicit TbSim(const json& taobao = nullptr) : censhuo::testing::SimFixture(with_data({{"taobao", taobao}})) {}
    // The login browser of the data set's first account.
    fs::path profile() const { return login_profile_dir("tb", tb_account()["username"]); }
    void set_switch(const std::string& name, const json& value)
    {
        censhuo::testing::SimFixture::set_switch("taobao", name, value);
    }
    std::string seller_home() const { return sim->origin("tbseller") + "/home.htm"; }
};

// Polls until the check holds or the seconds pass.
inline bool wait_until(const std::function<bool()>& check, double seconds = 60)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (check())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return check();
}

// ---- Records of a data set, worked out here -------------------------------------

// A record as the table shows it: absent values as "None".
struct Row {
    std::string order, time, reason, logistics;
};

inline bool truthy(const json& v)
{
    if (v.is_null())
        return false;
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_number())
        return v.get<double>() != 0;
    if (v.is_string())
        return !v.get_ref<const std::string&>().empty();
    return !v.empty();
}

inline std::string shown(const json& v)
{
    if (v.is_null())
        return "None";
    if (v.is_string())
        return v.get<std::string>();
    return v.dump();
}

// obj[key] when obj is an object holding it; `missing` otherwise.
inline json member(const json& obj, const char* key, const json& missing)
{
    return obj.is_object() && obj.contains(key) ? obj[key] : missing;
}

inline std::string decoded(std::string s)
{
    static const std::pair<const char*, const char*> named[] = {
        {"&nbsp;", "\u00a0"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#xff1a;", "\uff1a"}, {"&amp;", "&"}};
    for (const auto& [from, to] : named)
        for (std::size_t pos; (pos = s.find(from)) != std::string::npos;)
            s.replace(pos, std::string(from).size(), to);
    return s;
}

inline std::string stripped(const std::string& s)
{
    static const char* blanks[] = {" ", "\t", "\n", "\r", "\u00a0", "\u3000"};
    std::string t = s;
    for (bool again = true; again;) {
        again = false;
        for (const char* b : blanks) {
            const std::string bs = b;
            if (t.size() >= bs.size() && t.compare(0, bs.size(), bs) == 0) {
                t.erase(0, bs.size());
                again = true;
            }
            if (t.size() >= bs.size() && t.compare(t.size() - bs.size(), bs.size(), bs) == 0) {
                t.erase(t.size() - bs.size());
                again = true;
            }
        }
    }
    return t;
}

inline Row expected_row(const json& d)
{
    Row r;
    const json numbers = member(member(d, "disputeHeaderVO", json::object()), "numbers", json::array());
    const json* order_entry = nullptr;
    const json* time_entry = nullptr;
    for (const json& n : numbers) {
        if (!order_entry && member(n, "title", nullptr) == "订单编号 ")
            order_entry = &n;
        if (!time_entry && member(n, "title", nullptr) == "申请时间 ")
            time_entry = &n;
    }
    const json header_order = order_entry ? member(*order_entry, "value", "") : json("");
    r.order = shown(order_entry && truthy(header_order) ? header_order : member(d, "bizOrderId", ""));
    r.time = time_entry ? shown(member(*time_entry, "value", "")) : "";

    const json body = member(d, "disputeBodyVO", json::object());
    const json info = member(body, "reasonInfo", json::object());
    const json reason = member(info, "refundReason", ""), count = member(info, "count", "");
    const json contract = member(info, "reasonContractType", "");
    if (truthy(reason))
        r.reason = shown(reason) + (truthy(count) && count != "1" ? " (件数: " + shown(count) + ")" : "");
    else
        r.reason = truthy(contract) ? shown(contract) : "未知原因";

    r.logistics = "暂无退货物流信息";
    for (const json& c : member(member(body, "logisticInfo", json::object()), "components", json::array())) {
        const json text = member(member(c, "params", json::object()), "text", "");
        if (member(c, "type", nullptr) != "BalloonText" || !text.is_string())
            continue;
        const std::string html = text.get<std::string>();
        if (html.find("买家退货") == std::string::npos)
            continue;
        r.logistics = stripped(decoded(std::regex_replace(html, std::regex("<[^>]+>"), "")));
        break;
    }
    const json status = member(member(body, "statusInfo", json::object()), "refundStatus", "");
    if (r.logistics == "暂无退货物流信息" && truthy(status))
        r.logistics = "售后状态: " + shown(status);
    return r;
}

// A cell padded with blanks to its width in code points.
inline std::string cell(const std::string& text, std::size_t width)
{
    const std::size_t n = static_cast<std::size_t>(QString::fromStdString(text).toUcs4().size());
    return n >= width ? text : text + std::string(width - n, ' ');
}

// The command-line entry's closing block for these lists (one row per order;
// "N/A" where a later list is shorter), as one text: the counts, the run's
// outcome lines, the table, and the run's summary line.
inline std::string expected_report(const std::vector<std::string>& orders, const std::vector<std::string>& times,
                                   const std::vector<std::string>& reasons, const std::vector<std::string>& logistics,
                                   const std::vector<std::string>& outcome_lines, const std::string& summary)
{
    auto row = [](const std::vector<std::string>& cells) {
        const std::size_t widths[] = {4, 20, 20, 30, 30};
        std::string line;
        for (std::size_t i = 0; i < cells.size(); ++i)
            line += (i ? " " : "") + cell(cells[i], widths[i]);
        return line;
    };
    std::string out = "\n" + std::string(60, '=') + "\n采集完成！最终统计：\n" + std::string(60, '=') + "\n";
    out += "订单编号数量: " + std::to_string(orders.size()) + "\n";
    out += "申请时间数量: " + std::to_string(times.size()) + "\n";
    out += "快递信息数量: " + std::to_string(logistics.size()) + "\n";
    out += "售后原因数量: " + std::to_string(reasons.size()) + "\n";
    for (const auto& line : outcome_lines)
        out += line + "\n";
    if (orders.empty())
        return out + summary + "\n";
    out += "\n采集到的数据详情：\n" + std::string(100, '=') + "\n";
    out += row({"序号", "订单编号", "申请时间", "售后原因及件数", "买家退货快递信息"}) + "\n" + std::string(100, '=') + "\n";
    auto at = [](const std::vector<std::string>& l, std::size_t i) { return i < l.size() ? l[i] : std::string("N/A"); };
    for (std::size_t i = 0; i < orders.size(); ++i)
        out += row({std::to_string(i + 1), orders[i], at(times, i), at(reasons, i), at(logistics, i)}) + "\n";
    return out + summary + "\n";
}

} // namespace tbtest
