/*
 * Decodes the fixed-size binary records of line, point and polygon map files, colour libraries and
 * project files. Each record is read whole into a stack buffer through a Reader, and its fields
 * are picked out at hand-counted byte offsets. A compile-time check ties every record size to its
 * layout string, and layout_words turns those strings into words for failure messages. Feature
 * reading flows from FeatureCursor::next through read_record into one geometry decoder per file
 * kind, then read_properties for the attribute record at the same index. Every step seeks the one
 * shared reader before it reads, and the polygon decoder reuses the cursor's arcs_ and segments_
 * scratch vectors.
 */
#include "mapgis/records.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/number_text.hpp"

namespace vz::mapgis {

namespace {

using Bytes = const unsigned char*;

// The bytes sit inside a struct so that sizeof b.b gives the exact record length handed to
// read_exact.
template <std::size_t N>
struct Buf {
    unsigned char b[N];
};

// These readers take a value at a byte offset within a record buffer. The offsets callers pass are
// counted by hand from the layout strings, so a wrong offset is not caught at compile time.
unsigned u8(Bytes p, std::size_t off) { return p[off]; }
std::int16_t i16(Bytes p, std::size_t off) { return get<std::int16_t>(p, off); }
std::int32_t i32(Bytes p, std::size_t off) { return get<std::int32_t>(p, off); }
double f64(Bytes p, std::size_t off) { return get<double>(p, off); }
// Copies n bytes verbatim, embedded zero bytes and padding included, with no text decoding.
std::string raw(Bytes p, std::size_t off, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(p + off), n);
}

// Byte size of an unpadded struct-module layout (the codes used above).
constexpr std::size_t layout_size(const char* f) {
    // A digit run is a repeat count for the code after it, and a count of 0 means one; "2i1h"
    // gives 2*4 + 1*2 = 10, the directory entry size.
    std::size_t total = 0, count = 0;
    for (; *f; ++f) {
        if (*f >= '0' && *f <= '9') {
            count = count * 10 + static_cast<std::size_t>(*f - '0');
            continue;
        }
        std::size_t n = count ? count : 1, unit = 0;
        switch (*f) {
            // '<' only names the byte order and adds no bytes.
            case '<': continue;
            case 'c': case 'b': case 'B': case 's': unit = 1; break;
            case 'h': case 'H': unit = 2; break;
            case 'i': case 'l': case 'f': unit = 4; break;
            case 'd': unit = 8; break;
            // Throwing during constant evaluation makes an unhandled code a compile error in the
            // static_asserts below.
            default: throw "layout code not handled";
        }
        total += n * unit;
        count = 0;
    }
    return total;
}

// Each size constant must equal the byte count its layout describes, or compilation fails.
static_assert(layout_size(layout::kFileHead) == kFileHeadSize);
static_assert(layout_size(layout::kDataHead) == kDataHeadSize);
static_assert(layout_size(layout::kFieldHead) == kFieldHeadSize);
static_assert(layout_size(layout::kField) == kFieldSize);
static_assert(layout_size(layout::kPolyline) == kPolylineSize);
static_assert(layout_size(layout::kPointHead) == kPointHeadSize);
static_assert(layout_size(layout::kPolygon) == kPolygonSize);
static_assert(layout_size(layout::kTopology) == kTopologySize);
static_assert(layout_size(layout::kColorHead) == kColorHeadSize);
static_assert(layout_size(layout::kColorBody) == kColorRecordSize);
static_assert(layout_size(layout::kProjectHead) == kProjectHeadSize);
static_assert(layout_size(layout::kProjectBody) == kProjectBodySize);
// The point sub-records share one 54-byte slot (the image record is shorter).
static_assert(layout_size(layout::kPointString) == 54 && layout_size(layout::kPointMarker) == 54 &&
              layout_size(layout::kPointCircle) == 54 && layout_size(layout::kPointArc) == 54 &&
              layout_size(layout::kPointText) == 54 && layout_size(layout::kPointImage) == 20);
static_assert(layout_size(layout::kVertex) == 16 && layout_size(layout::kNode) == 51);

}  // namespace

