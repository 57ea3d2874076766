/*
 * Overwrites blocks of an existing file in place, and holds advisory locks on files. patch_file
 * works in stages: it checks that the file is still the one that was read, saves the bytes under
 * every block, writes the blocks, syncs, and on a failure writes the saved bytes back. The saving
 * must be complete before the first write, since the undo has no other copy.
 */
#include "patch.hpp"

#include "source.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nb {

namespace {

std::string failed(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + " failed: " + std::strerror(err);
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool same_file(const std::string& path, int fd) {
    struct stat a {}, b {};
    return ::stat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && same_inode(a, b);
}

long (*patch_pwrite_hook)(int fd, const void* data, std::size_t n, uint64_t offset) = nullptr;

namespace {

// Writes all n bytes at offset; false with errno set.
bool write_all(int fd, const uint8_t* p, std::size_t n, uint64_t at) {
    while (n > 0) {
        const long w = patch_pwrite_hook ? patch_pwrite_hook(fd, p, n, at)
                                         : static_cast<long>(::pwrite(fd, p, n, static_cast<off_t>(at)));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            // A write of 0 bytes sets no errno, and callers build their message from it.
            if (w == 0) errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        at += static_cast<uint64_t>(w);
    }
    return true;
}

bool read_all(int fd, uint8_t* p, std::size_t n, uint64_t at) {
    while (n > 0) {
        const ssize_t r = ::pread(fd, p, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        // Reaching the end of the file before n bytes also counts as a failure.
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += static_cast<uint64_t>(r);
    }
    return true;
}

}  // namespace

bool file_lock::lock(const char* path, int wait_ms) {
    release();
    // O_NONBLOCK keeps the open from hanging on a pipe that has no writer; flock needs no write
    // access.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    // The lock is tried every 10 ms: with wait_ms at 25 the tries come at 0, 10, 20 and 30, and
    // the last one gives up.
    for (int waited = 0;; waited += 10) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || waited >= wait_ms) {
            // close may change errno, which the caller reads for the reason.
            const int e = errno;
            ::close(fd);
            errno = e;
            return false;
        }
        ::usleep(10 * 1000);
    }
    fd_ = fd;
    return true;
}

void file_lock::release() {
    if (fd_ >= 0) ::close(fd_);  // closing the descriptor lets the lock go
    fd_ = -1;
}

bool patch_file(const std::string& path, const source& src, const std::vector<patch_block>& blocks, std::string& why) {
    if (blocks.empty()) return true;
    const int source_fd = src.fd();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why = failed("opening", path, errno) + " (for writing)";
        return false;
    }
    struct stat now {}, then {};
    // Comparing the two open descriptors instead of the path means that a rename after this point
    // cannot change which file is written.
    if (::fstat(fd, &now) != 0 || ::fstat(source_fd, &then) != 0 || !same_inode(now, then)) {
        ::close(fd);
        why = "the file " + path + " was replaced since it was opened; it is left as it is";
        return false;
    }
    // The blocks were made from the file as it was read: written into a
    // file that another program changed since, they would overwrite or
    // misplace its bytes.
    if (src.changed_since_open()) {
        ::close(fd);
        why = "the file " + path + " was changed by another program since it was opened; it is left as it is";
        return false;
    }
    // The bytes each block replaces, to put back after a failed write.
    std::vector<std::vector<uint8_t>> old(blocks.size());
    // A block that reaches past the end of the file fails here, before anything is written, which
    // is also what keeps the file from growing.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        old[i].resize(blocks[i].bytes.size());
        if (!read_all(source_fd, old[i].data(), old[i].size(), blocks[i].offset)) {
            ::close(fd);
            why = failed("reading", path, errno ? errno : EIO) + "; it is left as it is";
            return false;
        }
    }
    bool ok = true;
    std::size_t tried = 0;  // blocks whose write was begun
    // tried also counts the block that failed, as it may be partly written: if the second of three
    // fails, tried ends at 2 and the undo covers the first two.
    for (; tried < blocks.size() && ok; ++tried) {
        const patch_block& b = blocks[tried];
        if (!write_all(fd, b.bytes.data(), b.bytes.size(), b.offset)) {
            why = failed("writing to", path, errno);
            ok = false;
        }
    }
    if (ok && ::fsync(fd) != 0) {
        why = failed("saving", path, errno) + " (to the disk)";
        ok = false;
    }
    if (!ok) {
        // Undo: every block begun gets its old bytes back.
        bool undone = true;
        // write_all stands before && undone so that the remaining blocks are still restored after
        // one fails.
        for (std::size_t i = 0; i < tried; ++i) undone = write_all(fd, old[i].data(), old[i].size(), blocks[i].offset) && undone;
        undone = undone && ::fsync(fd) == 0;
        why += undone ? "; the file is left as it was" : "; its old bytes could not be put back, so it may be damaged";
    }
    if (::close(fd) != 0 && ok) {
        why = failed("closing", path, errno);
        ok = false;
    }
    return ok;
}

}  // namespace nb
