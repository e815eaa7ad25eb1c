// Record batches built column by column and handed over through the Arrow C
// data interface. Every exported structure owns its memory through its
// private data and frees it in its release callback, which touches nothing
// but that memory: a consumer may release on any thread, at any time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "arrow/c_data.hpp"

namespace vz::arrow {

// The column types used here, with their format strings.
enum class Type : std::uint8_t { Int16, Int32, Int64, Float64, Bool, Date32, Utf8, Binary };
const char* format_of(Type t) noexcept;

// Key–value metadata in Arrow's C data interface encoding (int32 count, then
// int32 length and bytes of each key and value; native byte order).
std::string encode_metadata(const std::vector<std::pair<std::string, std::string>>& items);

struct Field {
    std::string name;      // UTF-8
    Type type;
    std::string metadata;  // encoded, empty for none
};

// A struct-typed schema with one nullable child per field (a record batch's schema).
void export_schema(const std::vector<Field>& fields, ArrowSchema* out);

// One column of the batch being built. Variable-size values are limited by
// the 32-bit offsets of their layout: append_* throws vz::Failure (ValueError)
// when a batch's column would pass 2 GiB.
class Column {
public:
    explicit Column(Type type) : type_(type) { clear(); }

    Type type() const noexcept { return type_; }
    std::int64_t length() const noexcept { return length_; }
    // Bytes held so far, to bound a batch by its size.
    std::size_t bytes() const noexcept { return data_.size() + offsets_.size() * 4 + validity_.size(); }

    void append_null();
    void append_int(std::int64_t v);   // Int16, Int32, Int64, Date32 (days), Bool (nonzero)
    void append_double(double v);
    void append_bytes(std::string_view v);  // Utf8 (valid UTF-8), Binary
    // Binary and Utf8 written in place: append to the returned buffer, then close.
    std::vector<char>& open_value() noexcept { return data_; }
    void close_value();

    // Moves the column into `out` (length() rows) and starts it afresh.
    void export_to(ArrowArray* out);

private:
    void clear();
    void mark(bool valid);
    template <class T>
    void put(T v);

    Type type_;
    std::int64_t length_ = 0, null_count_ = 0;
    std::vector<std::uint8_t> validity_;  // bit per row, built even when all are valid
    std::vector<char> data_;              // values, or the bytes of variable-size values
    std::vector<std::int32_t> offsets_;   // Utf8 and Binary
};

// The columns as one struct array of `length` rows (each column of that length).
void export_batch(std::vector<Column>& columns, std::int64_t length, ArrowArray* out);

}  // namespace vz::arrow
