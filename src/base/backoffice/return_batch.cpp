#include "base/backoffice/return_batch.h"

namespace censhuo {

std::string field_text(const Field& field)
{
    if (!field)
        return "None";
    if (const auto* s = std::get_if<std::string>(&*field))
        return *s;
    return std::to_string(std::get<std::int64_t>(*field));
}

std::string upload_line(const Field& kuaidino, const Field& dingno, const Field& tuireason,
                        const Field& tuitime, const std::string& shopname)
{
    std::string line = field_text(kuaidino);
    line += ";;";
    line += field_text(dingno);
    line += ";;";
    line += field_text(tuireason);
    line += ";;";
    line += field_text(tuitime);
    line += ";;";
    line += shopname;
    return line;
}

std::string upload_line(const ReturnBatch& batch, std::size_t i, const std::string& shopname)
{
    return upload_line(batch.kuaidino.at(i), batch.dingno.at(i), batch.tuireason.at(i), batch.tuitime.at(i),
                       shopname);
}

void ReturnBatch::add(Field order, Field time, Field tracking, Field reason)
{
    dingno.push_back(std::move(order));
    tuitime.push_back(std::move(time));
    kuaidino.push_back(std::move(tracking));
    tuireason.push_back(std::move(reason));
}

void ReturnBatch::add(const BatchEntry& entry)
{
    add(entry.dingno, entry.tuitime, entry.kuaidino, entry.tuireason);
}

BatchEntry ReturnBatch::entry(std::size_t i) const
{
    return BatchEntry{dingno.at(i), tuitime.at(i), kuaidino.at(i), tuireason.at(i)};
}

void ReturnBatch::append(const ReturnBatch& other)
{
    dingno.insert(dingno.end(), other.dingno.begin(), other.dingno.end());
    tuitime.insert(tuitime.end(), other.tuitime.begin(), other.tuitime.end());
    kuaidino.insert(kuaidino.end(), other.kuaidino.begin(), other.kuaidino.end());
    tuireason.insert(tuireason.end(), other.tuireason.begin(), other.tuireason.end());
}

bool ReturnBatch::consistent() const
{
    return dingno.size() == tuitime.size() && dingno.size() == kuaidino.size() &&
           dingno.size() == tuireason.size();
}

} // namespace censhuo
