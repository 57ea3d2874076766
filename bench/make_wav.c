/*
 * make_wav - writes a large PCM or float WAV of pseudo-random samples for
 * the benchmarks, quickly and without the library.
 *
 *   make_wav PATH FRAMES CHANNELS BITS [float]
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void put16(unsigned char *p, unsigned v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
static void put32(unsigned char *p, uint32_t v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: make_wav PATH FRAMES CHANNELS BITS [float]\n");
        return 2;
    }
    const char *path = argv[1];
    const unsigned long long frames = strtoull(argv[2], NULL, 10);
    const unsigned channels = (unsigned)atoi(argv[3]);
    const unsigned bits = (unsigned)atoi(argv[4]);
    const int is_float = argc > 5 && strcmp(argv[5], "float") == 0;
    const unsigned bytes = bits / 8;
    const unsigned long long data = frames * channels * bytes;
    if (data > 0xFFFFFFF0ull) {
        fprintf(stderr, "make_wav: too large for RIFF\n");
        return 2;
    }
    unsigned char h[44];
    memcpy(h, "RIFF", 4);
    put32(h + 4, (uint32_t)(36 + data));
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, is_float ? 3 : 1);
    put16(h + 22, channels);
    put32(h + 24, 48000);
    put32(h + 28, 48000 * channels * bytes);
    put16(h + 32, channels * bytes);
    put16(h + 34, bits);
    memcpy(h + 36, "data", 4);
    put32(h + 40, (uint32_t)data);
    FILE *f = fopen(path, "wb");
    if (!f) { perror(path); return 1; }
    fwrite(h, 1, 44, f);
    static unsigned char buf[1 << 20];
    uint32_t x = 12345;
    unsigned long long left = data;
    while (left > 0) {
        size_t n = left < sizeof buf ? (size_t)left : sizeof buf;
        n -= n % (bytes * channels) ? n % (bytes * channels) : 0;
        if (n == 0) n = (size_t)left;
        for (size_t i = 0; i + bytes <= n; i += bytes) {
            x = x * 1664525u + 1013904223u;
            if (is_float && bits == 32) {
                float v = (float)((int32_t)x / 4294967296.0);
                memcpy(buf + i, &v, 4);
            } else {
                uint32_t v = x >> 1;  /* keep below full scale */
                memcpy(buf + i, &v, bytes);
            }
        }
        fwrite(buf, 1, n, f);
        left -= n;
    }
    return fclose(f) != 0;
}
