#include "sink.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace nb {

namespace {

// Written out in pieces that end where the file reaches a multiple of
// k_buffer: the system then holds the file in large pieces of memory
// aligned as the file is, which costs it far less per byte than the small
// and partly filled pages that writes ending anywhere leave. Within them,
// each whole k_hole_block of zero bytes (counted from the start of the
// file) is left as a hole. The buffer has room for one area() past the
// end of a piece.
constexpr std::size_t k_buffer = 256 * 1024;
constexpr std::size_t k_hole_block = 64 * 1024;
constexpr std::size_t k_capacity = k_buffer + sink::k_area;
static_assert(k_buffer % k_hole_block == 0);
constexpr int k_max_links = 40;  // as many hops as the kernel follows
// Once this many bytes have been written since the last start, the
// system is asked to start writing them to the disk (see start_writeback).
constexpr uint64_t k_writeback_step = 4u << 20;

std::string dir_of(const std::string& p) {
    const auto slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string base_of(const std::string& p) {
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string errno_text(int e) { return std::strerror(e); }

// Follows path through symbolic links to the name that is finally written:
// an existing file, or the name a dangling link points at.
bool follow_links(std::string& path, std::string& why) {
    for (int hops = 0;; ++hops) {
        struct stat ls {};
        if (::lstat(path.c_str(), &ls) != 0) {
            if (errno == ENOENT) return true;  // a new file
            why = "the path " + path + " cannot be examined: " + errno_text(errno);
            return false;
        }
        if (!S_ISLNK(ls.st_mode)) return true;
        if (hops == k_max_links) {
            why = "the path goes through more than 40 symbolic links";
            return false;
        }
        char link[PATH_MAX];
        const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
        if (n < 0) {
            why = "the symbolic link " + path + " cannot be read: " + errno_text(errno);
            return false;
        }
        link[n] = '\0';
        path = link[0] == '/' ? std::string(link) : dir_of(path) + "/" + link;
    }
}

}  // namespace

std::unique_ptr<sink> sink::create(const char* path, status& st, std::string& why) {
    st = status::cannot_create;
    if (path == nullptr || *path == '\0') {
        st = status::bad_argument;
        why = "No file name was given.";
        return nullptr;
    }
    std::string name = path;
    if (name.back() == '/') {
        st = status::is_directory;
        why = status_text(st);
        return nullptr;
    }
    if (!follow_links(name, why)) return nullptr;

    // The temporary file goes into the real directory of the target, so
    // that the final rename stays within one file system.
    const std::string dir = dir_of(name);
    char real[PATH_MAX];
    if (::realpath(dir.c_str(), real) == nullptr) {
        why = errno == ENOENT ? "the folder " + dir + " does not exist"
                              : "the folder " + dir + " cannot be used: " + errno_text(errno);
        return nullptr;
    }
    const std::string base = base_of(name);
    std::string target = std::string(real) + (std::strcmp(real, "/") == 0 ? "" : "/") + base;

    struct stat old {};
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && S_ISDIR(old.st_mode)) {
        st = status::is_directory;
        why = status_text(st);
        return nullptr;
    }
    if (replacing && !S_ISREG(old.st_mode)) {
        // Renaming over a device or a pipe would replace it with a file.
        st = status::not_regular;
        why = status_text(st);
        return nullptr;
    }

    std::unique_ptr<sink> s(new sink);
    s->target_ = target;
    s->shown_ = path;
    // A hidden name beside the target; base is shortened so that the name
    // stays within the usual 255-byte limit.
    const std::string stem = std::string(real) + "/." + base.substr(0, 200) + ".part-";
    unsigned long seed = static_cast<unsigned long>(::getpid()) * 2654435761ul ^ static_cast<unsigned long>(std::time(nullptr));
    for (int attempt = 0; attempt < 100 && s->fd_ < 0; ++attempt) {
        seed = seed * 6364136223846793005ul + 1442695040888963407ul;
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%08lx", (seed >> 24) & 0xFFFFFFFFul);
        s->temp_ = stem + suffix;
        // 0666 lets the umask decide, as for any new file.
        s->fd_ = ::open(s->temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (s->fd_ < 0 && errno != EEXIST) break;
    }
    if (s->fd_ < 0) {
        const int e = errno;
        if (e == EACCES || e == EPERM) st = status::permission_denied;
        why = "a new file cannot be created in the folder " + std::string(real) + ": " + errno_text(e);
        s->temp_.clear();
        return nullptr;
    }
    if (replacing) {
        // The new file takes the place of the old one, with its owner and
        // permissions where the system allows it (only root may give a file
        // away; otherwise the new file is the caller's own).
        s->owner_kept_ = ::fchown(s->fd_, old.st_uid, old.st_gid) == 0;
        s->links_ = static_cast<unsigned long>(old.st_nlink);
        // Set-id bits are not carried over to new contents.
        (void)::fchmod(s->fd_, old.st_mode & 0777);
    }
    s->buf_.reset(new (std::nothrow) uint8_t[k_capacity]);
    if (!s->buf_) {
        why = "there is not enough memory for the file's buffer";
        return nullptr;
    }
    st = status::ok;
    return s;
}

std::size_t sink::keep_attributes() {
    if (fd_ < 0) return 0;
    // The names, NUL-separated; the list and each value are bounded by
    // the kernel's own limits (64 KiB).
    constexpr std::size_t k_max = 64 * 1024;
    std::vector<char> names(k_max);
    const ssize_t n = ::listxattr(target_.c_str(), names.data(), names.size());
    if (n <= 0) return 0;  // none, or the file system has none
    std::size_t missed = 0;
    std::vector<char> value(k_max);
    for (ssize_t at = 0; at < n;) {
        const char* name = names.data() + at;
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
        const ssize_t len = ::getxattr(target_.c_str(), name, value.data(), value.size());
        if (len < 0 || ::fsetxattr(fd_, name, value.data(), static_cast<std::size_t>(len), 0) != 0) ++missed;
    }
    return missed;
}

sink::~sink() { abandon(); }

bool sink::set_error(const char* what, int err) {
    if (!failed_) {
        failed_ = true;
        error_ = std::string(what) + " failed: " + errno_text(err);
        const auto at = error_.find("%s");
        if (at != std::string::npos) error_.replace(at, 2, shown_);
    }
    return false;
}

// True when the n bytes at p are all zero.
static bool all_zero(const uint8_t* p, std::size_t n) {
    if (n == 0 || p[0] != 0) return false;
    return std::memcmp(p, p + 1, n - 1) == 0;
}

// Writes n bytes at the end of the file.
bool sink::write_out(const uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t k = ::write(fd_, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return set_error("writing to %s", errno);
        }
        if (k == 0) return set_error("writing to %s", EIO);
        p += k;
        n -= static_cast<std::size_t>(k);
        written_ += static_cast<uint64_t>(k);
    }
    if (written_ - started_ >= k_writeback_step) start_writeback();
    return true;
}

// Starts writing the bytes written since the last call to the disk,
// without waiting for them, so that the disk works while the caller
// makes the next bytes and the sync at commit() has little left to do.
// Only a hint: a failure shows at the sync.
void sink::start_writeback() {
#if defined(__linux__)
    (void)::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                            SYNC_FILE_RANGE_WRITE);
#endif
    started_ = written_;
}

