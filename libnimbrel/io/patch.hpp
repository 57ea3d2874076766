// In-place rewrites of an existing file: a few bytes at known offsets,
// each block in one write, then a sync to the disk. A write that fails
// part of the way puts back the bytes the blocks replaced, so that a
// reported failure leaves the file as it was.
//
// The file is opened for writing only when there is something to write, so
// a file that is not changed keeps its time stamps. It must still be the
// file that was read (same device and inode as the source's descriptor),
// or nothing is written, and unchanged since it was read (same size and
// modification time), so that a change another program made meanwhile is
// not overwritten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nb {

struct patch_block {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

class source;

// Writes every block into the file at path, which must be the file read
// through src, and syncs it. The file's size never changes. On failure
// returns false with why set to a phrase naming the file as shown.
bool patch_file(const std::string& path, const source& src, const std::vector<patch_block>& blocks, std::string& why);

// The exclusive advisory lock (flock) of a file, held from lock() until
// the object goes.
class file_lock {
public:
    file_lock() = default;
    ~file_lock() { release(); }
    file_lock(const file_lock&) = delete;
    file_lock& operator=(const file_lock&) = delete;
    // Opens path and takes its lock, waiting up to wait_ms for another
    // holder to let go. False with errno set (EWOULDBLOCK when the wait ran
    // out).
    bool lock(const char* path, int wait_ms);
    void release();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// For the tests: called instead of pwrite() by patch_file; null for the
// system's.
extern long (*patch_pwrite_hook)(int fd, const void* data, std::size_t n, uint64_t offset);

// True when path (links followed) is still the file open as fd.
bool same_file(const std::string& path, int fd);

}  // namespace nb