// Matches by pointer identity, not by text, so only the layout constants themselves are
// recognised.
const char* layout_words(const char* l) noexcept {
    using namespace layout;
    const std::pair<const char*, const char*> words[] = {
        {kFileHead, "file header"},        {kDataHead, "directory entry"},   {kFieldHead, "attribute head"},
        {kField, "field definition"},      {kPolyline, "polyline record"},   {kPointHead, "point record"},
        {kPointString, "point record"},    {kPointMarker, "point record"},   {kPointCircle, "point record"},
        {kPointArc, "point record"},       {kPointImage, "point record"},    {kPointText, "point record"},
        {kPolygon, "polygon record"},      {kTopology, "arc topology record"}, {kNode, "node record"},
        {kVertex, "vertex"},               {kArcNumber, "arc number or 4-byte attribute value"},       {kColorHead, "colour library head"},
        {kColorBody, "colour record"},     {kProjectHead, "project head"},   {kProjectBody, "project entry"},
        {kInt16, "attribute value"},       {kFloat, "attribute value"},
        {kDouble, "attribute value"},      {kDate, "attribute value"},       {kTime, "attribute value"},
    };
    // kArcNumber and kInt32 are the same text and may share one address: one entry serves both.
    static_assert(std::string_view(kArcNumber) == std::string_view(kInt32));
    for (const auto& [layout, word] : words)
        if (l == layout) return word;
    // Unlisted pointers come back unchanged, so the caller always gets printable text.
    return l;
}

// ---------------------------------------------------------------- header

FileHeader parse_file_header(const unsigned char* p) {
    // Offsets count from the header's first byte; the layout bytes between the kept fields are
    // skipped. For example, cs_type at 91 follows the 8 ident bytes, 3 ints (12 bytes) and 71
    // skipped bytes.
    FileHeader h;
    h.ident = raw(p, 0, 8);
    h.type_code = i32(p, 8);
    h.dir_offset = i32(p, 12);
    h.dir_count = i32(p, 16);
    h.cs_type = u8(p, 91);
    h.units = u8(p, 92);
    h.projection = u8(p, 109);
    h.ellipsoid = u8(p, 110);
    // The sixth of the 13 doubles that start at 111: 111 + 5*8 = 151.
    h.central_meridian = f64(p, 151);
    h.latitude_of_origin = f64(p, 175);
    h.standard_parallel_1 = f64(p, 183);
    h.standard_parallel_2 = f64(p, 191);
    h.false_easting = f64(p, 199);
    h.false_northing = f64(p, 207);
    h.ellipsoid_elevation = f64(p, 216);
    h.projection_elevation = f64(p, 224);
    h.valid_count = i32(p, 260);
    h.slot_count = i32(p, 264);
    h.polygon_valid = i32(p, 276);
    h.polygon_slots = i32(p, 280);
    // The last 32 header bytes; usable_bbox compares them as min x, min y, max x, max y.
    for (int k = 0; k < 4; ++k) h.bbox[k] = f64(p, 304 + 8 * static_cast<std::size_t>(k));
    return h;
}

// Reads from the reader's current position, with no seek.
FileHeader read_file_header(Reader& r) {
    Buf<kFileHeadSize> b;
    r.read_exact(b.b, sizeof b.b, layout::kFileHead);
    return parse_file_header(b.b);
}

// Returns 0 for cs_type 0, and 4326 only for cs_type 1 with projection 0, ellipsoid 7 and units 4.
// A few fixed values are returned for cs_type 3, chosen by projection and, for projection 5, by
// ellipsoid.
std::int64_t epsg_code(unsigned cs_type, unsigned projection, unsigned ellipsoid, unsigned units) {
    if (cs_type == 0) return 0;
    if (cs_type == 1 && projection == 0 && ellipsoid == 7 && units == 4) return 4326;
    if (cs_type == 3) {
        if (projection == 3) return 9802;
        if (projection == 2) return 9822;
        if (projection == 4) return 9804;
        if (projection == 5 && ellipsoid == 1) return 4214;
        if (projection == 5 && ellipsoid == 2) return 4610;
    }
    // Every unmatched combination gives the negated cs_type; cs_type 3 with projection 5 and
    // ellipsoid 3 gives -3, and cs_type 1 with other units gives -1.
    return -static_cast<std::int64_t>(cs_type);
}

std::vector<DataHead> read_directory(Reader& r, std::int64_t offset, std::int64_t count) {
    // Entries are consecutive 10-byte records: offset int at 0, length int at 4, flag short at 8.
    r.seek(offset);
    std::vector<DataHead> out;
    // The count comes from the file: grow as entries actually arrive.
    out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 64)));
    // A count of zero or less yields an empty vector. A count larger than the file holds ends in a
    // read_exact failure partway through.
    for (std::int64_t k = 0; k < count; ++k) {
        Buf<kDataHeadSize> b;
        r.read_exact(b.b, sizeof b.b, layout::kDataHead);
        out.push_back(DataHead{i32(b.b, 0), i32(b.b, 4), i16(b.b, 8)});
    }
    return out;
}