bool sink::flush() {
    // A whole block of nothing but zero bytes (digital silence) is left as
    // a hole, as sparse-aware copies do: it reads the same and takes no
    // space. Blocks count from the start of the file; the bytes between
    // holes go out in one write.
    const uint8_t* p = buf_.get();
    std::size_t left = len_;
    len_ = 0;
    const std::size_t lead = static_cast<std::size_t>((k_hole_block - written_ % k_hole_block) % k_hole_block);
    if (lead >= left) return write_out(p, left);
    std::size_t run = lead;  // bytes waiting to be written
    while (left - run >= k_hole_block) {
        if (all_zero(p + run, k_hole_block)) {
            if (!write_out(p, run) || !skip(k_hole_block)) return false;
            p += run + k_hole_block;
            left -= run + k_hole_block;
            run = 0;
        } else {
            run += k_hole_block;
        }
    }
    return write_out(p, left);
}

// The bytes from the end of what was written out up to the file's next
// multiple of k_buffer.
std::size_t sink::fill_limit() const { return k_buffer - static_cast<std::size_t>(written_ % k_buffer); }

// Once the buffer reaches the end of its piece, writes the piece out and
// keeps what lies past it (less than one area) for the next.
bool sink::settle() {
    const std::size_t limit = fill_limit();
    if (len_ < limit) return true;
    const std::size_t rest = len_ - limit;
    len_ = limit;
    if (!flush()) return false;
    std::memmove(buf_.get(), buf_.get() + limit, rest);
    len_ = rest;
    return true;
}

