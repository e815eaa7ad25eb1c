#include "geometry/geometry_json.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/number_text.hpp"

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
        if (literal("NaN") || literal("Infinity") || literal("-Infinity")) {
            return h_.number(parse_json_number(std::string_view(start, static_cast<std::size_t>(p_ - start))));
        }
        Number n;
        p_ = scan_json_number(p_, end_, n);
        return n.kind != NumberKind::Other && h_.number(n);
    }

    bool array(int depth) {
        if (depth > max_depth_) return false;
        ++p_;
        if (!h_.begin_array()) return false;
        skip_space();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return h_.end_array();
        }
        while (true) {
            skip_space();
            if (!value(depth)) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return h_.end_array();
        }
    }

    bool object(int depth) {
        if (depth > max_depth_) return false;
        ++p_;
        if (!h_.begin_object()) return false;
        skip_space();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return h_.end_object();
        }
        while (true) {
            skip_space();
            std::string_view k;
            if (p_ >= end_ || *p_ != '"' || !string(k) || !h_.key(k)) return false;
            skip_space();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skip_space();
            if (!value(depth)) return false;
            skip_space();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            return h_.end_object();
        }
    }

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

    void put_utf8(std::uint32_t c) {
        if (c < 0x80) {
            scratch_ += static_cast<char>(c);
        } else if (c < 0x800) {
            scratch_ += static_cast<char>(0xC0 | (c >> 6));
            scratch_ += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            scratch_ += static_cast<char>(0xE0 | (c >> 12));
            scratch_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            scratch_ += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            scratch_ += static_cast<char>(0xF0 | (c >> 18));
            scratch_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            scratch_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            scratch_ += static_cast<char>(0x80 | (c & 0x3F));
        }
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
                    put_utf8(cp);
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

bool read_json(std::string_view text, JsonHandler& handler, int max_depth) {
    Reader reader(text, handler, max_depth);
    return reader.document();
}

namespace {

constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};

// The shortest decimal of s (1e-4 <= s < 1e15) as m * 10^-k, when s * 10^k
// stays below 2^50 for the k needed. There the nearest integer m to the
// computed s * 10^k is the only k-decimal candidate, and m / 10^k (exact
// operands, one correctly rounded division) reads back to s exactly when the
// text does; a k that works makes every larger k work, so the smallest is
// found by bisection, and it gives the fewest significant digits.
bool shortest_fixed(double s, std::uint64_t& m, int& k) {
    constexpr double kLimit = 1125899906842624.0;  // 2^50
    int top = -1;
    while (top + 1 < 18 && s * kPow10[top + 1] < kLimit) ++top;
    if (top < 0) return false;
    auto reads_back = [&](int j, std::uint64_t& digits) {
        // Below 2^50 adding one half is exact; a tie has no candidate anyway.
        digits = static_cast<std::uint64_t>(s * kPow10[j] + 0.5);
        return static_cast<double>(digits) / kPow10[j] == s;
    };
    // Neighbouring coordinates usually carry as many decimals: try the last
    // count first (it is the answer when it works and one less does not).
    thread_local int last_k = -1;
    const int guess = last_k;
    if (guess >= 0 && guess <= top && reads_back(guess, m)) {
        std::uint64_t d;
        if (guess == 0 || !reads_back(guess - 1, d)) {
            k = guess;
            return true;
        }
    } else if (!reads_back(top, m)) {
        return false;
    }
    int lo = 0;
    int hi = top;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        std::uint64_t d;
        if (reads_back(mid, d)) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    k = lo;
    last_k = lo;
    reads_back(lo, m);
    return true;
}

}  // namespace

void append_float_repr(std::string& out, double x) {
    const double s = std::fabs(x);
    std::uint64_t m = 0;
    int k = 0;
    if (!(s >= 1e-4 && s < 1e15) || !shortest_fixed(s, m, k)) {
        vz::text::append_repr(out, x);
        return;
    }
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + m % 10);
        m /= 10;
    } while (m);
    char text[48];
    char* o = text;
    if (x < 0) *o++ = '-';
    if (n > k) {
        for (int i = n - 1; i >= k; --i) *o++ = digits[i];
        *o++ = '.';
        if (k == 0) *o++ = '0';
        for (int i = k - 1; i >= 0; --i) *o++ = digits[i];
    } else {
        *o++ = '0';
        *o++ = '.';
        for (int i = n; i < k; ++i) *o++ = '0';
        for (int i = n - 1; i >= 0; --i) *o++ = digits[i];
    }
    out.append(text, static_cast<std::size_t>(o - text));
}

void append_json_string(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0xF];
        }
    }
    out.append(s.data() + run, s.size() - run);
    out += '"';
}

}  // namespace vz::geometry