// ---------------------------------------------------------------- attributes

FieldHead read_field_head(Reader& r, std::int64_t base) {
    // Keeps only three fields of the 348-byte head: field_size at 12, field_count at 322 and
    // field_length at 328.
    r.seek(base);
    Buf<kFieldHeadSize> b;
    r.read_exact(b.b, sizeof b.b, layout::kFieldHead);
    return FieldHead{i32(b.b, 12), i16(b.b, 322), i16(b.b, 328)};
}

std::vector<FieldDef> read_fields(Reader& r, std::int64_t count) {
    std::vector<FieldDef> out;
    // Capped for the same reason as the directory reserve: the count comes from the file.
    out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, 256)));
    for (std::int64_t k = 0; k < count; ++k) {
        Buf<kFieldSize> b;
        r.read_exact(b.b, sizeof b.b, layout::kField);
        // Field offsets in the 39-byte record: name 0..19, type byte 20, an int at 21 that is
        // skipped, size 25, length 27, decimal byte 29.
        out.push_back(FieldDef{raw(b.b, 0, 20), u8(b.b, 20), i16(b.b, 25), i16(b.b, 27), u8(b.b, 29)});
    }
    return out;
}

// Codes 6 and 7 and every unknown code fall through to "string", matching read_properties, which
// turns 6 and 7 into text and reads unknown codes as raw text.
const char* field_type_name(unsigned type_code) {
    switch (type_code) {
        case 1: return "byte";
        case 2: return "int";
        case 3: return "long";
        case 4: return "float";
        case 5: return "double";
        case 8: return "bool";
        default: return "string";
    }
}

namespace {
// Powers of ten up to 1e22 are exact doubles, so scaling by one adds only the multiplication's own
// rounding.
constexpr double kPow10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
}  // namespace

double round_decimals(double x, int decimal) {
    // NaN passes through before any scaling or formatting.
    if (std::isnan(x)) return x;
    // When x * 10^decimal stays below 2^50 its rounding error is at most 1/16,
    // so unless it lies that close to a half, the nearest integer m of the
    // computed product is the correctly rounded decimal; m / 10^decimal is then
    // exactly what reading the fixed-point text back gives.
    if (decimal <= 22) {
        double p = x * kPow10[decimal];
        // 1125899906842624 is 2^50, the bound the note above relies on.
        if (std::fabs(p) < 1125899906842624.0) {
            double m = std::nearbyint(p);
            // Only products more than 0.125 away from a tie take the fast path. For x = 1.2 and
            // decimal 2, p is about 120.0, m = 120 and |0 - 0.5| = 0.5, so it returns 1.2. For x =
            // 2.675, p sits near 267.5 and the text route decides.
            if (std::fabs(std::fabs(p - m) - 0.5) > 0.125) {
                double v = m / kPow10[decimal];
                // The text of a negative value rounded to zero keeps its sign ("-0.00").
                return v == 0.0 ? std::copysign(0.0, x) : v;
            }
        }
    }
    // The slow path covers large magnitudes, more than 22 decimals and near-ties, taking the
    // fixed-point text and parsing it back.
    std::string t = text::format_fixed(x, decimal);
    double v = 0;
    auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    (void)res;  // the text always parses: it is a fixed-point number or inf
    return v;
}

