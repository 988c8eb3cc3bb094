#pragma once
// The records of one collection: four parallel lists, index i describing one record.

#include "base/util/field.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace censhuo {


// "None" for an absent value, the text itself, or the number's decimal digits.
std::string field_text(const Field& field);

// One record as the back office's batch import takes it: five fields joined by ";;"
// in the order tracking number, order number, reason, time, shop name. Values go out
// as they are (the import format has no escape).
std::string upload_line(const Field& kuaidino, const Field& dingno, const Field& tuireason,
                        const Field& tuitime, const std::string& shopname);

// One record as a collector maps it, before it joins a batch.
struct BatchEntry {
    Field dingno;
    Field tuitime;
    Field kuaidino;
    Field tuireason;
};

struct ReturnBatch {
    std::vector<Field> dingno;    // order number
    std::vector<Field> tuitime;   // time text, local "%Y-%m-%d %H:%M:%S"
    std::vector<Field> kuaidino;  // return tracking number
    std::vector<Field> tuireason; // reason

    std::size_t size() const { return dingno.size(); }
    bool empty() const { return dingno.empty(); }
    void add(Field order, Field time, Field tracking, Field reason);
    void add(const BatchEntry& entry);
    // Record i as one entry.
    BatchEntry entry(std::size_t i) const;
    // Appends the records of another batch, keeping their order.
    void append(const ReturnBatch& other);
    // True when the four lists have the same length.
    bool consistent() const;
};

// The upload line of record i of a batch (at(): a short list fails instead of
// reading past its end).
std::string upload_line(const ReturnBatch& batch, std::size_t i, const std::string& shopname);

// A collection run's result: the batch, or nothing when the merchant login failed
// (the "four absent values").
using RunResult = std::optional<ReturnBatch>;

} // namespace censhuo
