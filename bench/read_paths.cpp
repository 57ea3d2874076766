// read_paths: the ways a peak scan can take a large 16-bit file out of the
// page cache, timed in one process, each pass over the whole file, the
// passes of all the ways taken in turn so that all see the same machine:
//
//   bench_read_paths FILE OFFSET RUNS WAY...
//
// OFFSET is where the samples begin. Ways:
//   map           the file mapped in 8 MiB windows and scanned (the window
//                 scan's way; a file cut short while mapped kills it)
//   pread:K       pread into a K KiB buffer, each block scanned
//   copy:K        the same reads, no scan (the copy out of the cache alone)
//   usercopy:K    memcpy from a mapping of the whole file into a K KiB
//                 buffer, each block scanned (a copy without the kernel)
//   copy-hot:K    pread of the file's first K KiB again and again, as many
//                 bytes as the file holds: the kernel's copy from the
//                 processor's cache, without the memory's part
//   usercopy-hot:K  memcpy of the same, in user space
//   uring:K:N     io_uring reads of K KiB into N buffers in turn, each
//                 scanned when its read completes (the kernel serves reads
//                 of cached pages at submission)
//   uring-wq:K:N  the same with each read sent to the kernel's workers
//                 (IOSQE_ASYNC), so that the copy of the next block runs on
//                 another core while this one is scanned
//   library       nb_open, NB_CMD_CALC_SIGNAL_MAX, nb_close
// Scans use the library's own 16-bit kernel. Prints for each way the
// median, minimum and maximum wall time of its passes, the median CPU
// time of the thread, and the ratio of the medians to the first way.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#if defined(NIMBREL_HAVE_URING)
#include <liburing.h>
#endif

#include "codecs/peak_vectors.hpp"
#include "nimbrel.h"

namespace {

int16_t g_min = 0, g_max = 0;

void scan(const uint8_t* p, std::size_t bytes) {
    const std::size_t n = bytes / 2;
    std::size_t i = nb::peak_vectors::s16_min_max(p, n, false, g_min, g_max);
    for (; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, p + 2 * i, 2);
        g_min = std::min(g_min, v), g_max = std::max(g_max, v);
    }
}

