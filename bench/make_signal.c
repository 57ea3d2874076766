/* Writes a 16-bit stereo WAV of SECONDS seconds at 44100 Hz: two sines
 * with some noise, so that the codecs have something to work on. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* Writes the 44-byte header first, its sizes worked out from SECONDS, then makes and writes the
   samples in blocks of up to 4096 frames. put32 and put16 send the low byte first, as WAV header
   fields require. */
static void put32(FILE *f, uint32_t v) { for (int i = 0; i < 4; ++i) fputc((int)(v >> (8 * i)) & 0xFF, f); }
static void put16(FILE *f, uint16_t v) { fputc(v & 0xFF, f); fputc(v >> 8, f); }

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s SECONDS OUT.wav\n", argv[0]);
        return 2;
    }
    const uint32_t rate = 44100, frames = (uint32_t)atoi(argv[1]) * rate;
    FILE *f = fopen(argv[2], "wb");
    if (f == NULL) return 1;
    /* Two channels of two bytes: 60 seconds make 2,646,000 frames and 10,584,000 bytes. */
    const uint32_t bytes = frames * 4;
    fwrite("RIFF", 1, 4, f); put32(f, 36 + bytes); fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16); put16(f, 1); put16(f, 2); put32(f, rate); put32(f, rate * 4); put16(f, 4); put16(f, 16);
    fwrite("data", 1, 4, f); put32(f, bytes);
    static int16_t buf[2 * 4096];
    uint32_t r = 12345;
    for (uint32_t i = 0; i < frames;) {
        uint32_t n = 0;
        for (; n < 4096 && i < frames; ++n, ++i) {
            for (int c = 0; c < 2; ++c) {
                r = r * 1664525u + 1013904223u;
                /* The noise is 12 bits centred on zero, -2048 to 2047, so the sum stays within
                   12000 + 6000 + 2048 = 20048 and fits 16 bits. */
                double v = 12000 * sin(0.0313 * i + c) + 6000 * sin(0.00171 * i * (c + 1)) + (double)(r >> 20) - 2048;
                buf[2 * n + c] = (int16_t)v;
            }
        }
        fwrite(buf, 4, n, f);
    }
    return fclose(f) != 0;
}
