/*
 * library_loop - what the library alone costs a scan of many small files:
 * for each regular file in the folders named (or each file named), open it
 * through the C interface, read every sample for the peak of each channel
 * (NB_CMD_READ_CHANNEL_PEAKS, as nimbrel-scan does), close it, print one
 * line with the largest. Beside
 * bench_baseline (no library) and nimbrel-scan (the library and a whole
 * record), it splits a scan's cost per file into the library's and the
 * scan's own.
 *
 *   bench_library_loop [--no-read] PATH...
 */
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "nimbrel.h"

static int read_samples = 1;

static void one(const char *path)
{
    static double peaks[1024];
    double top = 0;
    nb_info info;
    memset(&info, 0, sizeof info);
    nb_handle h = nb_open(path, NB_MODE_READ, &info);
    if (h == NULL) {
        printf("%s: %s\n", path, nb_strerror(NULL));
        return;
    }
    if (read_samples && info.channels > 0 && info.channels <= 1024) {
        nb_channel_peaks p;
        memset(&p, 0, sizeof p);
        p.peaks = peaks;
        p.channels = info.channels;
        nb_command(h, NB_CMD_READ_CHANNEL_PEAKS, &p, sizeof p);
        for (int c = 0; c < info.channels; ++c)
            top = peaks[c] > top ? peaks[c] : top;
    }
    printf("%s %d %lld %.6f\n", path, info.samplerate, (long long)info.frames, top);
    nb_close(h);
}

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--no-read") == 0) {
            read_samples = 0;
            continue;
        }
        struct stat st;
        if (stat(argv[i], &st) != 0 || !S_ISDIR(st.st_mode)) {
            one(argv[i]);
            continue;
        }
        DIR *d = opendir(argv[i]);
        struct dirent *de;
        char p[4096];
        while (d != NULL && (de = readdir(d)) != NULL) {
            if (de->d_type != DT_REG) continue;
            snprintf(p, sizeof p, "%s/%s", argv[i], de->d_name);
            one(p);
        }
        if (d != NULL) closedir(d);
    }
    return 0;
}
