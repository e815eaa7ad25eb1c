#include "mapgis/byte_reader.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace vz::mapgis {

std::size_t MemorySource::read_at(std::int64_t pos, void* buf, std::size_t n) {
    if (pos < 0 || static_cast<std::uint64_t>(pos) >= data_.size()) return 0;
    std::size_t avail = data_.size() - static_cast<std::size_t>(pos);
    std::size_t k = std::min(avail, n);
    std::memcpy(buf, data_.data() + pos, k);
    return k;
}

FileSource::FileSource(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw SystemFailure(errno);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw SystemFailure(EISDIR);
    }
    fd_ = fd;
    block_.reset(new char[kBlock]);
}

FileSource::~FileSource() { close(); }

void FileSource::close() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

std::size_t FileSource::fill(std::int64_t pos, void* buf, std::size_t n) {
    std::size_t done = 0;
    char* out = static_cast<char*>(buf);
    while (done < n) {
        ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(pos + static_cast<std::int64_t>(done)));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw SystemFailure(errno);
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::size_t FileSource::read_at(std::int64_t pos, void* buf, std::size_t n) {
    if (fd_ < 0) throw SystemFailure(EBADF);
    if (n == 0) return 0;
    // Positions beyond what off_t can address read nothing, like a seek past the end.
    if (pos < 0 || pos > (INT64_MAX - static_cast<std::int64_t>(kBlock))) return 0;
    if (n >= kBlock / 2) return fill(pos, buf, n);
    if (block_pos_ < 0 || pos < block_pos_ ||
        pos + static_cast<std::int64_t>(n) > block_pos_ + static_cast<std::int64_t>(block_len_)) {
        // A short block means end of file; if the request lies inside it, no refill helps.
        bool at_end = block_pos_ >= 0 && block_len_ < kBlock && pos >= block_pos_;
        if (!at_end) {
            block_len_ = fill(pos, block_.get(), kBlock);
            block_pos_ = pos;
        }
    }
    std::int64_t rel = pos - block_pos_;
    if (rel >= static_cast<std::int64_t>(block_len_)) return 0;
    std::size_t k = std::min(n, block_len_ - static_cast<std::size_t>(rel));
    std::memcpy(buf, block_.get() + rel, k);
    return k;
}

std::string Reader::read_text(std::int64_t n) {
    std::string out;
    if (n >= 0) {
        // Sizes come from the file: grow with what actually arrives, never by n.
        char chunk[4096];
        std::int64_t left = n;
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, sizeof chunk));
            std::size_t got = read(chunk, want);
            out.append(chunk, got);
            if (got < want) break;
            left -= static_cast<std::int64_t>(got);
        }
        return out;
    }
    if (n < -1) throw BadReadLength(n);
    char chunk[4096];
    bool cut = false;
    for (;;) {
        std::size_t got = read(chunk, sizeof chunk);
        if (!cut) {
            const void* z = std::memchr(chunk, 0, got);
            if (z) {
                out.append(chunk, static_cast<const char*>(z) - chunk);
                cut = true;
            } else {
                out.append(chunk, got);
            }
        }
        if (got < sizeof chunk) break;
    }
    return out;
}

}  // namespace vz::mapgis
