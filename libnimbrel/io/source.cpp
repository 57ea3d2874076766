#include "source.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace nb {

namespace {
constexpr std::size_t k_cache_block = 64 * 1024;
constexpr std::size_t k_max_unit = 4 * 1024 * 1024;
// A view is read from this boundary below its offset (a cache line).
constexpr std::size_t k_line = 64;

std::atomic<std::size_t> g_small_file_limit{source::k_small_file};

// One spare view buffer per thread: a run over many files allocates it
// once. A buffer goes back to the slot when its source closes (if the slot
// is empty; otherwise it is freed).
thread_local std::unique_ptr<uint8_t[], source::buffer_free> t_spare;

// A view buffer for views of up to bytes: its lead (under a cache line)
// and the bytes, rounded up to whole lines. Null when out of memory.
uint8_t* new_buffer(std::size_t bytes) {
    const std::size_t size = (bytes + 2 * k_line - 1) / k_line * k_line;
    return static_cast<uint8_t*>(std::aligned_alloc(k_line, size));
}

// fstat. The C library's goes through fstatat with an empty path, which
// costs the kernel a name lookup on every open; where the kernel's own
// fstat fills the C library's struct stat as it is (x86-64), it is called
// directly.
int fstat_fd(int fd, struct stat* sb) {
#if defined(__linux__) && defined(__x86_64__) && defined(SYS_fstat)
    return static_cast<int>(::syscall(SYS_fstat, fd, sb));
#else
    return ::fstat(fd, sb);
#endif
}
}  // namespace

std::size_t source::set_small_file_limit(std::size_t bytes) {
    return g_small_file_limit.exchange(std::min(bytes, k_small_file));
}

void source::buffer_free::operator()(uint8_t* p) const { std::free(p); }

bool source::ensure_buffer(std::size_t bytes) {
    if (buf_ && buf_cap_ >= bytes) return true;
    if (bytes <= k_view) {
        if (t_spare)
            buf_ = std::move(t_spare);
        else
            buf_.reset(new_buffer(k_view));
        buf_cap_ = buf_ ? k_view : 0;
    } else {
        buf_.reset(new_buffer(bytes));
        buf_cap_ = buf_ ? bytes : 0;
    }
    view_len_ = 0;
    return buf_ != nullptr;
}

std::unique_ptr<source> source::open_file(const char* path, status& st, std::string& why) {
    if (path == nullptr || *path == '\0') {
        st = status::bad_argument;
        why = "No file name was given.";
        return nullptr;
    }
    // Without blocking: opening a FIFO would wait for a writer. The flag
    // is taken off again once the file is known to be one that can be read.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        int e = errno;
        st = e == ENOENT ? status::not_found : e == EACCES || e == EPERM ? status::permission_denied : status::io_error;
        why = st == status::io_error ? std::string("The file could not be opened: ") + std::strerror(e) + "."
                                     : status_text(st);
        return nullptr;
    }
    struct stat sb {};
    if (fstat_fd(fd, &sb) != 0) {
        int e = errno;
        ::close(fd);
        st = status::io_error;
        why = std::string("The file could not be examined: ") + std::strerror(e) + ".";
        return nullptr;
    }
    if (S_ISDIR(sb.st_mode)) {
        ::close(fd);
        st = status::is_directory;
        why = status_text(st);
        return nullptr;
    }
    if (!S_ISREG(sb.st_mode) && !S_ISBLK(sb.st_mode)) {
        ::close(fd);
        st = status::not_regular;
        why = status_text(st);
        return nullptr;
    }
    // (Regular files ignore the flag: it costs them no system calls.)
    if (!S_ISREG(sb.st_mode))
        if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::unique_ptr<source> s(new source);
    s->fd_ = fd;
    s->stat_size_ = static_cast<int64_t>(sb.st_size);
    s->stat_mtime_sec_ = static_cast<int64_t>(sb.st_mtim.tv_sec);
    s->stat_mtime_nsec_ = sb.st_mtim.tv_nsec;
    if (S_ISREG(sb.st_mode)) {
        s->size_ = sb.st_size > 0 ? static_cast<uint64_t>(sb.st_size) : 0;
    } else {
        off_t end = ::lseek(fd, 0, SEEK_END);
        s->size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
    // A small file is read whole, now: one system call instead of a few
    // per header field and view. A file that shrank since fstat is taken
    // as it is now.
    if (S_ISREG(sb.st_mode) && s->size_ > 0 && s->size_ <= g_small_file_limit.load(std::memory_order_relaxed) &&
        s->ensure_buffer(static_cast<std::size_t>(s->size_))) {
        const std::size_t got = s->pread_all(s->buf_.get(), static_cast<std::size_t>(s->size_), 0);
        if (s->failed_) {
            st = status::io_error;
            why = "The file could not be read.";
            return nullptr;
        }
        s->failed_ = s->shrank_ = false;
        s->size_ = got;
        s->memory_ = s->buf_.get();
    }
    st = status::ok;
    return s;
}