void read_properties(Reader& r, std::int64_t position, const std::vector<FieldSpec>& fields,
                     std::vector<PropValue>& out) {
    // Values are read back to back in field order with no per-field seek, so each case must
    // consume exactly its value's bytes.
    r.seek(position + 1);
    // out is resized, not cleared. Each case sets kind and the member it fills, and leaves the
    // other members as they were.
    out.resize(fields.size());
    // Ten bytes is the largest fixed-size value: the time record, two bytes and a double.
    unsigned char b[10];
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const FieldSpec& fs = fields[k];
        PropValue& v = out[k];
        switch (fs.type_code) {
            case 1:
            case 8: {
                // One byte through the unsigned integer helper: nothing read is 0.
                std::size_t got = r.read(b, 1);
                v.kind = fs.type_code == 1 ? PropValue::Int : PropValue::Bool;
                v.i = got ? b[0] : 0;
                // A bool keeps only zero or non-zero, so any non-zero byte becomes 1.
                if (fs.type_code == 8) v.i = v.i != 0;
                break;
            }
            case 2:
                r.read_exact(b, 2, layout::kInt16);
                v.kind = PropValue::Int;
                v.i = i16(b, 0);
                break;
            case 3:
                r.read_exact(b, 4, layout::kInt32);
                v.kind = PropValue::Int;
                v.i = i32(b, 0);
                break;
            case 4:
                r.read_exact(b, 4, layout::kFloat);
                v.kind = PropValue::Float;
                v.f = round_decimals(get_f32(b, 0), fs.decimal);
                break;
            case 5:
                r.read_exact(b, 8, layout::kDouble);
                v.kind = PropValue::Float;
                v.f = round_decimals(f64(b, 0), fs.decimal);
                break;
            case 6: {
                r.read_exact(b, 4, layout::kDate);
                v.kind = PropValue::Ascii;
                v.text.clear();
                // Date: an unsigned 16-bit year, then month and day bytes, each zero-padded; year
                // 5, month 3, day 7 prints "0005-03-07".
                text::append_pad_int(v.text, get<std::uint16_t>(b, 0), 4);
                v.text += '-';
                text::append_pad_int(v.text, b[2], 2);
                v.text += '-';
                text::append_pad_int(v.text, b[3], 2);
                break;
            }
            case 7: {
                r.read_exact(b, 10, layout::kTime);
                v.kind = PropValue::Ascii;
                v.text.clear();
                text::append_pad_int(v.text, b[0], 2);
                v.text += ':';
                text::append_pad_int(v.text, b[1], 2);
                v.text += ':';
                // Seconds are a double printed with 3 decimals and left-padded with zeros to six
                // characters, so hour 12, minute 3 and seconds 5.5 give "12:03:05.500".
                double sec = f64(b, 2);
                std::string s = std::isnan(sec) ? std::string("nan") : text::format_fixed(sec, 3);
                if (s.size() < 6) v.text.append(6 - s.size(), '0');
                v.text += s;
                break;
            }
            default:
                v.kind = PropValue::RawText;
                // String and unknown types take fs.size bytes through read_text, undecoded.
                r.read_text(fs.size, v.text);
                break;
        }
    }
}

// ---------------------------------------------------------------- geometry

void read_vertices(Reader& r, std::int64_t position, std::int64_t count, std::vector<Vertex>& out) {
    // The seek happens even for a count of zero or less. Clearing out first means a reused vector
    // never keeps an earlier record's vertices.
    r.seek(position);
    out.clear();
    if (count <= 0) return;
    // Read in batches; a batch that comes up short reports the one vertex
    // record that could not be completed, as a vertex-by-vertex read would.
    constexpr std::size_t kBatch = 256;
    // A 4 KiB stack buffer: 256 vertices of two doubles each.
    unsigned char buf[kBatch * 16];
    std::int64_t left = count;
    bool have_prev = false;
    Vertex prev{};
    while (left > 0) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kBatch));
        std::size_t got = r.read(buf, want * 16);
        std::size_t whole = got / 16;
        for (std::size_t k = 0; k < whole; ++k) {
            Vertex v{f64(buf, 16 * k), f64(buf, 16 * k + 8)};
            // prev survives across batches, so repeats are dropped across batch joins too. Only
            // neighbours are compared, so A B A keeps all three.
            if (have_prev && same_vertex(v, prev)) continue;
            out.push_back(v);
            prev = v;
            have_prev = true;
        }
        // A short batch means the source ran out. The bytes of the unfinished vertex travel in the
        // ShortRead, and the vertices decoded before it stay in out.
        if (whole < want) {
            throw ShortRead(layout::kVertex, std::string(reinterpret_cast<const char*>(buf) + 16 * whole, got - 16 * whole));
        }
        left -= static_cast<std::int64_t>(want);
    }
}

bool FeatureCursor::next(Feature& f) {
    // i_ is the next enumeration index; records read_record rejects as not valid are skipped
    // without a trace.
    while (i_ < layout_.record_count) {
        // Advance first: a failing record ends the pass, it is not retried.
        const std::int64_t i = i_++;
        if (read_record(i, f)) return true;
    }
    return false;
}

