// Shared pieces of the MapGIS reader bindings.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/base_py.hpp"
#include "mapgis/byte_reader.hpp"
#include "mapgis/records.hpp"

namespace vz::py::mapgis {

// The module object and the MapGisColorLib class, set once by the class hook
// (both live as long as the process).
extern PyObject* g_module;
extern PyObject* g_color_lib;

// Code points of a double-byte codec's pairs, taken once from the
// interpreter's own codec; 0 where the codec refuses a pair.
struct PairTable {
    unsigned lead_first, leads, trail_first, trails;  // the pairs the table covers
    std::vector<char32_t> cp;                         // leads x trails
    // The character of the pair (c, c2), or 0.
    char32_t at(unsigned char c, unsigned char c2) const {
        const unsigned lead = c - lead_first, trail = c2 - trail_first;  // wraps below the first
        return lead < leads && trail < trails ? cp[lead * trails + trail] : 0;
    }
};

// Text fields as the base class's bytesToStr reads them: cut at the first
// 0x00, decoded with the reader's codec dropping what cannot be decoded, with
// trailing whitespace removed.
class TextDecoder {
public:
    explicit TextDecoder(PyObject* encoding);  // borrowed str
    Ref decode(std::string_view raw) const;
    // Appends the decoded text as a JSON string literal.
    void append_json(std::string& out, std::string_view raw) const;
    // The same for the texts decoded without the interpreter (ASCII through an
    // ASCII-preserving codec, well-formed GB2312 under GB2312, well-formed
    // two-byte GB18030 under GB18030); false, with out unchanged, for the
    // others. Safe on a thread that does not hold the interpreter.
    bool append_json_native(std::string& out, std::string_view raw) const;
    // Appends the decoded text as UTF-8.
    void append_utf8(std::string& out, std::string_view raw) const;

    // Whether the codec drops bytes of this text (its "ignore" mode at work).
    bool drops_bytes(std::string_view raw) const;
    // Texts decoded with dropped bytes since the last take_lost() (counted
    // by the decoding calls above, on the interpreter's thread).
    bool lost() const { return lost_ != 0; }
    std::int64_t take_lost() const { return std::exchange(lost_, 0); }

private:
    Ref encoding_;
    std::string name_;
    bool ascii_passthrough_ = false;  // the codec maps ASCII bytes to themselves
    const PairTable* pairs_ = nullptr;  // decodes the well-formed texts of the codec
    mutable std::int64_t lost_ = 0;
    // Decodes well-formed text into code points with trailing whitespace
    // removed; false when any byte pair is not in the table (the codec then
    // decides, with its own handling of bad bytes).
    bool decode_pairs(std::string_view kept, std::u32string& out) const;
    // The codec's decoding of a text the table does not take.
    Ref decode_with_codec(std::string_view kept) const;
};

// Runs a core read and turns its failures into the interpreter errors a file
// object and the struct module would raise. `path` (borrowed str) is the file.
[[noreturn]] void raise_core_failure(PyObject* path);

template <class F>
auto with_file_errors(PyObject* path, F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const vz::mapgis::ReadFailure&) {
        raise_core_failure(path);
    }
}

// Opens a file named by a path (str, bytes or path-like) for reading; OSError
// with the path on failure.
// A path argument (str, bytes or os.PathLike) in the file system's encoding.
std::string fs_path(PyObject* path);
std::unique_ptr<vz::mapgis::FileSource> open_source(PyObject* path);

// os.path.isfile(path)
bool is_file(PyObject* path);

// Attribute helpers.
void set_attr(PyObject* obj, const char* name, PyObject* value);
Ref get_attr(PyObject* obj, const char* name);
std::int64_t as_int64(PyObject* v);
Ref new_int(long long v);
Ref new_float(double v);
Ref new_str(std::string_view s);

// Appends the JSON text of an interpreter value exactly as the json encoder
// writes it with ensure_ascii off.
void append_json_value(std::string& out, PyObject* value, int depth = 0);

// Class creation hooks of the three readers.
Ref add_project_class(PyObject* module, PyObject* base);
Ref add_color_lib_class(PyObject* module, PyObject* base);
Ref add_file_class(PyObject* module, PyObject* base);

// The core colour table of a MapGisColorLib instance (empty when it has none).
vz::mapgis::ColorLib color_table_of(PyObject* lib);

}  // namespace vz::py::mapgis
