// The run history and "跳过已上传记录" on the operator's road: the Pinduoduo account
// window with the box ticked, three real collections against the simulator (visible
// merchant browser, off-screen service browser): the first uploads every record, the
// second, identical, uploads nothing and says how many it skipped, the third, with
// the box cleared, uploads everything again. Then the history window, opened from
// the main window's "历史记录" button, lists the three runs, and the CSV and the
// .xlsx of each uploading run hold exactly the lines the simulated back office
// recorded for it. Pictures of both windows are saved for a look.

#include "gui/desktop.h"
#include "gui/history/history_window.h"
#include "gui/mainwindow/window_a.h"
#include "gui/message_boxes.h"
#include "base/history/run_export.h"
#include "base/history/run_history.h"
#include "base/run/collection_run.h"
#include "gui/accounts/platform_window.h"

#include "base/modules/module_registry.h"
#include "sim/core/simulator.h"
#include "tests/support/processes.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/wait.h"

#include "tests/support/grab.h"
#include "tests/support/log_pane.h"
#include "tests/support/display.h"
#include "tests/support/build_paths.h"
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace censhuo::platform_windows;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace history = censhuo::history;
using nlohmann::json;
using censhuo::testing::wait_until;

namespace {

using censhuo::testing::has_display;

json read_json(const fs::path& p)
{
    std::ifstream in(p);
    return json::parse(in);
}

// The log pane's entries without their stamps.
std::vector<std::string> entries(const PlatformWindow& w)
{
    return censhuo::testing::log_pane_entries(*w.log_pane);
}

int count_of(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// An intercepted package whose shipment gives no time takes the current time, so
// its line differs from run to run and would be sent again. Here every package
// has a shipment with a time, so two runs of the data set send identical lines.
json with_fixed_times(json pdd)
{
    int k = 0;
    for (json& r : pdd["intercept"]["records"]) {
        ++k;
        const bool has_ship = r.contains("shipList") && r["shipList"].is_array() && !r["shipList"].empty();
        bool has_time = false;
        if (has_ship) {
            const json& ship = r["shipList"][0];
            if (ship.contains("logisticsVOList") && ship["logisticsVOList"].is_array() &&
                !ship["logisticsVOList"].empty()) {
                const json& last = ship["logisticsVOList"].back();
                has_time = last.contains("time") && last["time"].is_number() && last["time"].get<double>() != 0;
            }
        }
        if (!has_time)
            r["shipList"] = json::array({{{"trackingNumber", "YT95000000" + std::to_string(k)},
                                          {"logisticsVOList", json::array({{{"time", 1736900000000LL + k * 1000}}})}}});
    }
    return pdd;
}

// An export read back by the readers people use (Python's csv, openpyxl): the rows.
json read_export(const std::string& kind, const fs::path& file)
{
    censhuo::testing::ChildOptions options;
    options.args = {censhuo::testing::qbuild_path(READ_EXPORT_PY), QString::fromStdString(kind), QString::fromStdString(file.string())};
    const auto run = censhuo::testing::run_program(QStringLiteral(TEST_PYTHON), options, std::chrono::seconds(60));
    if (run.exit_code != 0) {
        ADD_FAILURE() << "reading " << file << ": " << run.errors;
        return json::array();
    }
    return json::parse(run.text)["rows"];
}

// The 上传内容 column of an export, header row left out.
std::vector<std::string> upload_column(const std::string& kind, const fs::path& file)
{
    const json rows = read_export(kind, file);
    std::vector<std::string> out;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const json& cell = rows[i].at(7);
        out.push_back(kind == "xlsx" ? cell.at("value").get<std::string>() : cell.get<std::string>());
    }
    return out;
}

fs::path screenshot_folder()
{
    fs::path dir = censhuo::testing::build_path(SCREENSHOT_DIR);
    fs::create_directories(dir);
    return dir;
}

class HistoryAndSkip : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!has_display())
            GTEST_SKIP() << "the merchant login needs a visible browser (run under xvfb-run)";
        ASSERT_TRUE(store_dir_.isValid() && files_.isValid());

        const fs::path data = censhuo::sim::default_data_folder();
        ASSERT_FALSE(data.empty()) << "default simulator data set not found";
        json pdd = with_fixed_times(read_json(data / "pdd.json"));
        pdd["switches"]["sms"] = false;
        pdd["switches"]["after_sales_fail_page"] = 2; // 19 of the data set's 26 records
        shop_ = pdd["accounts"][0]["username"];
        shop_password_ = pdd["accounts"][0]["password"];
        const json vorn = read_json(data / "vorn.json")["accounts"][0];
        vorn_user_ = vorn["username"];
        vorn_password_ = vorn["password"];
        auto options = censhuo::testing::SimFixture::with_data({{"pdd", pdd}});
        options.time_scale = "0.05";
        folders_ = std::make_unique<censhuo::testing::SimFixture>(std::move(options));
        sim_ = folders_->sim.get();
        censhuo::MessageBoxes::set_test_handler([this](const censhuo::MessageBoxes::Box& box) {
            boxes_.push_back(box.title.toStdString() + ": " + box.text.toStdString());
            return censhuo::MessageBoxes::Answer::Ok;
        });
        censhuo::ModuleRegistry::instance().reset();
        censhuo::register_builtin_modules();
        censhuo::install_history_actions();
        // The operator takes the suggested file name, in the test's folder.
        censhuo::desktop::set_file_dialog([this](QWidget*, const censhuo::desktop::FileRequest& r) {
            return QString::fromStdString((files() / QFileInfo(r.suggested_path).fileName().toStdString()).string());
        });
    }

    void TearDown() override
    {
        censhuo::desktop::set_file_dialog({});
        censhuo::MessageBoxes::set_test_handler({});
        censhuo::WindowA::actions() = {};
        censhuo::ModuleRegistry::instance().reset();
        collection_workers().wait_idle(30s);
        // Whatever the runs left running in the test's folder goes with it.
        folders_.reset();
    }

    // Presses "采集上传" for the saved account and waits until the pane reports the
    // account done for the n-th time and the button is back; the pane's entries
    // of this run.
    std::vector<std::string> collect(PlatformWindow& w, int n)
    {
        const std::size_t before = entries(w).size();
        w.collect_button->click();
        const std::string done = "账号 " + shop_ + " 采集完成";
        const bool finished = wait_until(
            [&] { return count_of(entries(w), done) == n && w.collect_button->isEnabled(); }, 300s);
        EXPECT_TRUE(finished) << "run " << n << " did not end with its account done";
        // Both browsers quit with the run; their helpers take a moment.
        EXPECT_TRUE(censhuo::testing::all_gone(folders_->tmp(), 15)) << "browsers left behind by run " << n;
        const auto all = entries(w);
        return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
    }

    std::vector<std::string> received_lines() const
    {
        std::vector<std::string> out;
        for (const auto& r : sim_->received("vorn", "import_line"))
            out.push_back(r["item"]["line"]);
        return out;
    }

    fs::path files() const { return fs::path(files_.path().toStdString()); }
    fs::path store_file() const
    {
        return fs::path(store_dir_.path().toStdString()) / pinduoduo_config().store_file;
    }

    std::unique_ptr<censhuo::testing::SimFixture> folders_;
    QTemporaryDir store_dir_, files_;
    censhuo::sim::Simulator* sim_ = nullptr;
    std::string shop_, shop_password_, vorn_user_, vorn_password_;
    std::vector<std::string> boxes_;
};

} // namespace

