// Coordinate pairs as text lines, converted in bulk: the fast path of the
// `convert` command.
//
// A block of input bytes is cut into lines the way the interpreter's text
// files cut them (universal newlines: "\n", "\r\n" and a lone "\r" end a
// line). Each line in the plain form "A B" (blanks, commas or semicolons
// between the numbers, ASCII decimal numbers) is converted and written as
// "a,b\n" with both results in the interpreter's float repr. Blank lines and
// lines whose first non-blank character is '#' are skipped.
//
// Anything else is not guessed at: the conversion stops at the first line it
// does not handle in full (a number in another notation, a character outside
// the plain form, a refused conversion) and reports where that line lies, so
// the caller can treat that one line its own way and resume after it. This
// keeps the fast path exactly equal to the per-pair path on every line it
// takes, and leaves every message to the per-pair path.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/failure.hpp"
#include "base/number_text.hpp"

namespace vz::projection {

// Where a line lies in a block.
struct LineSpan {
    std::size_t begin;  // first byte
    std::size_t end;    // one past the last byte, terminator excluded
    std::size_t next;   // first byte of the following line
};

// The line starting at `begin`, or false when it is not complete yet: no
// terminator before the end of the block (unless the block is the last one),
// or a '\r' as the block's last byte, which may be the first half of "\r\n".
bool next_line(std::string_view data, std::size_t begin, bool last_block, LineSpan& line);

// How one line reads.
enum class LineKind {
    Skip,   // blank or a comment
    Pair,   // two plain decimal numbers (anything after them is ignored)
    Other,  // anything else: left to the caller
};
LineKind read_pair(std::string_view line, double& a, double& b);

// What convert_lines() did with a block.
struct LinesDone {
    std::size_t used = 0;   // bytes of the lines handled
    std::size_t lines = 0;  // lines handled, skipped ones included
    bool stopped = false;   // stopped at `line`, which it did not handle
    LineSpan line{};
};

// Converts the complete lines of `data` from `start`, appending the output to
// `out`. `convert` maps a pair (a, b) to the output pair and throws
// vz::Failure to refuse it; a refused pair stops the block like an unreadable
// line, with nothing written for it.
template <class Convert>
LinesDone convert_lines(std::string_view data, std::size_t start, bool last_block, Convert&& convert,
                        std::string& out) {
    LinesDone done;
    done.used = start;
    LineSpan line;
    char buf[text::kReprMax];
    while (next_line(data, done.used, last_block, line)) {
        double a, b;
        const LineKind kind = read_pair(data.substr(line.begin, line.end - line.begin), a, b);
        if (kind == LineKind::Pair) {
            std::pair<double, double> r;
            try {
                r = convert(a, b);
            } catch (const Failure&) {
                done.stopped = true;
            }
            if (done.stopped) {
                done.line = line;
                return done;
            }
            out.append(buf, text::repr_double(r.first, buf));
            out.push_back(',');
            out.append(buf, text::repr_double(r.second, buf));
            out.push_back('\n');
        } else if (kind == LineKind::Other) {
            done.stopped = true;
            done.line = line;
            return done;
        }
        done.used = line.next;
        ++done.lines;
    }
    return done;
}

}  // namespace vz::projection
