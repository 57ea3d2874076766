// Byte source: a file (or a block of memory) read at given offsets.
//
// A small file is read whole by one pread at open and served from memory.
// A larger one is read with pread: small reads through a cache of one
// block, so a header walk costs a few system calls, and sequential scans
// through view(), which fills a buffer of a few hundred KiB that stays in
// the processor's cache. Nothing is mapped, so another process that
// truncates the file while it is read causes a short read (reported as
// status::file_shrank), never a signal.
//
// A scan of a cached file costs the kernel's copy into the buffer and then
// the pass over it, one after the other. Asynchronous reads do not overlap
// the two: io_uring serves a read of cached pages at submission, in this
// thread, and one handed to its worker threads copies on another core,
// from whose cache the pass must then fetch every line (several times
// slower; bench_read_paths measures both).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../status.hpp"

namespace nb {

class source {
public:
    // Files of at most this many bytes are read whole at open.
    static constexpr std::size_t k_small_file = 256 * 1024;
    // Bytes a view holds at most (unless a caller's unit needs more).
    static constexpr std::size_t k_view = 256 * 1024;

    // Opens path for reading. On failure returns null and sets st and why
    // (a sentence naming the problem).
    static std::unique_ptr<source> open_file(const char* path, status& st, std::string& why);
    // Wraps a block of memory the caller keeps alive.
    static std::unique_ptr<source> from_memory(const uint8_t* data, std::size_t size);

    ~source();
    source(const source&) = delete;
    source& operator=(const source&) = delete;

    uint64_t size() const { return size_; }
    // A read failed: an I/O error, or the file became shorter than it was
    // at open; failure() tells which.
    bool failed() const { return failed_; }
    status failure() const { return shrank_ ? status::file_shrank : status::io_error; }
    int fd() const { return fd_; }
    // True when the file open as fd() no longer has the size and the time
    // of last change it had at open: another program wrote to it, grew or
    // truncated it since. A memory source never changes.
    bool changed_since_open() const;

    // Reads up to n bytes at offset into dst; returns the count read, short
    // only at the end of the file or after a failed read.
    std::size_t read_at(uint64_t offset, void* dst, std::size_t n);
    // Reads exactly n bytes at offset, or returns false.
    bool read_exact(uint64_t offset, void* dst, std::size_t n) { return read_at(offset, dst, n) == n; }

    // A pointer to bytes [offset, offset + got) of the file; valid until the
    // next call of view(). got <= want; it is less than want where the view
    // is full or the file ends, but at least min(want, unit) unless the file
    // ends first (units above 4 MiB are not served whole). Returns null with
    // got 0 at the end of the file or after a failed read.
    const uint8_t* view(uint64_t offset, std::size_t want, std::size_t& got, std::size_t unit = 1);

    // Test hook: the small-file limit for later opens in this process
    // (0 sends every file through the pread path); returns the old one.
    static std::size_t set_small_file_limit(std::size_t bytes);

    // Frees a view buffer.
    struct buffer_free {
        void operator()(uint8_t* p) const;
    };

private:
    source() = default;
    std::size_t pread_all(uint8_t* dst, std::size_t n, uint64_t offset);

    int fd_ = -1;
    uint64_t size_ = 0;
    // The file's size and modification time as fstat gave them at open.
    int64_t stat_size_ = 0;
    int64_t stat_mtime_sec_ = 0;
    long stat_mtime_nsec_ = 0;
    bool failed_ = false;
    bool shrank_ = false;
    const uint8_t* memory_ = nullptr;  // a memory source, or a small file read whole

    // The view buffer (for a small file, the whole file): room for k_view
    // bytes, handed on from one source to the next in the same thread, or
    // a larger one of its own for a unit above k_view. It starts on a cache
    // line, and a view is read from the start of the cache line its offset
    // lies in, so that the kernel copies between equally aligned addresses
    // (a copy whose source and destination are differently placed in their
    // lines is slower by about a tenth). view_offset_ is the file offset of
    // the buffer's first byte.
    std::unique_ptr<uint8_t[], buffer_free> buf_;
    std::size_t buf_cap_ = 0;  // bytes a view may hold, past its lead
    uint64_t view_offset_ = 0;
    std::size_t view_len_ = 0;
    bool ensure_buffer(std::size_t bytes);

    std::unique_ptr<uint8_t[]> cache_;
    uint64_t cache_offset_ = 0;
    std::size_t cache_len_ = 0;
};

}  // namespace nb
