// Bounds-checked positional reading of untrusted MapGIS files.
//
// The readers follow the file model of an ordinary binary file object: an
// absolute seek followed by sequential reads. Every fixed-size read names the
// record layout it is for; when the file comes up short the reader throws
// ShortRead with that layout and the bytes it did get, so the binding can have
// the interpreter's struct module report the failure with its own text.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace vz::mapgis {

static_assert(std::endian::native == std::endian::little,
              "record decoding assumes a little-endian host");

// Every refusal of a damaged or unreadable file derives from this; the binding
// maps each kind to the error the interpreter itself would raise.
class ReadFailure : public std::exception {};

// A fixed-size read came up short.
class ShortRead : public ReadFailure {
public:
    ShortRead(const char* layout, std::string got) : layout_(layout), got_(std::move(got)) {}
    const char* layout() const noexcept { return layout_; }
    const std::string& got() const noexcept { return got_; }
    const char* what() const noexcept override { return "short read"; }

private:
    const char* layout_;
    std::string got_;
};

// A seek to a negative absolute position (corrupt offsets).
class NegativeSeek : public ReadFailure {
public:
    explicit NegativeSeek(std::int64_t pos) : pos_(pos) {}
    std::int64_t position() const noexcept { return pos_; }
    const char* what() const noexcept override { return "negative seek position"; }

private:
    std::int64_t pos_;
};

// A read length below -1, which a file object refuses.
class BadReadLength : public ReadFailure {
public:
    explicit BadReadLength(std::int64_t n) : n_(n) {}
    std::int64_t length() const noexcept { return n_; }
    const char* what() const noexcept override { return "read length must be non-negative or -1"; }

private:
    std::int64_t n_;
};

// The operating system refused to open or read the file (errno kept).
class SystemFailure : public ReadFailure {
public:
    explicit SystemFailure(int err) : err_(err) {}
    int error_number() const noexcept { return err_; }
    const char* what() const noexcept override { return "system failure"; }

private:
    int err_;
};

// Random-access byte source: a file or, in tests, memory.
class Source {
public:
    virtual ~Source() = default;
    // Copies up to n bytes at pos into buf; fewer only at end of data.
    virtual std::size_t read_at(std::int64_t pos, void* buf, std::size_t n) = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::string data) : data_(std::move(data)) {}
    std::size_t read_at(std::int64_t pos, void* buf, std::size_t n) override;

private:
    std::string data_;
};

// A read-only file with a small block cache. A feature pass reads small records
// from a few areas in turn (records, vertices, attributes, topology), each area
// mostly in file order, so a handful of cached blocks serves nearly every read.
class FileSource final : public Source {
public:
    explicit FileSource(const std::string& path);  // throws SystemFailure
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::size_t read_at(std::int64_t pos, void* buf, std::size_t n) override;
    void close() noexcept;

private:
    std::size_t fill(std::int64_t pos, void* buf, std::size_t n);
    struct Block {
        std::int64_t index = -1;  // block number (position / kBlock)
        std::size_t len = 0;      // bytes held; fewer than kBlock only at the end of the file
        std::uint64_t used = 0;   // last use, for replacement
    };
    const Block& block_for(std::int64_t index);
    static constexpr std::size_t kBlock = 16 * 1024;
    static constexpr std::size_t kBlocks = 8;
    int fd_ = -1;
    std::unique_ptr<char[]> data_;
    Block blocks_[kBlocks];
    std::uint64_t clock_ = 0;
    std::size_t last_ = 0;
};

class Reader {
public:
    explicit Reader(Source& src) : src_(&src) {}

    void seek(std::int64_t pos) {
        if (pos < 0) throw NegativeSeek(pos);
        pos_ = pos;
    }

    // Up to n bytes; the position advances by what was read.
    std::size_t read(void* buf, std::size_t n) {
        std::size_t got = src_->read_at(pos_, buf, n);
        pos_ += static_cast<std::int64_t>(got);
        return got;
    }

    // Exactly n bytes for the named layout, else ShortRead.
    void read_exact(void* buf, std::size_t n, const char* layout) {
        std::size_t got = read(buf, n);
        if (got < n) throw ShortRead(layout, std::string(static_cast<const char*>(buf), got));
    }

    // A read of `n` bytes into out (reusing its storage) as a file object
    // does it: -1 reads to the end and a length below -1 is refused. Only the
    // bytes before the first 0x00 matter to the text decoder, so for a
    // negative n the scan stops there (the position still moves to the end,
    // as a read to the end would leave it).
    void read_text(std::int64_t n, std::string& out);

private:
    // A position past any data, where every read comes back empty.
    static constexpr std::int64_t kEnd = INT64_MAX / 2;
    Source* src_;
    std::int64_t pos_ = 0;
};

// Little-endian field access over a record already read in full.
template <class T>
inline T get(const unsigned char* p, std::size_t off) noexcept {
    T v;
    std::memcpy(&v, p + off, sizeof(T));
    return v;
}

inline double get_f32(const unsigned char* p, std::size_t off) noexcept {
    return static_cast<double>(get<float>(p, off));
}

}  // namespace vz::mapgis
