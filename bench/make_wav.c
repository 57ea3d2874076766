/*
 * make_wav - writes a large sound file of pseudo-random samples for the
 * benchmarks, quickly and without the library, and prints the offset of
 * its sample data.
 *
 *   make_wav PATH FRAMES CHANNELS BITS [float|ulaw|alaw] [junk]
 *
 * The container follows PATH's extension: .wav (the default), .aiff and
 * .caf (big-endian samples), .au (big-endian, or G.711), .w64. "junk"
 * puts a 2 KiB JUNK chunk before the samples of a WAV (a chunk set that
 * differs from the canonical 44-byte header).
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Turns the arguments into a sample layout, builds a container header in a zeroed buffer, then
   writes it and a stream of generated samples to PATH. The two byte writers store the low n bytes
   of a value, least or most significant first, so header fields do not depend on the host's byte
   order. Each container branch leaves its header length in n, which is both the number of bytes
   written ahead of the samples and the offset printed. The data size is worked out first because
   the header is never patched afterwards. */
static void le(unsigned char *p, uint64_t v, int n) { for (int i = 0; i < n; ++i) p[i] = (unsigned char)(v >> (8 * i)); }
static void be(unsigned char *p, uint64_t v, int n) { for (int i = 0; i < n; ++i) p[n - 1 - i] = (unsigned char)(v >> (8 * i)); }

static const char *ext(const char *path)
{
    const char *dot = strrchr(path, '.');
    return dot ? dot + 1 : "";
}