std::unique_ptr<source> source::from_memory(const uint8_t* data, std::size_t size) {
    std::unique_ptr<source> s(new source);
    s->memory_ = data;
    s->size_ = data ? size : 0;
    return s;
}

bool source::changed_since_open() const {
    if (fd_ < 0) return false;
    struct stat sb {};
    if (fstat_fd(fd_, &sb) != 0) return true;
    return static_cast<int64_t>(sb.st_size) != stat_size_ || static_cast<int64_t>(sb.st_mtim.tv_sec) != stat_mtime_sec_ ||
           sb.st_mtim.tv_nsec != stat_mtime_nsec_;
}

source::~source() {
    if (fd_ >= 0) ::close(fd_);
    if (buf_ && buf_cap_ == k_view && !t_spare) t_spare = std::move(buf_);
}

// Reads n bytes at offset, all of which lie before the size seen at open:
// a read that ends early means the file became shorter since.
std::size_t source::pread_all(uint8_t* dst, std::size_t n, uint64_t offset) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            break;
        }
        if (r == 0) {
            failed_ = shrank_ = true;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    return done;
}

std::size_t source::read_at(uint64_t offset, void* dst, std::size_t n) {
    if (offset >= size_ || n == 0) return 0;
    if (n > size_ - offset) n = static_cast<std::size_t>(size_ - offset);
    auto* out = static_cast<uint8_t*>(dst);
    if (memory_ != nullptr) {
        std::memcpy(out, memory_ + offset, n);
        return n;
    }
    if (n >= k_cache_block) return pread_all(out, n, offset);
    std::size_t done = 0;
    while (done < n) {
        uint64_t at = offset + done;
        if (at < cache_offset_ || at >= cache_offset_ + cache_len_) {
            if (!cache_) cache_.reset(new uint8_t[k_cache_block]);
            const uint64_t block = at - at % k_cache_block;
            const std::size_t len = static_cast<std::size_t>(std::min<uint64_t>(k_cache_block, size_ - block));
            cache_offset_ = block;
            cache_len_ = pread_all(cache_.get(), len, block);
            if (at >= cache_offset_ + cache_len_) break;
        }
        std::size_t in = static_cast<std::size_t>(at - cache_offset_);
        std::size_t take = std::min(cache_len_ - in, n - done);
        std::memcpy(out + done, cache_.get() + in, take);
        done += take;
    }
    return done;
}

const uint8_t* source::view(uint64_t offset, std::size_t want, std::size_t& got, std::size_t unit) {
    got = 0;
    if (offset >= size_ || want == 0) return nullptr;
    if (want > size_ - offset) want = static_cast<std::size_t>(size_ - offset);
    if (memory_ != nullptr) {
        got = want;
        return memory_ + offset;
    }
    const std::size_t cap = std::max(k_view, std::min(unit, k_max_unit));
    const std::size_t len = std::min(want, cap);
    // The bytes may be in the buffer already (a header walk going back).
    if (view_len_ != 0 && offset >= view_offset_ && offset - view_offset_ <= view_len_ &&
        len <= view_len_ - (offset - view_offset_)) {
        got = len;
        return buf_.get() + (offset - view_offset_);
    }
    if (!ensure_buffer(cap)) {
        failed_ = true;
        return nullptr;
    }
    const std::size_t lead = static_cast<std::size_t>(offset % k_line);
    view_offset_ = offset - lead;
    view_len_ = pread_all(buf_.get(), lead + len, view_offset_);
    if (view_len_ < lead + len) {
        view_len_ = 0;  // the file shrank or failed: nothing is served
        return nullptr;
    }
    got = len;
    return buf_.get() + lead;
}

}  // namespace nb
