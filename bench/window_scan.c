/*
 * window_scan - the least a peak scan of one large file can cost: map it in
 * 8 MiB windows and find the largest and smallest sample, nothing else.
 *
 *   window_scan FORMAT OFFSET FILE
 *
 * FORMAT: s16le s16be s24le s24be s32le f32le f32be u8 (G.711 codes are
 * scanned as bytes). OFFSET: where the samples begin.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#define CLONES __attribute__((target_clones("avx2", "default")))

static int32_t lo = 0, hi = 0;
static uint32_t fmax_bits = 0;

CLONES static void s16(const uint8_t *p, size_t n, int swap)
{
    int16_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t u; memcpy(&u, p + 2 * i, 2);
        if (swap) u = (uint16_t)(u << 8 | u >> 8);
        int16_t v = (int16_t)u;
        a = v < a ? v : a; b = v > b ? v : b;
    }
    if (a < lo) lo = a;
    if (b > hi) hi = b;
}
CLONES static void s24(const uint8_t *p, size_t n, int swap)
{
    int32_t a = 0, b = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *q = p + 3 * i;
        int32_t v = swap ? (int32_t)((uint32_t)q[0] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[2] << 8)
                         : (int32_t)((uint32_t)q[2] << 24 | (uint32_t)q[1] << 16 | (uint32_t)q[0] << 8);
        a = v < a ? v : a; b = v > b ? v : b;
    }
    if (a < lo) lo = a;
    if (b > hi) hi = b;
}
CLONES static void s32(const uint8_t *p, size_t n, int swap, int is_float)
{
    int32_t a = 0, b = 0;
    uint32_t m = 0;
    for (size_t i = 0; i < n; ++i) {
        uint32_t u; memcpy(&u, p + 4 * i, 4);
        if (swap) u = __builtin_bswap32(u);
        if (is_float) { u &= 0x7FFFFFFFu; m = u > m ? u : m; }
        else { int32_t v = (int32_t)u; a = v < a ? v : a; b = v > b ? v : b; }
    }
    if (a < lo) lo = a;
    if (b > hi) hi = b;
    if (m > fmax_bits) fmax_bits = m;
}
CLONES static void u8(const uint8_t *p, size_t n)
{
    uint8_t a = 255, b = 0;
    for (size_t i = 0; i < n; ++i) { a = p[i] < a ? p[i] : a; b = p[i] > b ? p[i] : b; }
    if (a < lo) lo = a;
    if (b > hi) hi = b;
}

int main(int argc, char **argv)
{
    if (argc != 4) { fprintf(stderr, "usage: window_scan FORMAT OFFSET FILE\n"); return 2; }
    const char *fmt = argv[1];
    const uint64_t offset = strtoull(argv[2], NULL, 10);
    int fd = open(argv[3], O_RDONLY);
    struct stat sb;
    if (fd < 0 || fstat(fd, &sb) != 0) { perror(argv[3]); return 1; }
    const int swap = strstr(fmt, "be") != NULL;
    const size_t bytes = fmt[0] == 'u' ? 1 : strncmp(fmt + 1, "16", 2) == 0 ? 2 : strncmp(fmt + 1, "24", 2) == 0 ? 3 : 4;
    const size_t window = 8u << 20;
    const uint64_t size = (uint64_t)sb.st_size;
    uint64_t at = offset;
    while (at + bytes <= size) {
        const uint64_t start = at - at % window;
        const size_t len = (size_t)(size - start < window ? size - start : window);
        uint8_t *p = mmap(NULL, len, PROT_READ, MAP_PRIVATE, fd, (off_t)start);
        if (p == MAP_FAILED) { perror("mmap"); return 1; }
        /* Samples that straddle the window's end are left out: a limit,
         * not a reader. */
        const size_t n = (len - (size_t)(at - start)) / bytes;
        const uint8_t *q = p + (at - start);
        if (bytes == 2) s16(q, n, swap);
        else if (bytes == 3) s24(q, n, swap);
        else if (bytes == 1) u8(q, n);
        else s32(q, n, swap, fmt[0] == 'f');
        munmap(p, len);
        at = start + len;
        at += (offset - at % bytes + bytes) % bytes;  /* keep to the sample grid */
    }
    close(fd);
    printf("%d %d %u\n", (int)lo, (int)hi, fmax_bits);
    return 0;
}
