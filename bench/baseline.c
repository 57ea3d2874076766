/*
 * baseline - the least a summary of many files can cost: for each 16-bit
 * PCM WAV named, open it, read it whole in large blocks, find the largest
 * sample magnitude, close it, print one line. No header is parsed beyond
 * the canonical 44 bytes.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
static void minmax(const int16_t *p, size_t n, int *lo, int *hi)
{
    int16_t a = 0, b = 0;
    for (size_t j = 0; j < n; ++j) {
        a = p[j] < a ? p[j] : a;
        b = p[j] > b ? p[j] : b;
    }
    *lo = a;
    *hi = b;
}

int main(int argc, char **argv)
{
    static int16_t buf[1 << 18];
    for (int i = 1; i < argc; ++i) {
        int fd = open(argv[i], O_RDONLY);
        if (fd < 0) {
            perror(argv[i]);
            continue;
        }
        int mx = 0, first = 1;
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            size_t k = (size_t)n / 2, j = 0;
            if (first) {
                j = 22; /* the 44-byte header */
                first = 0;
            }
            int lo = 0, hi = 0;
            minmax(buf + j, k - j, &lo, &hi);
            if (hi > mx) mx = hi;
            if (-lo > mx) mx = -lo;
        }
        close(fd);
        printf("%s %d\n", argv[i], mx);
    }
    return 0;
}