TEST_F(HistoryAndSkip, SecondIdenticalRunSkipsEverythingAndTheHistoryExportsWhatWasSent)
{
    auto window = std::make_unique<PlatformWindow>(pinduoduo_config(), store_file(), vorn_user_, vorn_password_);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->account_entry->setText(QString::fromStdString(shop_));
    window->password_entry->setText(QString::fromStdString(shop_password_));
    window->save_button->click();
    ASSERT_EQ(window->account_list->count(), 1);
    window->account_list->setCurrentRow(0);
    ASSERT_FALSE(window->skip_uploaded_box->isChecked()) << "off until the operator turns it on";
    window->skip_uploaded_box->click();

    // First run: nothing uploaded before, so nothing skipped; every record goes in.
    const auto first = collect(*window, 1);
    const std::vector<std::string> sent_first = received_lines();
    ASSERT_EQ(sent_first.size(), 19u) << "the data set's records";
    EXPECT_EQ(count_of(first, "已跳过 0 条已上传记录"), 1);
    EXPECT_EQ(count_of(first, "✅ 导入完成 - 成功: 19条, 失败: 0条"), 1);
    // The window after a run, the end of its log in view.
    QApplication::processEvents();
    EXPECT_TRUE(censhuo::testing::save_grab(*window, QString::fromStdString(screenshot_folder().string()),
                                            QStringLiteral("pdd_window_run.png"), QStringLiteral("pdd_window.png")));

    // Second, identical run: every line was taken, nothing goes to the back office.
    const auto second = collect(*window, 2);
    EXPECT_EQ(count_of(second, "已跳过 19 条已上传记录"), 1);
    EXPECT_EQ(count_of(second, "全部记录此前均已上传，本次没有需要上传的数据"), 1);
    EXPECT_EQ(count_of(second, "开始上传 19 条数据到 vorn 系统..."), 0);
    EXPECT_EQ(received_lines().size(), 19u);
    EXPECT_EQ(sim_->received("vorn", "import").size(), 1u);
    // The picture shows the box and the run's skip line.
    window->log_pane->find(QStringLiteral("已跳过 19 条已上传记录"), QTextDocument::FindBackward);
    QApplication::processEvents();
    EXPECT_TRUE(window->grab().save(QString::fromStdString((screenshot_folder() / "pdd_window_skip.png").string())));

    // Third run with the box cleared: every record goes again.
    window->skip_uploaded_box->click();
    const auto third = collect(*window, 3);
    int skip_lines = 0;
    for (const auto& e : third)
        skip_lines += e.starts_with("已跳过 ");
    EXPECT_EQ(skip_lines, 0);
    EXPECT_EQ(count_of(third, "✅ 导入完成 - 成功: 19条, 失败: 0条"), 1);
    const std::vector<std::string> all_sent = received_lines();
    ASSERT_EQ(all_sent.size(), 38u);
    const std::vector<std::string> sent_third(all_sent.begin() + 19, all_sent.end());
    EXPECT_EQ(sent_third, sent_first) << "the same lines again";
    EXPECT_EQ(sim_->received("vorn", "import").size(), 2u);
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
    window.reset();

    // The history window, from the main window's button: the three runs, newest first.
    auto main_window = std::make_unique<censhuo::WindowA>();
    main_window->show();
    main_window->history_button->click();
    QApplication::processEvents();
    auto* h = main_window->findChild<censhuo::HistoryWindow*>();
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->runs_model->rowCount(), 3);
    const history::RunInfo* runs[3] = {h->runs_model->run_at(2), h->runs_model->run_at(1), h->runs_model->run_at(0)};
    for (const auto* r : runs) {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->platform, history::Platform::pdd);
        EXPECT_EQ(r->shop_account, shop_);
        EXPECT_EQ(r->vorn_account, vorn_user_);
        EXPECT_TRUE(r->finished.has_value());
        EXPECT_EQ(r->record_count, 19);
        EXPECT_EQ(r->after_sales_count, std::optional<std::int64_t>(9));
        EXPECT_EQ(r->intercept_count, std::optional<std::int64_t>(10));
    }
    EXPECT_EQ(runs[0]->success_count, std::optional<std::int64_t>(19));
    EXPECT_EQ(runs[0]->failure_count, std::optional<std::int64_t>(0));
    EXPECT_TRUE(runs[0]->accepted_all);
    EXPECT_EQ(runs[1]->skipped_count, 19);
    EXPECT_FALSE(runs[1]->lines_sent.has_value());
    EXPECT_EQ(runs[2]->skipped_count, 0);
    EXPECT_EQ(runs[2]->success_count, std::optional<std::int64_t>(19));

    // Each uploading run's exports hold exactly the lines the back office recorded
    // for it; the skipping run's hold the same lines, marked skipped.
    struct Export {
        int row;
        std::vector<std::string> lines;
        const char* name;
    };
    for (const Export& e : {Export{2, sent_first, "first"}, Export{0, sent_third, "third"},
                            Export{1, sent_first, "second"}}) {
        SCOPED_TRACE(e.name);
        h->runs_view->selectRow(e.row);
        QApplication::processEvents();
        ASSERT_EQ(h->records_model->rowCount(), 19);
        EXPECT_EQ(h->records_model->data(h->records_model->index(0, 6)).toString(),
                  e.row == 1 ? QStringLiteral("已跳过") : QStringLiteral("已导入"));
        h->export_csv();
        EXPECT_EQ(h->status_colour(), QStringLiteral("green")) << h->status_label->text().toStdString();
        h->export_xlsx();
        EXPECT_EQ(h->status_colour(), QStringLiteral("green")) << h->status_label->text().toStdString();
        const history::RunInfo run = *h->selected_run();
        EXPECT_EQ(upload_column("csv", files() / history::export_file_name(run, "csv")), e.lines);
        EXPECT_EQ(upload_column("xlsx", files() / history::export_file_name(run, "xlsx")), e.lines);
    }
    h->runs_view->selectRow(1);
    QApplication::processEvents();
    EXPECT_TRUE(h->grab().save(QString::fromStdString((screenshot_folder() / "history_window_runs.png").string())));
    main_window.reset();
}
