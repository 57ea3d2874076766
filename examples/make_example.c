/*
 * make_example - writes a small Broadcast Wave file to show what
 * nimbrel-info reports: two seconds of a 440 Hz tone at -6 dBFS, stereo,
 * 48 kHz, 24-bit, with a 'bext' chunk and LIST/INFO text items.
 *
 * The bytes are assembled here field by field, so the example does not
 * depend on the library it demonstrates.
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { RATE = 48000, CHANNELS = 2, SECONDS = 2, BYTES = 3 };

static void put16(FILE *f, unsigned v) { fputc(v & 0xFF, f); fputc((v >> 8) & 0xFF, f); }
static void put32(FILE *f, uint32_t v) { put16(f, v & 0xFFFF); put16(f, v >> 16); }
static void put_text(FILE *f, const char *s, size_t width)
{
    size_t n = strlen(s);
    for (size_t i = 0; i < width; ++i) fputc(i < n ? s[i] : 0, f);
}

int main(int argc, char **argv)
{
    const char *path = argc > 1 ? argv[1] : "example.wav";
    FILE *f = fopen(path, "wb");
    if (f == NULL) {
        perror(path);
        return 1;
    }
    const uint32_t frames = RATE * SECONDS;
    const uint32_t data_bytes = frames * CHANNELS * BYTES;
    const char history[] = "A=PCM,F=48000,W=24,M=stereo,T=make_example\r\n";
    const uint32_t bext_bytes = 602 + sizeof history - 1;  /* even: 602 + 44 */
    const char title[] = "Example tone";                   /* 13 bytes with NUL: padded */
    const uint32_t list_bytes = 4 + 8 + 14;

    fwrite("RIFF", 1, 4, f);
    put32(f, 4 + (8 + 16) + (8 + bext_bytes) + (8 + list_bytes) + (8 + data_bytes));
    fwrite("WAVE", 1, 4, f);

    fwrite("fmt ", 1, 4, f);
    put32(f, 16);
    put16(f, 1);
    put16(f, CHANNELS);
    put32(f, RATE);
    put32(f, RATE * CHANNELS * BYTES);
    put16(f, CHANNELS * BYTES);
    put16(f, 8 * BYTES);

    fwrite("bext", 1, 4, f);
    put32(f, bext_bytes);
    put_text(f, "Two seconds of 440 Hz at -6 dBFS", 256);
    put_text(f, "nimbrel", 32);
    put_text(f, "EXAMPLE-0001", 32);
    put_text(f, "2026-01-01", 10);
    put_text(f, "12:00:00", 8);
    put32(f, RATE * 3600);  /* time reference: one hour after midnight */
    put32(f, 0);
    put16(f, 1);            /* version */
    put_text(f, "", 64);    /* UMID */
    put_text(f, "", 10);    /* loudness fields (version 2) */
    put_text(f, "", 180);
    fwrite(history, 1, sizeof history - 1, f);

    fwrite("LIST", 1, 4, f);
    put32(f, list_bytes);
    fwrite("INFO", 1, 4, f);
    fwrite("INAM", 1, 4, f);
    put32(f, sizeof title);
    fwrite(title, 1, sizeof title, f);
    fputc(0, f);            /* pad byte of the odd-sized item */

    fwrite("data", 1, 4, f);
    put32(f, data_bytes);
    const double pi = 3.14159265358979323846;
    for (uint32_t i = 0; i < frames; ++i) {
        int32_t s = (int32_t)lrint(4194304.0 * sin(2.0 * pi * 440.0 * i / RATE));
        for (int c = 0; c < CHANNELS; ++c) {
            fputc(s & 0xFF, f);
            fputc((s >> 8) & 0xFF, f);
            fputc((s >> 16) & 0xFF, f);
        }
    }
    if (fclose(f) != 0) {
        perror(path);
        return 1;
    }
    return 0;
}
