#include "patch.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nb {

namespace {

std::string failed(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + " failed: " + std::strerror(err);
}

bool same_inode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool same_file(const std::string& path, int fd) {
    struct stat a {}, b {};
    return ::stat(path.c_str(), &a) == 0 && ::fstat(fd, &b) == 0 && same_inode(a, b);
}

bool patch_file(const std::string& path, int source_fd, const std::vector<patch_block>& blocks, std::string& why) {
    if (blocks.empty()) return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        why = failed("opening", path, errno) + " (for writing)";
        return false;
    }
    struct stat now {}, then {};
    if (::fstat(fd, &now) != 0 || ::fstat(source_fd, &then) != 0 || !same_inode(now, then) ||
        now.st_size != then.st_size) {
        ::close(fd);
        why = "the file " + path + " was replaced or changed in size since it was opened; it is left as it is";
        return false;
    }
    bool ok = true;
    for (const patch_block& b : blocks) {
        const uint8_t* p = b.bytes.data();
        std::size_t left = b.bytes.size();
        uint64_t at = b.offset;
        // One pwrite per block; the loop only continues a short write.
        while (ok && left > 0) {
            const ssize_t n = ::pwrite(fd, p, left, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                why = failed("writing to", path, n < 0 ? errno : EIO);
                ok = false;
                break;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
            at += static_cast<uint64_t>(n);
        }
        if (!ok) break;
    }
    if (ok && ::fsync(fd) != 0) {
        why = failed("saving", path, errno) + " (to the disk)";
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        why = failed("closing", path, errno);
        ok = false;
    }
    return ok;
}

}  // namespace nb