int main(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: make_wav PATH FRAMES CHANNELS BITS [float|ulaw|alaw] [junk]\n");
        return 2;
    }
    const char *path = argv[1];
    const unsigned long long frames = strtoull(argv[2], NULL, 10);
    const unsigned channels = (unsigned)atoi(argv[3]);
    const unsigned bits = (unsigned)atoi(argv[4]);
    const char *kind = argc > 5 ? argv[5] : "";
    /* The word is looked for in the sixth argument alone, so plain PCM needs a filler before it,
       as in "a.wav 1000 2 16 pcm junk"; a kind that matches nothing counts as PCM. */
    const int junk = argc > 6 && strcmp(argv[6], "junk") == 0;
    const int is_float = strcmp(kind, "float") == 0;
    const int law = strcmp(kind, "ulaw") == 0 ? 1 : strcmp(kind, "alaw") == 0 ? 2 : 0;
    const char *e = ext(path);
    const int aiff = strcmp(e, "aiff") == 0, caf = strcmp(e, "caf") == 0, au = strcmp(e, "au") == 0,
              w64 = strcmp(e, "w64") == 0;
    const int big = aiff || caf || au;
    const unsigned bytes = law ? 1 : bits / 8;
    /* The product starts from the 64-bit frame count, so it does not wrap at 4 GiB: 2000000000
       stereo 16-bit frames give 8000000000 bytes. */
    const unsigned long long data = frames * channels * bytes;
    const unsigned rate = 48000;
    unsigned char h[4096];
    size_t n = 0;
    memset(h, 0, sizeof h);
    if (aiff) {
        /* The FORM size covers its type (4), the COMM chunk (8 + 18), the SSND header with its
           offset and block size (8 + 8) and the samples. Those last two fields keep their zeros
           from the memset. */
        memcpy(h, "FORM", 4); be(h + 4, 4 + 26 + 16 + data, 4); memcpy(h + 8, "AIFF", 4);
        memcpy(h + 12, "COMM", 4); be(h + 16, 18, 4); be(h + 20, channels, 2); be(h + 22, frames, 4);
        be(h + 26, bits, 2);
        /* 48000 as an 80-bit extended: exponent 16383 + 15, mantissa 48000 << 48 */
        be(h + 28, 16383 + 15, 2); be(h + 30, (uint64_t)rate << 48, 8);
        memcpy(h + 38, "SSND", 4); be(h + 42, 8 + data, 4);
        n = 54;
    } else if (caf) {
        memcpy(h, "caff", 4); be(h + 4, 1, 2);
        memcpy(h + 8, "desc", 4); be(h + 12, 32, 8);
        /* CAF stores the rate as a big-endian double, so its bits go through an integer that be
           can shift. */
        double r = rate; uint64_t rb; memcpy(&rb, &r, 8); be(h + 20, rb, 8);
        memcpy(h + 28, "lpcm", 4); be(h + 32, is_float ? 1 : 0, 4);
        be(h + 36, channels * bytes, 4); be(h + 40, 1, 4); be(h + 44, channels, 4); be(h + 48, bits, 4);
        /* The data chunk's size includes the 4-byte edit count in front of the samples. */
        memcpy(h + 52, "data", 4); be(h + 56, 4 + data, 8); be(h + 64, 0, 4);
        n = 68;
    } else if (au) {
        memcpy(h, ".snd", 4); be(h + 4, 24, 4); be(h + 8, data, 4);
        be(h + 12, law == 1 ? 1 : law == 2 ? 27 : is_float ? 6 : bits == 8 ? 2 : bits == 16 ? 3 : bits == 24 ? 4 : 5, 4);
        be(h + 16, rate, 4); be(h + 20, channels, 4);
        n = 24;
    } else if (w64) {
        static const unsigned char riff[16] = {'r','i','f','f',0x2E,0x91,0xCF,0x11,0xA5,0xD6,0x28,0xDB,0x04,0xC1,0x00,0x00};
        static const unsigned char wave[16] = {'w','a','v','e',0xF3,0xAC,0xD3,0x11,0x8C,0xD1,0x00,0xC0,0x4F,0x8E,0xDB,0x8A};
        static const unsigned char fmt[16] = {'f','m','t',' ',0xF3,0xAC,0xD3,0x11,0x8C,0xD1,0x00,0xC0,0x4F,0x8E,0xDB,0x8A};
        static const unsigned char dat[16] = {'d','a','t','a',0xF3,0xAC,0xD3,0x11,0x8C,0xD1,0x00,0xC0,0x4F,0x8E,0xDB,0x8A};
        /* Wave64 sizes include the chunk's own 24 bytes of GUID and length, unlike RIFF, so the
           16-byte fmt body is stored as 40 and the whole file as 104 + data. */
        memcpy(h, riff, 16); le(h + 16, 40 + 40 + 24 + data, 8); memcpy(h + 24, wave, 16);
        memcpy(h + 40, fmt, 16); le(h + 56, 24 + 16, 8);
        le(h + 64, is_float ? 3 : 1, 2); le(h + 66, channels, 2); le(h + 68, rate, 4);
        le(h + 72, rate * channels * bytes, 4); le(h + 76, channels * bytes, 2); le(h + 78, bits, 2);
        memcpy(h + 80, dat, 16); le(h + 96, 24 + data, 8);
        n = 104;
    } else {
        const size_t extra = junk ? 8 + 2048 : 0;
        /* RIFF sizes are 32-bit fields. The test comes before fopen, so a refused request leaves
           an existing file at PATH untouched. */
        if (36 + extra + data > 0xFFFFFFF0ull) {
            fprintf(stderr, "make_wav: too large for RIFF\n");
            return 2;
        }
        memcpy(h, "RIFF", 4); le(h + 4, 36 + extra + data, 4); memcpy(h + 8, "WAVEfmt ", 8);
        le(h + 16, 16, 4); le(h + 20, law == 1 ? 7 : law == 2 ? 6 : is_float ? 3 : 1, 2); le(h + 22, channels, 2);
        le(h + 24, rate, 4); le(h + 28, rate * channels * bytes, 4); le(h + 32, channels * bytes, 2);
        le(h + 34, law ? 8 : bits, 2);
        n = 36;
        if (junk) { memcpy(h + n, "JUNK", 4); le(h + n + 4, 2048, 4); n += 8 + 2048; }
        memcpy(h + n, "data", 4); le(h + n + 4, data, 4);
        n += 8;
    }
    FILE *f = fopen(path, "wb");
    if (!f) { perror(path); return 1; }
    fwrite(h, 1, n, f);
    static unsigned char buf[1 << 20];
    uint32_t x = 12345;
    unsigned long long left = data;
    const unsigned frame = bytes * channels;
    while (left > 0) {
        /* Full blocks are cut to whole frames so that no sample is split between two writes: with
           6-byte frames, 1048576 % 6 is 4 and the block is 1048572 bytes. The last block takes
           whatever is left. */
        size_t k = left < sizeof buf ? (size_t)left : sizeof buf - sizeof buf % frame;
        for (size_t i = 0; i + bytes <= k; i += bytes) {
            /* The fixed seed and the wrap at 32 bits make the samples the same on every run. */
            x = x * 1664525u + 1013904223u;
            if (is_float && bits == 32) {
                float v = (float)((int32_t)x / 4294967296.0);
                uint32_t u; memcpy(&u, &v, 4);
                if (big) be(buf + i, u, 4); else le(buf + i, u, 4);
            } else if (is_float) {
                double v = (int32_t)x / 4294967296.0;
                uint64_t u; memcpy(&u, &v, 8);
                if (big) be(buf + i, u, 8); else le(buf + i, u, 8);
            } else {
                uint32_t v = x >> 1; /* keep below full scale */
                memcpy(buf + i, &v, bytes);
            }
        }
        fwrite(buf, 1, k, f);
        left -= k;
    }
    printf("%zu\n", n);
    return fclose(f) != 0;
}