bool FeatureCursor::read_record(std::int64_t i, Feature& f) {
    if (i < 0 || i >= layout_.record_count) return false;
    // Enumeration index i maps to slot i + 1, because slot 0 is never used.
    const std::int64_t slot = i + 1;
    bool ok = false;
    switch (layout_.kind) {
        case FileKind::Line: ok = read_line(slot, f); break;
        case FileKind::Point: ok = read_point(slot, f); break;
        case FileKind::Polygon: ok = read_polygon(slot, f); break;
    }
    if (!ok) return false;
    f.index = i;
    // Attribute record i sits after the field table, i + 1 record lengths in, matching slot i + 1.
    // Base 1000, field_size 100, length 20 and i 2 give 1000 + 100 + 20 + 40 = 1160.
    std::int64_t position = layout_.attr_base + layout_.field_size + layout_.field_length + i * layout_.field_length;
    read_properties(reader_, position, layout_.fields, f.props);
    return true;
}

bool FeatureCursor::read_line(std::int64_t slot, Feature& f) {
    // Polyline records are 57 bytes apart from area0. A record whose first byte is not 1 returns
    // false before f is touched.
    reader_.seek(layout_.area0 + slot * static_cast<std::int64_t>(kPolylineSize));
    Buf<kPolylineSize> b;
    reader_.read_exact(b.b, sizeof b.b, layout::kPolyline);
    if (u8(b.b, 0) != 1) return false;
    // Vertex count is the int at 10 and vertex offset the int at 14, taken relative to area1; the
    // style fields follow at 22 onward.
    read_vertices(reader_, layout_.area1 + i32(b.b, 14), i32(b.b, 10), f.line);
    LineStyle& s = f.line_style;
    s.lineNo = i16(b.b, 22);
    s.subLineNo = u8(b.b, 24);
    s.transparent = u8(b.b, 25);
    s.color = i32(b.b, 26);
    s.width = get_f32(b.b, 30);
    s.lineType = u8(b.b, 34);
    s.xScale = get_f32(b.b, 35);
    s.yScale = get_f32(b.b, 39);
    s.subColor = i32(b.b, 43);
    s.layer = i32(b.b, 47);
    return true;
}

bool FeatureCursor::read_point(std::int64_t slot, Feature& f) {
    // Point slots are kPointRecordSize bytes apart, but only the 33-byte head and one sub-record
    // are read, and the sub-record directly follows the head.
    reader_.seek(layout_.area0 + slot * static_cast<std::int64_t>(kPointRecordSize));
    Buf<kPointHeadSize> h;
    reader_.read_exact(h.b, sizeof h.b, layout::kPointHead);
    if (u8(h.b, 0) != 1) return false;
    // The coordinates at 7 and 15 follow the text length short at 1 and the text offset int at 3.
    f.point = Vertex{f64(h.b, 7), f64(h.b, 15)};
    PointStyle& s = f.point_style;
    // The kind byte is signed, so a byte above 127 reads negative and lands in default.
    s.kind = static_cast<std::int8_t>(h.b[31]);
    s.transparent = u8(h.b, 32);
    s.raw_text.clear();
    std::int64_t text_len = i16(h.b, 1);
    std::int64_t text_pos = layout_.area1 + i32(h.b, 3);
    unsigned char p[54];
    switch (s.kind) {
        case 0:
            reader_.read_exact(p, 54, layout::kPointString);
            s.height = get_f32(p, 0);
            s.width = get_f32(p, 4);
            s.gap = get_f32(p, 8);
            s.angle = get_f32(p, 12);
            s.fontChinese = i16(p, 16);
            s.fontEnglish = i16(p, 18);
            s.fontStyle = u8(p, 20);
            s.arrangement = u8(p, 21);
            s.color = i32(p, 42);
            s.layer = i32(p, 50);
            break;
        case 1:
            reader_.read_exact(p, 54, layout::kPointMarker);
            s.subGraph = i32(p, 0);
            s.height = get_f32(p, 4);
            s.width = get_f32(p, 8);
            s.angle = get_f32(p, 12);
            s.color = i32(p, 42);
            s.layer = i32(p, 50);
            break;
        case 2:
            reader_.read_exact(p, 54, layout::kPointCircle);
            s.radius = f64(p, 0);
            s.color = i32(p, 8);
            s.width = get_f32(p, 12);
            s.flag = u8(p, 16);
            s.fillColor = i32(p, 42);
            s.layer = i32(p, 50);
            break;
        case 3:
            reader_.read_exact(p, 54, layout::kPointArc);
            s.radius = f64(p, 0);
            s.startAngle = get_f32(p, 8);
            s.endAngle = get_f32(p, 12);
            s.width = get_f32(p, 16);
            s.color = i32(p, 42);
            s.layer = i32(p, 50);
            break;
        case 4:
            reader_.read_exact(p, 20, layout::kPointImage);
            s.width = f64(p, 0);
            s.height = f64(p, 8);
            s.angle = get_f32(p, 16);
            break;
        case 5:
            reader_.read_exact(p, 54, layout::kPointText);
            s.height = get_f32(p, 0);
            s.width = get_f32(p, 4);
            s.xGap = get_f32(p, 8);
            s.angle = get_f32(p, 12);
            s.fontChinese = i16(p, 16);
            s.fontEnglish = i16(p, 18);
            s.fontStyle = u8(p, 20);
            s.yGap = get_f32(p, 21);
            s.layoutHeight = get_f32(p, 25);
            s.layoutWidth = get_f32(p, 29);
            s.arrangement = u8(p, 33);
            s.color = i32(p, 42);
            s.layer = i32(p, 50);
            break;
        default:
            // For an unknown kind only the head's fields are set; the other style members keep
            // whatever f already held.
            return true;
    }
    // Only kinds 0, 4 and 5 read text, from area1 at the head's offset; read_properties seeks
    // again afterwards.
    if (s.kind == 0 || s.kind == 4 || s.kind == 5) {
        reader_.seek(text_pos);
        reader_.read_text(text_len, s.raw_text);
    }
    return true;
}