double now(clockid_t c) {
    timespec t{};
    clock_gettime(c, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct way {
    std::string name, kind;
    std::size_t block = 0;  // bytes
    int buffers = 1;
    std::vector<double> wall, cpu;
};

// Reads [offset, size) with io_uring into w.buffers blocks in turn.
bool by_uring(int fd, uint64_t offset, uint64_t size, const way& w, uint8_t* buf, bool workers) {
#if defined(NIMBREL_HAVE_URING)
    io_uring ring{};
    if (io_uring_queue_init(static_cast<unsigned>(w.buffers) * 2, &ring, 0) < 0) return false;
    uint64_t next = offset;
    std::vector<int> got(static_cast<std::size_t>(w.buffers), -1);
    auto submit = [&](int b) {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring);
        io_uring_prep_read(sqe, fd, buf + static_cast<std::size_t>(b) * w.block, static_cast<unsigned>(w.block), next);
        sqe->user_data = static_cast<uint64_t>(b);
        if (workers) sqe->flags |= IOSQE_ASYNC;
        next += w.block;
    };
    int in_flight = 0;
    for (int b = 0; b < w.buffers && next < size; ++b, ++in_flight) submit(b);
    io_uring_submit(&ring);
    for (int want = 0; in_flight > 0; want = (want + 1) % w.buffers) {
        while (got[static_cast<std::size_t>(want)] < 0) {
            io_uring_cqe* cqe = nullptr;
            if (io_uring_wait_cqe(&ring, &cqe) < 0) return false;
            got[cqe->user_data] = cqe->res < 0 ? 0 : cqe->res;
            io_uring_cqe_seen(&ring, cqe);
        }
        scan(buf + static_cast<std::size_t>(want) * w.block, static_cast<std::size_t>(got[static_cast<std::size_t>(want)]));
        got[static_cast<std::size_t>(want)] = -1;
        --in_flight;
        if (next < size) {
            submit(want);
            ++in_flight;
            io_uring_submit(&ring);
        }
    }
    io_uring_queue_exit(&ring);
    return true;
#else
    (void)fd, (void)offset, (void)size, (void)w, (void)buf, (void)workers;
    return false;
#endif
}

bool pass(const char* path, uint64_t offset, way& w, uint8_t* buf, const uint8_t* whole) {
    g_min = g_max = 0;
    if (w.kind == "library") {
        nb_info info{};
        nb_handle h = nb_open(path, NB_MODE_READ, &info);
        double peak = 0;
        const bool ok = h != nullptr && nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak) == 1;
        nb_close(h);
        return ok;
    }
    const int fd = open(path, O_RDONLY);
    struct stat sb {};
    if (fd < 0 || fstat(fd, &sb) != 0) return false;
    const uint64_t size = static_cast<uint64_t>(sb.st_size);
    bool ok = true;
    if (w.kind == "map") {
        constexpr std::size_t k_window = 8u << 20;
        for (uint64_t at = offset - offset % k_window; at < size; at += k_window) {
            const std::size_t len = static_cast<std::size_t>(std::min<uint64_t>(k_window, size - at));
            void* p = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(at));
            if (p == MAP_FAILED) return close(fd), false;
            const std::size_t skip = at < offset ? static_cast<std::size_t>(offset - at) : 0;
            scan(static_cast<const uint8_t*>(p) + skip, len - skip);
            munmap(p, len);
        }
    } else if (w.kind == "pread" || w.kind == "copy") {
        for (uint64_t at = offset; at < size;) {
            const ssize_t got = pread(fd, buf, w.block, static_cast<off_t>(at));
            if (got <= 0) break;
            if (w.kind == "pread") scan(buf, static_cast<std::size_t>(got));
            at += static_cast<uint64_t>(got);
        }
    } else if (w.kind == "copy-hot") {
        for (uint64_t at = offset; at < size; at += w.block)
            if (pread(fd, buf, w.block, static_cast<off_t>(offset)) <= 0) break;
    } else if (w.kind == "usercopy-hot") {
        for (uint64_t at = offset; at < size; at += w.block) {
            std::memcpy(buf, whole + offset, static_cast<std::size_t>(std::min<uint64_t>(w.block, size - offset)));
            __asm__ volatile("" : : "r"(buf) : "memory");
        }
    } else if (w.kind == "usercopy") {
        for (uint64_t at = offset; at < size; at += w.block) {
            const std::size_t len = static_cast<std::size_t>(std::min<uint64_t>(w.block, size - at));
            std::memcpy(buf, whole + at, len);
            scan(buf, len);
        }
    } else {
        ok = by_uring(fd, offset, size, w, buf, w.kind == "uring-wq");
    }
    close(fd);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: bench_read_paths FILE OFFSET RUNS WAY...\n");
        return 2;
    }
    const char* path = argv[1];
    const uint64_t offset = std::strtoull(argv[2], nullptr, 10);
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<way> ways;
    std::size_t most = 0;
    for (int i = 4; i < argc; ++i) {
        way w;
        w.name = argv[i];
        const std::string a = argv[i];
        const std::size_t c1 = a.find(':'), c2 = c1 == std::string::npos ? c1 : a.find(':', c1 + 1);
        w.kind = a.substr(0, c1);
        if (c1 != std::string::npos) w.block = std::strtoull(a.c_str() + c1 + 1, nullptr, 10) * 1024;
        if (c2 != std::string::npos) w.buffers = std::max(1, std::atoi(a.c_str() + c2 + 1));
        const bool known = w.kind == "map" || w.kind == "library" ||
                           ((w.kind == "pread" || w.kind == "copy" || w.kind == "usercopy" || w.kind == "copy-hot" ||
                             w.kind == "usercopy-hot" || w.kind == "uring" || w.kind == "uring-wq") &&
                            w.block > 0);
        if (!known) {
            std::fprintf(stderr, "unknown way %s\n", argv[i]);
            return 2;
        }
#if !defined(NIMBREL_HAVE_URING)
        if (w.kind.rfind("uring", 0) == 0) {
            std::fprintf(stderr, "%s: built without liburing\n", argv[i]);
            return 2;
        }
#endif
        most = std::max(most, w.block * static_cast<std::size_t>(w.buffers));
        ways.push_back(w);
    }
    auto* buf = static_cast<uint8_t*>(std::aligned_alloc(4096, (most + 4095) / 4096 * 4096 + 4096));
    std::memset(buf, 0, most);
    const uint8_t* whole = nullptr;
    const int fd = open(path, O_RDONLY);
    struct stat sb {};
    if (fd >= 0 && fstat(fd, &sb) == 0 && sb.st_size > 0) {
        void* p = mmap(nullptr, static_cast<std::size_t>(sb.st_size), PROT_READ, MAP_SHARED, fd, 0);
        whole = p == MAP_FAILED ? nullptr : static_cast<const uint8_t*>(p);
    }
    for (int r = -1; r < runs; ++r)  // a first round to warm up
        for (way& w : ways) {
            const double t0 = now(CLOCK_MONOTONIC), c0 = now(CLOCK_THREAD_CPUTIME_ID);
            if ((w.kind.rfind("usercopy", 0) == 0 && whole == nullptr) || !pass(path, offset, w, buf, whole)) {
                std::fprintf(stderr, "%s: %s failed\n", path, w.name.c_str());
                return 1;
            }
            if (r >= 0) w.wall.push_back(now(CLOCK_MONOTONIC) - t0), w.cpu.push_back(now(CLOCK_THREAD_CPUTIME_ID) - c0);
        }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double first = median(ways[0].wall);
    std::printf("%-16s %9s %9s %9s %9s %7s\n", "way", "median ms", "min", "max", "cpu ms", "ratio");
    for (const way& w : ways)
        std::printf("%-16s %9.2f %9.2f %9.2f %9.2f %7.2f\n", w.name.c_str(), median(w.wall),
                    *std::min_element(w.wall.begin(), w.wall.end()), *std::max_element(w.wall.begin(), w.wall.end()),
                    median(w.cpu), median(w.wall) / first);
    return 0;
}
