/*
 * A recursive-descent JSON reader that moves one cursor through the text and reports each value to
 * a JsonHandler as soon as it is read. The handler therefore sees values in document order, and a
 * false from either side stops the reading. Nesting is counted per array or object and is refused
 * beyond max_depth. A string without escapes is passed as a view into the text. A string with
 * escapes is decoded into the single scratch buffer, so a view handed to the handler holds only
 * until the next escaped string is read.
 */
#include "geometry/geometry_json.hpp"

#include <cstdint>

#include "base/utf8_text.hpp"

namespace vz::geometry {

namespace {

class Reader {
public:
    Reader(std::string_view text, JsonHandler& handler, int max_depth)
        : p_(text.data()), end_(text.data() + text.size()), h_(handler), max_depth_(max_depth) {}

    bool document() {
        skip_space();
        if (!value(0)) return false;
        skip_space();
        // Text left after the value makes the document fail, even though the handler has already
        // received that value.
        return p_ == end_;
    }

private:
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
            return false;
        }
        p_ += word.size();
        return true;
    }

    bool value(int depth) {
        if (p_ >= end_) return false;
        switch (*p_) {
            case '[': return array(depth + 1);
            case '{': return object(depth + 1);
            case '"': {
                std::string_view s;
                return string(s) && h_.string(s);
            }
            case 'n': return literal("null") && h_.null();
            case 't': return literal("true") && h_.boolean(true);
            case 'f': return literal("false") && h_.boolean(false);
            default: return number();
        }
    }

    bool number() {
        const char* start = p_;
        // A literal that does not match leaves p_ unmoved, so start still marks the exact text
        // that parse_json_number is given.
        if (literal("NaN") || literal("Infinity") || literal("-Infinity")) {
            return h_.number(parse_json_number(std::string_view(start, static_cast<std::size_t>(p_ - start))));
        }
        Number n;
        p_ = scan_json_number(p_, end_, n);
        // A scan that yields NumberKind::Other is refused before the handler sees anything.
        return n.kind != NumberKind::Other && h_.number(n);
    }

    // The items of an array or object after its opening bracket: none, or
    // items separated by "," up to `close`; item() reads one item.
    template <class Item>
    bool items(char close, Item&& item) {
        skip_space();
        // An empty container closes at once. After each item only "," or the closing bracket may
        // follow, so a trailing comma hands the bracket to item() instead of ending the list.
        if (p_ < end_ && *p_ == close) {
            ++p_;
            return true;
        }
        while (true) {
            skip_space();
            if (!item()) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != close) return false;
            ++p_;
            return true;
        }
    }

    bool array(int depth) {
        // Depth is checked before the bracket is consumed or the handler is told. A container that
        // is too deep is therefore never reported. value(0) gives the outermost container depth 1.
        if (depth > max_depth_) return false;
        ++p_;
        return h_.begin_array() && items(']', [&] { return value(depth); }) && h_.end_array();
    }

    bool object(int depth) {
        if (depth > max_depth_) return false;
        ++p_;
        return h_.begin_object() && items('}', [&] {
                   std::string_view k;
                   // A key must be a string literal, and it reaches the handler before its value.
                   // White space is allowed on both sides of the colon.
                   if (p_ >= end_ || *p_ != '"' || !string(k) || !h_.key(k)) return false;
                   skip_space();
                   if (p_ >= end_ || *p_ != ':') return false;
                   ++p_;
                   skip_space();
                   return value(depth);
               }) && h_.end_object();
    }

    // Returns the value of four hex digits in either case, or -1 for any other character. For
    // example, "00e9" gives 14*16+9 = 233. Callers check first that four bytes remain.
    static int hex4(const char* q) {
        int v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = q[k];
            int d;
            if (c >= '0' && c <= '9') {
                d = c - '0';
            } else if (c >= 'a' && c <= 'f') {
                d = c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                d = c - 'A' + 10;
            } else {
                return -1;
            }
            v = v * 16 + d;
        }
        return v;
    }

    // A string literal at p_ (which is '"'); out views the decoded text.
    bool string(std::string_view& out) {
        const char* start = ++p_;
        while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
        if (p_ >= end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
        if (*p_ == '"') {
            out = std::string_view(start, static_cast<std::size_t>(p_ - start));
            ++p_;
            return true;
        }
        // From the first backslash on, the text read so far is copied into scratch_ and decoding
        // continues there. out then views scratch_.
        scratch_.assign(start, static_cast<std::size_t>(p_ - start));
        while (true) {
            if (p_ >= end_) return false;
            const char c = *p_;
            if (c == '"') {
                ++p_;
                out = scratch_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                scratch_ += c;
                ++p_;
                continue;
            }
            // An escape needs its letter, so a backslash as the last byte fails.
            if (end_ - p_ < 2) return false;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"': scratch_ += '"'; break;
                case '\\': scratch_ += '\\'; break;
                case '/': scratch_ += '/'; break;
                case 'b': scratch_ += '\b'; break;
                case 'f': scratch_ += '\f'; break;
                case 'n': scratch_ += '\n'; break;
                case 'r': scratch_ += '\r'; break;
                case 't': scratch_ += '\t'; break;
                case 'u': {
                    if (end_ - p_ < 4) return false;
                    const int u = hex4(p_);
                    if (u < 0) return false;
                    p_ += 4;
                    std::uint32_t cp = static_cast<std::uint32_t>(u);
                    // A high surrogate escape followed by a low one is one character.
                    if (cp >= 0xD800 && cp <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const int low = hex4(p_ + 2);
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
                            p_ += 6;
                        }
                    }
                    text::append_utf8(scratch_, static_cast<char32_t>(cp));
                    break;
                }
                default: return false;
            }
        }
    }

    const char* p_;
    const char* end_;
    JsonHandler& h_;
    int max_depth_;
    std::string scratch_;
};

}  // namespace

// The Reader lives only for this call, so a handler must use or copy each string view during its
// callback.
bool read_json(std::string_view text, JsonHandler& handler, int max_depth) {
    Reader reader(text, handler, max_depth);
    return reader.document();
}

}  // namespace vz::geometry
