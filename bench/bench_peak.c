/* Opens a sound file, works out its peak and closes it: the whole read
 * path of the library, for timing against the codecs' own tools. */
#include <stdio.h>

#include "nimbrel.h"

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [--log]\n", argv[0]);
        return 2;
    }
    nb_info info = {0};
    nb_handle h = nb_open(argv[1], NB_MODE_READ, &info);
    if (h == NULL) {
        fprintf(stderr, "%s: %s\n", argv[1], nb_strerror(NULL));
        return 1;
    }
    if (argc > 2) {
        static char log[65536];
        nb_command(h, NB_CMD_GET_LOG_TEXT, log, sizeof log);
        fputs(log, stdout);
    }
    double peak = 0;
    nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak);
    printf("frames %lld, rate %d, channels %d, format 0x%08X, peak %g\n", (long long)info.frames, info.samplerate,
           info.channels, (unsigned)info.format, peak);
    nb_close(h);
    return 0;
}
