/*
 * bench_inplace - the driver of bench/inplace.sh.
 *
 *   bench_inplace make PATH DATA_BYTES   writes a 16-bit mono WAV with a
 *                                        'bext' chunk and DATA_BYTES of samples
 *   bench_inplace change PATH            opens PATH for updating, changes the
 *                                        broadcast description (same size, so it
 *                                        fits in place) and closes it
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "nimbrel.h"

static void put32(unsigned char *p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i)); }

static int make(const char *path, unsigned long long data)
{
    enum { k_bext = 602 + 64 };
    unsigned char h[12 + 24 + 8 + k_bext + 8];
    memset(h, 0, sizeof h);
    memcpy(h, "RIFF", 4);
    put32(h + 4, (uint32_t)(sizeof h - 8 + data));
    memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    const unsigned char fmt[16] = {1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0};
    memcpy(h + 20, fmt, 16);
    memcpy(h + 36, "bext", 4);
    put32(h + 40, k_bext);
    memcpy(h + 44, "description A", 13);
    memset(h + 44 + 602, 'h', 64);
    memcpy(h + 44 + k_bext, "data", 4);
    put32(h + 48 + k_bext, (uint32_t)data);
    FILE *f = fopen(path, "wb");
    if (!f) return 1;
    fwrite(h, 1, sizeof h, f);
    static unsigned char block[1 << 20];
    for (size_t i = 0; i < sizeof block; ++i) block[i] = (unsigned char)(i * 2654435761u >> 13);
    while (data > 0) {
        size_t n = data < sizeof block ? (size_t)data : sizeof block;
        if (fwrite(block, 1, n, f) != n) return 1;
        data -= n;
    }
    return fclose(f) != 0;
}

static int change(const char *path)
{
    nb_info info;
    memset(&info, 0, sizeof info);
    nb_handle h = nb_open(path, NB_MODE_RDWR, &info);
    if (!h) {
        fprintf(stderr, "bench_inplace: %s\n", nb_strerror(NULL));
        return 1;
    }
    nb_broadcast b;
    memset(&b, 0, sizeof b);
    nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b);
    /* Alternates between two descriptions of one length, so that every
     * run writes. */
    b.description[12] = b.description[12] == 'A' ? 'B' : 'A';
    if (!nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b) || nb_close(h) != 0) {
        fprintf(stderr, "bench_inplace: %s\n", nb_strerror(NULL));
        return 1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "make") == 0) return make(argv[2], strtoull(argv[3], NULL, 10));
    if (argc == 3 && strcmp(argv[1], "change") == 0) return change(argv[2]);
    fprintf(stderr, "usage: bench_inplace make PATH DATA_BYTES | change PATH\n");
    return 2;
}
