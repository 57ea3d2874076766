// Byte source: a file (or a block of memory) read at given offsets.
//
// Small reads go through a cache of one block, so a header walk costs a few
// system calls. Large sequential scans use view(), which maps windows of the
// file where the system allows it and falls back to reading into a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../status.hpp"

namespace nb {

class source {
public:
    // Opens path for reading. On failure returns null and sets st and why
    // (a sentence naming the problem).
    static std::unique_ptr<source> open_file(const char* path, status& st, std::string& why);
    // Wraps a block of memory the caller keeps alive.
    static std::unique_ptr<source> from_memory(const uint8_t* data, std::size_t size);

    ~source();
    source(const source&) = delete;
    source& operator=(const source&) = delete;

    uint64_t size() const { return size_; }
    bool failed() const { return failed_; }  // an I/O error happened
    int fd() const { return fd_; }

    // Reads up to n bytes at offset into dst; returns the count read, short
    // only at the end of the file or after an I/O error.
    std::size_t read_at(uint64_t offset, void* dst, std::size_t n);
    // Reads exactly n bytes at offset, or returns false.
    bool read_exact(uint64_t offset, void* dst, std::size_t n) { return read_at(offset, dst, n) == n; }

    // A pointer to bytes [offset, offset + got) of the file, got <= want and
    // cut at the end of the file; valid until the next call of view(). Returns
    // null with got 0 at the end of the file or on an I/O error.
    const uint8_t* view(uint64_t offset, std::size_t want, std::size_t& got);

private:
    source() = default;
    void unmap();

    int fd_ = -1;
    uint64_t size_ = 0;
    bool failed_ = false;
    const uint8_t* memory_ = nullptr;  // memory source

    // One cached block for small reads.
    std::vector<uint8_t> cache_;
    uint64_t cache_offset_ = 0;
    std::size_t cache_len_ = 0;

    // The current view: a mapping, or a buffer filled by pread.
    bool can_map_ = false;
    void* map_ = nullptr;
    std::size_t map_len_ = 0;
    uint64_t map_offset_ = 0;
    std::vector<uint8_t> view_buf_;
};

}  // namespace nb