bool FeatureCursor::read_polygon(std::int64_t slot, Feature& f) {
    // Polygon records are 40 bytes apart from area8, and byte 0 must be 1.
    reader_.seek(layout_.area8 + slot * static_cast<std::int64_t>(kPolygonSize));
    Buf<kPolygonSize> b;
    reader_.read_exact(b.b, sizeof b.b, layout::kPolygon);
    if (u8(b.b, 0) != 1) return false;

    // The stored count is one more than the arcs listed, and the list starts 4 bytes past its
    // offset, skipping the first entry. A stored count of 0 or 1 reads no arcs.
    std::int64_t n_arcs = static_cast<std::int64_t>(i32(b.b, 1)) - 1;
    reader_.seek(layout_.area1 + i32(b.b, 5) + 4);
    arcs_.clear();
    for (std::int64_t k = 0; k < n_arcs; ++k) {
        unsigned char a[4];
        reader_.read_exact(a, 4, layout::kArcNumber);
        arcs_.push_back(i32(a, 0));
    }

    // Ring assembly: arcs chain into the open segment list until a separator,
    // a node mismatch or a closed arc ends the chain.
    std::size_t rings = 0;
    // Rings overwrite f.rings entries in place and grow it only when needed, so a reused Feature
    // may hold spare vectors past ring_count.
    auto push_ring = [&](std::vector<Vertex>&& v) {
        if (f.rings.size() <= rings) f.rings.emplace_back();
        f.rings[rings] = std::move(v);
        ++rings;
    };
    segments_.clear();
    std::vector<Vertex> vertices;
    // The extra pass at j == arcs_.size() acts as a final separator that closes the last chain.
    for (std::size_t j = 0; j <= arcs_.size(); ++j) {
        bool have_current = false;
        std::int64_t a = j < arcs_.size() ? arcs_[j] : 0;
        // Arc numbers are signed: a negative number means the arc runs backwards, and 0 separates
        // rings.
        if (j < arcs_.size() && a != 0) {
            std::int64_t n = a < 0 ? -a : a;
            // The arc's 24-byte topology record, from area3, gives start and end nodes at 0 and 4;
            // its vertices come from the line record at the same number in area0.
            reader_.seek(layout_.area3 + n * static_cast<std::int64_t>(kTopologySize));
            Buf<kTopologySize> t;
            reader_.read_exact(t.b, sizeof t.b, layout::kTopology);
            std::int64_t s = i32(t.b, 0), e = i32(t.b, 4);
            reader_.seek(layout_.area0 + n * static_cast<std::int64_t>(kPolylineSize));
            Buf<kPolylineSize> arc;
            reader_.read_exact(arc.b, sizeof arc.b, layout::kPolyline);
            read_vertices(reader_, layout_.area1 + i32(arc.b, 14), i32(arc.b, 10), vertices);
            if (a < 0) {
                std::reverse(vertices.begin(), vertices.end());
                std::swap(s, e);
            }
            // A first arc, or any open arc, joins the chain. It is dropped instead if a segment
            // already ends at the same node.
            if (segments_.empty() || s != e) {
                bool dup_end = std::any_of(segments_.begin(), segments_.end(),
                                           [&](const Segment& g) { return g.end == e; });
                if (!dup_end) segments_.push_back(Segment{s, std::move(vertices), e});
                vertices = {};
                continue;
            }
            // Here the chain is non-empty and s == e, so s * e == 0 means both nodes are 0.
            if (s * e == 0) {
                // A closed arc without nodes continues the chain when it starts
                // where the chain ends.
                const std::vector<Vertex>& last = segments_.back().vertices;
                // An empty arc or chain end raises EmptyIndex rather than being compared.
                if (vertices.empty() || last.empty()) throw EmptyIndex();
                if (same_vertex(vertices.front(), last.back())) {
                    segments_.push_back(Segment{s, std::move(vertices), e});
                    vertices = {};
                    continue;
                }
            } else if (segments_.front().start != segments_.back().end) {
                segments_.push_back(Segment{s, std::move(vertices), e});
                vertices = {};
                continue;
            }
            // The closed arc is emitted as a separate ring once the open chain has been closed.
            have_current = true;
        }
        // Close the open chain.
        if (!segments_.empty()) {
            // When the first two segments start at the same non-zero node, the first runs against
            // the chain and is flipped; 5→3 followed by 5→8 becomes 3→5, then 5→8.
            if (segments_.size() >= 2 && segments_[0].start == segments_[1].start && segments_[0].start != 0) {
                Segment& g = segments_[0];
                std::reverse(g.vertices.begin(), g.vertices.end());
                std::swap(g.start, g.end);
            }
            std::vector<Vertex> ring;
            std::size_t total = 0;
            for (const Segment& g : segments_) total += g.vertices.size();
            ring.reserve(total);
            // Segments are joined as they stand, so a vertex shared by two arcs appears twice at
            // the joint.
            for (const Segment& g : segments_) ring.insert(ring.end(), g.vertices.begin(), g.vertices.end());
            push_ring(std::move(ring));
        }
        if (have_current) {
            push_ring(std::move(vertices));
            vertices = {};
        }
        segments_.clear();
    }
    f.ring_count = rings;
    // A polygon that yields no ring counts as not valid.
    if (rings == 0) return false;
    if (f.rings[0].empty()) throw EmptyIndex();

    PolygonStyle& s = f.polygon_style;
    // The style comes from the polygon record, still in b after all the arc reads: fill colour at
    // 9, pattern at 13, then the rest through the layer short at 30.
    s.fillColor = i32(b.b, 9);
    s.fillPattern = i16(b.b, 13);
    s.patternHeight = get_f32(b.b, 15);
    s.patternWidth = get_f32(b.b, 19);
    s.lineWidth = i16(b.b, 23);
    s.patternColor = i32(b.b, 25);
    s.transparent = u8(b.b, 29);
    s.layer = i16(b.b, 30);
    return true;
}

