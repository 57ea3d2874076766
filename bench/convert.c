/* Copies the samples of one sound file into a new one of another format
 * through the library, as integers, 4096 frames at a time:
 *
 *   bench_convert IN OUT FORMAT [LEVEL]
 *
 * FORMAT is a format code (0x170002 for 16-bit FLAC); LEVEL, for FLAC, a
 * compression level from 0 to 8. Timed by bench/write.sh. */
#include <stdio.h>
#include <stdlib.h>

#include "nimbrel.h"

int main(int argc, char **argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s IN OUT FORMAT [LEVEL]\n", argv[0]);
        return 2;
    }
    nb_info in_info = {0};
    nb_handle in = nb_open(argv[1], NB_MODE_READ, &in_info);
    if (in == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], nb_strerror(NULL));
        return 1;
    }
    nb_info out_info = {0};
    out_info.format = (int32_t)strtol(argv[3], NULL, 0);
    out_info.channels = in_info.channels;
    out_info.samplerate = in_info.samplerate;
    nb_handle out = nb_open(argv[2], NB_MODE_WRITE, &out_info);
    if (out == NULL) {
        fprintf(stderr, "%s: %s\n", argv[2], nb_strerror(NULL));
        return 1;
    }
    if (argc > 4) {
        double level = atof(argv[4]) / 8.0;
        nb_command(out, NB_CMD_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    static int32_t buf[4096 * 8];
    const int64_t chunk = 4096 * 8 / in_info.channels;
    int64_t n;
    while ((n = nb_readf_int(in, buf, chunk)) > 0)
        if (nb_writef_int(out, buf, n) != n) break;
    nb_close(in);
    if (nb_close(out) != 0) {
        fprintf(stderr, "%s: %s\n", argv[2], nb_strerror(NULL));
        return 1;
    }
    return 0;
}
