#include "source.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace nb {

namespace {
constexpr std::size_t k_cache_block = 64 * 1024;
constexpr std::size_t k_window = 4 * 1024 * 1024;
}  // namespace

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
    if (::fstat(fd, &sb) != 0) {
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
    if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    std::unique_ptr<source> s(new source);
    s->fd_ = fd;
    if (S_ISREG(sb.st_mode)) {
        s->size_ = static_cast<uint64_t>(sb.st_size);
        s->can_map_ = true;
    } else {
        off_t end = ::lseek(fd, 0, SEEK_END);
        s->size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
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

source::~source() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
}

void source::unmap() {
    if (map_ != nullptr) {
        ::munmap(map_, map_len_);
        map_ = nullptr;
        map_len_ = 0;
    }
}

static std::size_t pread_all(int fd, uint8_t* dst, std::size_t n, uint64_t offset, bool& failed) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::pread(fd, dst + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (r == 0) break;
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
    if (n >= k_cache_block) return pread_all(fd_, out, n, offset, failed_);
    std::size_t done = 0;
    while (done < n) {
        uint64_t at = offset + done;
        if (at < cache_offset_ || at >= cache_offset_ + cache_len_) {
            if (cache_.empty()) cache_.resize(k_cache_block);
            uint64_t block = at - at % k_cache_block;
            cache_offset_ = block;
            cache_len_ = pread_all(fd_, cache_.data(), k_cache_block, block, failed_);
            if (at >= cache_offset_ + cache_len_) break;
        }
        std::size_t in = static_cast<std::size_t>(at - cache_offset_);
        std::size_t take = cache_len_ - in;
        if (take > n - done) take = n - done;
        std::memcpy(out + done, cache_.data() + in, take);
        done += take;
    }
    return done;
}

const uint8_t* source::view(uint64_t offset, std::size_t want, std::size_t& got) {
    got = 0;
    if (offset >= size_ || want == 0) return nullptr;
    if (want > size_ - offset) want = static_cast<std::size_t>(size_ - offset);
    if (memory_ != nullptr) {
        got = want;
        return memory_ + offset;
    }
    // The current window serves only a request it holds whole, so that a
    // frame never straddles two views.
    if (map_ != nullptr && offset >= map_offset_ && offset - map_offset_ <= map_len_ &&
        want <= map_len_ - (offset - map_offset_)) {
        got = want;
        return static_cast<const uint8_t*>(map_) + (offset - map_offset_);
    }
    if (can_map_) {
        unmap();
        static const long page = ::sysconf(_SC_PAGESIZE);
        uint64_t start = offset - offset % static_cast<uint64_t>(page);
        std::size_t lead = static_cast<std::size_t>(offset - start);
        std::size_t len = want + lead < k_window ? k_window : want + lead;
        if (len > size_ - start) len = static_cast<std::size_t>(size_ - start);
        void* p = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd_, static_cast<off_t>(start));
        if (p != MAP_FAILED) {
            ::madvise(p, len, MADV_SEQUENTIAL);
            ::madvise(p, len, MADV_WILLNEED);
            map_ = p;
            map_len_ = len;
            map_offset_ = start;
            got = len - lead < want ? len - lead : want;
            return static_cast<const uint8_t*>(p) + lead;
        }
        can_map_ = false;  // read into a buffer from now on
    }
    if (want > k_window) want = k_window;
    view_buf_.resize(want);
    got = pread_all(fd_, view_buf_.data(), want, offset, failed_);
    return got ? view_buf_.data() : nullptr;
}

}  // namespace nb