bool sink::write(const void* data, std::size_t n) {
    if (failed_ || fd_ < 0) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        if (!settle()) return false;
        const std::size_t take = std::min(n, fill_limit() - len_);
        std::memcpy(buf_.get() + len_, p, take);
        len_ += take;
        p += take;
        n -= take;
    }
    return settle();
}

// After settle() the buffer holds less than k_buffer bytes, so that an
// area of k_area fits within k_capacity.
uint8_t* sink::area(std::size_t n) {
    if (failed_ || fd_ < 0 || n > k_area) return nullptr;
    if (!settle()) return nullptr;
    return buf_.get() + len_;
}

bool sink::write_at(uint64_t offset, const void* data, std::size_t n) {
    if (failed_ || fd_ < 0) return false;
    if (!flush()) return false;
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            return set_error("writing to %s", errno);
        }
        if (k == 0) return set_error("writing to %s", EIO);
        p += k;
        n -= static_cast<std::size_t>(k);
        offset += static_cast<uint64_t>(k);
    }
    return true;
}

bool sink::read_at(uint64_t offset, void* data, std::size_t n) {
    if (failed_ || fd_ < 0) return false;
    if (!flush()) return false;
    auto* p = static_cast<uint8_t*>(data);
    while (n > 0) {
        const ssize_t k = ::pread(fd_, p, n, static_cast<off_t>(offset));
        if (k < 0) {
            if (errno == EINTR) continue;
            return set_error("reading back %s", errno);
        }
        if (k == 0) return false;
        p += k;
        n -= static_cast<std::size_t>(k);
        offset += static_cast<uint64_t>(k);
    }
    return true;
}

bool sink::skip(uint64_t n) {
    if (failed_ || fd_ < 0) return false;
    if (n == 0) return true;
    if (len_ != 0 && !flush()) return false;
    if (n > static_cast<uint64_t>(INT64_MAX) - written_) return set_error("writing to %s", EFBIG);
    const off_t to = static_cast<off_t>(written_ + n);
    if (::lseek(fd_, to, SEEK_SET) != to) return set_error("writing to %s", errno);
    written_ += n;
    skipped_ = true;
    return true;
}

bool sink::commit() {
    if (failed_ || fd_ < 0) {
        abandon();
        return false;
    }
    bool ok = flush();
    // A hole at the end has no bytes until the file's size covers it.
    if (ok && skipped_ && ::ftruncate(fd_, static_cast<off_t>(written_)) != 0) ok = set_error("writing to %s", errno);
    // A full disk may only show when the data reaches it.
    if (ok && ::fsync(fd_) != 0) ok = set_error("saving %s to the disk", errno);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) ok = set_error("closing %s", errno);
    if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = set_error("putting the new %s in place", errno);
    if (!ok) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    // Make the rename itself durable; the file is complete either way.
    const int dfd = ::open(dir_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

void sink::abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace nb