// ---------------------------------------------------------------- colours

namespace {
// round() of the interpreter: nearest integer, ties to even (the default
// floating-point rounding mode).
long round_even(double x) { return static_cast<long>(std::nearbyint(x)); }
}  // namespace

// Reads and discards the 156-byte head, then reads the rest in 64 KiB chunks until a short chunk.
// The constructor counts whole 32-byte records only, ignoring trailing bytes.
ColorLib ColorLib::read(Source& src) {
    Reader r(src);
    char head[kColorHeadSize];
    r.read_exact(head, sizeof head, layout::kColorHead);
    std::string body;
    char chunk[65536];
    for (;;) {
        std::size_t got = r.read(chunk, sizeof chunk);
        body.append(chunk, got);
        if (got < sizeof chunk) break;
    }
    return ColorLib(std::move(body));
}

std::array<long, 4> ColorLib::cmyk(std::int64_t index) const noexcept {
    // index is 1-based and selects a 32-byte record.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(body_.data()) + (index - 1) * 32;
    long P = round_even(100.0 * p[4] / 255.0);
    long Q = round_even(100.0 * p[5] / 255.0);
    long C = round_even(100.0 * p[1] / 255.0);
    // Bytes 4 and 5 (P and Q) add into M and Y, with Q at a quarter weight into M, and each sum is
    // capped at 100. For example, byte 2 = 128 (50.196), P 10 and Q 20 give M = round(65.196) =
    // 65.
    long M = round_even(100.0 * p[2] / 255.0 + static_cast<double>(P) + static_cast<double>(Q) * 0.25);
    if (M > 100) M = 100;
    long Y = round_even(100.0 * p[3] / 255.0 + static_cast<double>(P) + static_cast<double>(Q));
    if (Y > 100) Y = 100;
    // K comes from byte 0, and C, M and Y from bytes 1 to 3.
    long K = round_even(100.0 * p[0] / 255.0);
    return {C, M, Y, K};
}

