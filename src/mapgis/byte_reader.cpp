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
    data_.reset(new char[kBlock * kBlocks]);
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

const FileSource::Block& FileSource::block_for(std::int64_t index) {
    // Consecutive reads mostly fall in the block that served the last one.
    if (blocks_[last_].index == index) return blocks_[last_];
    Block* victim = &blocks_[0];
    for (Block& b : blocks_) {
        if (b.index == index) {
            b.used = ++clock_;
            last_ = static_cast<std::size_t>(&b - blocks_);
            return b;
        }
        if (b.used < victim->used) victim = &b;
    }
    std::size_t slot = static_cast<std::size_t>(victim - blocks_);
    victim->index = -1;  // stays invalid if the read fails
    victim->len = fill(index * static_cast<std::int64_t>(kBlock), data_.get() + slot * kBlock, kBlock);
    victim->index = index;
    victim->used = ++clock_;
    last_ = slot;
    return *victim;
}

std::size_t FileSource::read_at(std::int64_t pos, void* buf, std::size_t n) {
    if (fd_ < 0) throw SystemFailure(EBADF);
    if (n == 0) return 0;
    // Positions beyond what off_t can address read nothing, like a seek past the end.
    if (pos < 0 || pos > (INT64_MAX - static_cast<std::int64_t>(n) - static_cast<std::int64_t>(kBlock))) return 0;
    if (n >= kBlock) return fill(pos, buf, n);
    {
        // Most reads fall inside the block that served the last one.
        const Block& b = blocks_[last_];
        const std::int64_t start = b.index * static_cast<std::int64_t>(kBlock);
        if (b.index >= 0 && pos >= start && pos - start + static_cast<std::int64_t>(n) <= static_cast<std::int64_t>(b.len)) {
            std::memcpy(buf, data_.get() + last_ * kBlock + static_cast<std::size_t>(pos - start), n);
            return n;
        }
    }
    std::size_t done = 0;
    char* out = static_cast<char*>(buf);
    while (done < n) {
        std::int64_t at = pos + static_cast<std::int64_t>(done);
        std::int64_t index = at / static_cast<std::int64_t>(kBlock);
        const Block& b = block_for(index);
        std::size_t rel = static_cast<std::size_t>(at - index * static_cast<std::int64_t>(kBlock));
        if (rel >= b.len) break;  // end of file
        std::size_t k = std::min(n - done, b.len - rel);
        std::memcpy(out + done, data_.get() + static_cast<std::size_t>(&b - blocks_) * kBlock + rel, k);
        done += k;
        if (b.len < kBlock) break;
    }
    return done;
}

void Reader::read_text(std::int64_t n, std::string& out) {
    out.clear();
    if (n >= 0 && n <= 4096) {
        // Short texts (every attribute and annotation) straight into out.
        out.resize(static_cast<std::size_t>(n));
        out.resize(read(out.data(), static_cast<std::size_t>(n)));
        return;
    }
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
        return;
    }
    if (n < -1) throw BadReadLength(n);
    // Only the bytes before the first 0x00 matter to the text decoder: stop
    // there and leave the position at the end of the data, where a read to the
    // end would leave it (nothing can be read from there).
    char chunk[4096];
    for (;;) {
        std::size_t got = read(chunk, sizeof chunk);
        const void* z = std::memchr(chunk, 0, got);
        if (z) {
            out.append(chunk, static_cast<const char*>(z) - chunk);
            pos_ = kEnd;
            break;
        }
        out.append(chunk, got);
        if (got < sizeof chunk) break;
    }
}

}  // namespace vz::mapgis
