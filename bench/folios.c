/*
 * folios - how the page cache holds each file named: the share of its
 * pages that lie in folios of 2 MiB or more, and in single pages. A mapped
 * scan of a file held in single pages costs about twice what it costs over
 * large folios, where a copy out of the cache costs about the same, so the
 * peak rows of bench/run.sh depend on it.
 *
 *   folios FILE...
 *
 * Reads /proc/self/pagemap and /proc/kpageflags, which give page frame
 * numbers only to root; prints "unknown" otherwise. Each file is mapped
 * and one byte of each page read, which brings in any page not cached.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define KPF_COMPOUND_TAIL 16

static int fold(long run, long *large, long *single)
{
    if (run >= 512) *large += run;
    if (run == 1) ++*single;
    return 0;
}

int main(int argc, char **argv)
{
    const int pm = open("/proc/self/pagemap", O_RDONLY);
    const int kf = open("/proc/kpageflags", O_RDONLY);
    for (int a = 1; a < argc; ++a) {
        const int fd = open(argv[a], O_RDONLY);
        struct stat sb;
        if (fd < 0 || fstat(fd, &sb) != 0 || sb.st_size == 0) {
            printf("%s: cannot be read\n", argv[a]);
            continue;
        }
        const size_t pages = ((size_t)sb.st_size + 4095) / 4096;
        const volatile uint8_t *p = mmap(NULL, (size_t)sb.st_size, PROT_READ, MAP_SHARED, fd, 0);
        long large = 0, single = 0, run = 0, known = 0;
        for (size_t i = 0; p != MAP_FAILED && pm >= 0 && kf >= 0 && i < pages; ++i) {
            (void)p[i * 4096];
            uint64_t e = 0, fl = 0;
            if (pread(pm, &e, 8, (off_t)(((uintptr_t)p / 4096 + i) * 8)) != 8) break;
            const uint64_t pfn = e & ((1ull << 55) - 1);
            if (!(e >> 63) || pfn == 0 || pread(kf, &fl, 8, (off_t)(pfn * 8)) != 8) continue;
            ++known;
            if ((fl >> KPF_COMPOUND_TAIL) & 1) {
                ++run;
            } else {
                fold(run, &large, &single);
                run = 1;
            }
        }
        fold(run, &large, &single);
        if (known == 0)
            printf("%s: unknown (page frames are shown to root only)\n", argv[a]);
        else
            printf("%s: %.0f%% of %zu pages in folios of 2 MiB or more, %.0f%% in single pages\n", argv[a],
                   100.0 * (double)large / (double)pages, pages, 100.0 * (double)single / (double)pages);
        if (p != MAP_FAILED) munmap((void *)p, (size_t)sb.st_size);
        close(fd);
    }
    return 0;
}