std::array<long, 3> ColorLib::rgb(std::int64_t index) const noexcept {
    auto [C, M, Y, K] = cmyk(index);
    double c = static_cast<double>(C) / 100.0, m = static_cast<double>(M) / 100.0,
           y = static_cast<double>(Y) / 100.0, k = static_cast<double>(K) / 100.0;
    auto clamp = [](long v) { return v >= 255 ? 255L : (v <= 0 ? 0L : v); };
    // Converts the rounded percentages: C 50 with K 20 gives R = 255 * 0.5 * 0.8 = 102; the clamp
    // keeps each channel within 0..255.
    long R = clamp(round_even(255 * (1 - c) * (1 - k)));
    long G = clamp(round_even(255 * (1 - m) * (1 - k)));
    long B = clamp(round_even(255 * (1 - y) * (1 - k)));
    return {R, G, B};
}

// Each channel becomes two uppercase hex digits, so 102, 0, 255 writes "#6600FF".
void ColorLib::hex(std::int64_t index, char* out) const noexcept {
    static const char digits[] = "0123456789ABCDEF";
    auto v = rgb(index);
    out[0] = '#';
    for (int k = 0; k < 3; ++k) {
        out[1 + 2 * k] = digits[(v[k] >> 4) & 15];
        out[2 + 2 * k] = digits[v[k] & 15];
    }
}

// ---------------------------------------------------------------- project

ProjectHead read_project_head(Reader& r) {
    Buf<kProjectHeadSize> b;
    // Fields up to layoutHeight at 802 are kept; the two ints at 746 and 750 and everything after
    // 810 are skipped.
    r.read_exact(b.b, sizeof b.b, layout::kProjectHead);
    const unsigned char* p = b.b;
    ProjectHead h;
    h.identification = raw(p, 0, 8);
    h.type_code = i32(p, 8);
    h.files = i16(p, 12);
    h.xMin = f64(p, 14);
    h.yMin = f64(p, 22);
    h.xMax = f64(p, 30);
    h.yMax = f64(p, 38);
    h.environment = raw(p, 46, 640);
    h.title = raw(p, 686, 60);
    h.layoutXoffset = f64(p, 754);
    h.layoutYoffset = f64(p, 762);
    h.layoutXscale = f64(p, 770);
    h.layoutYscale = f64(p, 778);
    h.layoutRotate = f64(p, 786);
    h.layoutWidth = f64(p, 794);
    h.layoutHeight = f64(p, 802);
    return h;
}

ProjectBody read_project_body(Reader& r) {
    Buf<kProjectBodySize> b;
    // The 400-byte entry's fields are kept through legendType at 369; the last 30 bytes are
    // skipped, and the float labelHeight is widened to double.
    r.read_exact(b.b, sizeof b.b, layout::kProjectBody);
    const unsigned char* p = b.b;
    ProjectBody d;
    d.type_code = u8(p, 0);
    d.statusCode = u8(p, 1);
    d.file = raw(p, 2, 128);
    d.description = raw(p, 130, 128);
    d.xmin = f64(p, 258);
    d.ymin = f64(p, 266);
    d.xmax = f64(p, 274);
    d.ymax = f64(p, 282);
    d.userType = u8(p, 290);
    d.groupCode = u8(p, 291);
    d.netWorkData = raw(p, 292, 32);
    d.scaleMin = f64(p, 324);
    d.scaleMax = f64(p, 332);
    d.labelFlag = u8(p, 340);
    d.labelFields = raw(p, 341, 21);
    d.labelHeight = get_f32(p, 362);
    d.labelColor = i16(p, 366);
    d.labelFont = u8(p, 368);
    d.legendType = u8(p, 369);
    return d;
}

}  // namespace vz::mapgis
