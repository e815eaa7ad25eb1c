/*
 * Builds Arrow record batches column by column and hands them over through the C data interface. A
 * Column appends each value into growable vectors: validity bits, data bytes, and, for Utf8 and
 * Binary, 32-bit offsets. export_to swaps those vectors into a heap ArrayData, points the exported
 * array's buffers at them and resets the column. export_batch makes the exported columns the
 * children of one struct array, and export_schema builds the matching "+s" schema with one
 * nullable child per field. Each exported structure frees its own heap data, and its children's,
 * in its release callback.
 */
#include "arrow/batch.hpp"

#include <bit>
#include <climits>
#include <cstring>

#include "base/failure.hpp"

namespace vz::arrow {

// put_u32 and Column::put copy native bytes with memcpy, so compilation stops on any byte order
// other than little-endian.
static_assert(std::endian::native == std::endian::little, "buffers are the machine's own: little-endian here");

namespace {

// Stands in for an empty buffer: consumers may read a buffer pointer of a
// zero-length array, so none is ever null except an omitted validity bitmap.
alignas(64) const std::uint8_t kEmpty[64] = {};

// vector::data() of an empty vector may be null, so a zero-length buffer gets the static kEmpty
// block instead.
const void* pointer_or_empty(const void* p, std::size_t size) { return size ? p : kEmpty; }

// Owns the strings that an exported schema's char pointers refer to; child_pointers[k] points at
// children[k], so neither vector may be resized once filled.
struct SchemaData {
    std::string format, name, metadata;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
};

// Releases each child that is still owned, deletes the private data and clears release, which
// marks the schema released; a second call returns at once.
void release_schema(ArrowSchema* s) noexcept {
    if (!s || !s->release) return;
    auto* d = static_cast<SchemaData*>(s->private_data);
    // Children a consumer moved out have their release cleared.
    for (ArrowSchema& c : d->children)
        if (c.release) c.release(&c);
    delete d;
    s->release = nullptr;
}

// Hands ownership of d to out and points out's fields into d's storage; empty metadata becomes a
// null pointer, which the interface reads as no metadata.
void fill_schema(ArrowSchema* out, SchemaData* d, std::int64_t flags) {
    out->format = d->format.c_str();
    out->name = d->name.c_str();
    out->metadata = d->metadata.empty() ? nullptr : d->metadata.data();
    out->flags = flags;
    out->n_children = static_cast<std::int64_t>(d->children.size());
    out->children = d->child_pointers.empty() ? nullptr : d->child_pointers.data();
    out->dictionary = nullptr;
    out->release = release_schema;
    out->private_data = d;
}

// Backs an exported array: buffers holds validity, then data or offsets, then data for variable
// types, and lives as long as the array through private_data.
struct ArrayData {
    std::vector<std::uint8_t> validity;
    std::vector<char> data;
    std::vector<std::int32_t> offsets;
    const void* buffers[3] = {};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
};

// Same pattern as release_schema: owned children first, then the data, then release is cleared so
// a repeat call does nothing.
void release_array(ArrowArray* a) noexcept {
    if (!a || !a->release) return;
    auto* d = static_cast<ArrayData*>(a->private_data);
    for (ArrowArray& c : d->children)
        if (c.release) c.release(&c);
    delete d;
    a->release = nullptr;
}

// Appends v as the four native-order bytes of an int32; a size of 3 appends 03 00 00 00.
void put_u32(std::string& out, std::size_t v) {
    const auto n = static_cast<std::int32_t>(v);
    char b[4];
    std::memcpy(b, &n, 4);
    out.append(b, 4);
}

}  // namespace

// Date32 is "tdD", a date in days; Binary breaks out of the switch and, like any value outside the
// enum, gets "z".
const char* format_of(Type t) noexcept {
    switch (t) {
        case Type::Int16: return "s";
        case Type::Int32: return "i";
        case Type::Int64: return "l";
        case Type::Float64: return "g";
        case Type::Bool: return "b";
        case Type::Date32: return "tdD";
        case Type::Utf8: return "u";
        case Type::Binary: break;
    }
    return "z";
}

// An empty list gives an empty string, which fill_schema exports as null metadata; {("a","bc")}
// gives 4+4+1+4+2 = 15 bytes.
std::string encode_metadata(const std::vector<std::pair<std::string, std::string>>& items) {
    if (items.empty()) return {};
    std::string out;
    put_u32(out, items.size());
    for (const auto& [k, v] : items) {
        put_u32(out, k.size());
        out += k;
        put_u32(out, v.size());
        out += v;
    }
    return out;
}

// Both vectors are sized before the loop so child addresses stay fixed; each child's SchemaData
// passes to its schema and is freed by release_schema, while the struct parent gets flags 0.
void export_schema(const std::vector<Field>& fields, ArrowSchema* out) {
    auto d = std::make_unique<SchemaData>();
    d->format = "+s";
    d->children.resize(fields.size());
    d->child_pointers.resize(fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        auto c = std::make_unique<SchemaData>();
        c->format = format_of(fields[k].type);
        c->name = fields[k].name;
        c->metadata = fields[k].metadata;
        fill_schema(&d->children[k], c.release(), ARROW_FLAG_NULLABLE);
        d->child_pointers[k] = &d->children[k];
    }
    fill_schema(out, d.release(), 0);
}

// Variable types start with offset 0, so offsets_ always holds length_+1 entries and
// offsets_.back() is always valid.
void Column::clear() {
    length_ = null_count_ = 0;
    validity_.clear();
    data_.clear();
    offsets_.clear();
    if (type_ == Type::Utf8 || type_ == Type::Binary) offsets_.push_back(0);
}

// Sets bit length_%8 of the last byte, adding a byte every eight rows; row 9 lands in byte 1 under
// mask 1<<1.
void Column::mark(bool valid) {
    const std::size_t bit = static_cast<std::size_t>(length_);
    if (bit % 8 == 0) validity_.push_back(0);
    if (valid) validity_.back() |= static_cast<std::uint8_t>(1u << (bit % 8));
    else ++null_count_;
    ++length_;
}

template <class T>
void Column::put(T v) {
    char b[sizeof v];
    std::memcpy(b, &v, sizeof v);
    data_.insert(data_.end(), b, b + sizeof v);
}

// Null rows still take space: a zero of the type's width keeps fixed-width data at length*width
// bytes, a Bool row leaves its bit clear, and a variable row repeats the last offset, giving a
// zero-length value.
void Column::append_null() {
    switch (type_) {
        case Type::Int16: put<std::int16_t>(0); break;
        case Type::Int32:
        case Type::Date32: put<std::int32_t>(0); break;
        case Type::Int64: put<std::int64_t>(0); break;
        case Type::Float64: put<double>(0); break;
        case Type::Bool:
            if (length_ % 8 == 0) data_.push_back(0);
            break;
        case Type::Utf8:
        case Type::Binary: offsets_.push_back(offsets_.back()); break;
    }
    mark(false);
}

// Int16, Int32 and Date32 keep the low bits of v; a Bool row sets bit length_%8 only when v is
// nonzero; any other type, Int64 among them, takes all eight bytes of v.
void Column::append_int(std::int64_t v) {
    switch (type_) {
        case Type::Int16: put(static_cast<std::int16_t>(v)); break;
        case Type::Int32:
        case Type::Date32: put(static_cast<std::int32_t>(v)); break;
        case Type::Bool:
            if (length_ % 8 == 0) data_.push_back(0);
            if (v) data_.back() = static_cast<char>(data_.back() | (1 << (length_ % 8)));
            break;
        default: put(v); break;
    }
    mark(true);
}

// Writes v's eight bytes whatever the column type.
void Column::append_double(double v) {
    put(v);
    mark(true);
}

void Column::append_bytes(std::string_view v) {
    data_.insert(data_.end(), v.begin(), v.end());
    close_value();
}

// The new offset is the data size after the value, so the values "ab" and "" give the offsets 0,
// 2, 2; the check keeps every offset within int32.
void Column::close_value() {
    if (data_.size() > static_cast<std::size_t>(INT32_MAX))
        fail(ErrorKind::ValueError, "a column of one record batch would exceed 2 GiB");
    offsets_.push_back(static_cast<std::int32_t>(data_.size()));
    mark(true);
}

// The swaps move the buffers into d without copying and leave the column's vectors empty; clear()
// then restores the leading offset, and it must run last because length_ and null_count_ are read
// above.
void Column::export_to(ArrowArray* out) {
    auto d = std::make_unique<ArrayData>();
    d->validity.swap(validity_);
    d->data.swap(data_);
    d->offsets.swap(offsets_);
    const bool variable = type_ == Type::Utf8 || type_ == Type::Binary;
    // With no nulls the validity bitmap is omitted as a null pointer, even though validity_ was
    // built.
    d->buffers[0] = null_count_ ? d->validity.data() : nullptr;
    if (variable) {
        d->buffers[1] = d->offsets.data();  // never empty: it starts with 0
        d->buffers[2] = pointer_or_empty(d->data.data(), d->data.size());
    } else {
        d->buffers[1] = pointer_or_empty(d->data.data(), d->data.size());
    }
    out->length = length_;
    out->null_count = null_count_;
    out->offset = 0;
    out->n_buffers = variable ? 3 : 2;
    out->n_children = 0;
    out->buffers = d->buffers;
    out->children = nullptr;
    out->dictionary = nullptr;
    out->release = release_array;
    out->private_data = d.release();
    clear();
}

// length is stored as given and not checked against the columns; each column is exported in turn
// and then starts afresh.
void export_batch(std::vector<Column>& columns, std::int64_t length, ArrowArray* out) {
    auto d = std::make_unique<ArrayData>();
    d->children.resize(columns.size());
    d->child_pointers.resize(columns.size());
    // Each exported child owns its buffers from here on; the parent frees
    // them through the children's own callbacks.
    struct Undo {
        ArrayData* d;
        ~Undo() {
            if (d)
                for (ArrowArray& c : d->children)
                    if (c.release) c.release(&c);
        }
    } undo{d.get()};
    for (std::size_t k = 0; k < columns.size(); ++k) {
        // Clearing release first lets Undo treat only the children already exported as owned.
        d->children[k].release = nullptr;
        columns[k].export_to(&d->children[k]);
        d->child_pointers[k] = &d->children[k];
    }
    undo.d = nullptr;
    // A struct parent has no validity bitmap and no data buffer, so its single buffer slot is
    // null.
    d->buffers[0] = nullptr;
    out->length = length;
    out->null_count = 0;
    out->offset = 0;
    out->n_buffers = 1;
    out->n_children = static_cast<std::int64_t>(columns.size());
    out->buffers = d->buffers;
    out->children = d->child_pointers.empty() ? nullptr : d->child_pointers.data();
    out->dictionary = nullptr;
    out->release = release_array;
    out->private_data = d.release();
}

}  // namespace vz::arrow
