/*
 * library_loop - what the library alone costs a scan of many small files:
 * for each regular file in the folders named (or each file named), open it
 * through the C interface, read every sample as left-justified integers for
 * the largest magnitude, close it, print one line. Beside
 * bench_baseline (no library) and nimbrel-scan (the library and a whole
 * record), it splits a scan's cost per file into the library's and the
 * scan's own.
 *
 *   bench_library_loop [--no-read] PATH...
 */
#include <dirent.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "nimbrel.h"

static int read_samples = 1;

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
static uint32_t largest(const int32_t *p, size_t n, uint32_t m)
{
    for (size_t i = 0; i < n; ++i) {
        const uint32_t v = p[i] < 0 ? 0u - (uint32_t)p[i] : (uint32_t)p[i];
        m = v > m ? v : m;
    }
    return m;
}

static void one(const char *path)
{
    static int32_t buf[8192];
    uint32_t top = 0;
    nb_info info;
    memset(&info, 0, sizeof info);
    nb_handle h = nb_open(path, NB_MODE_READ, &info);
    if (h == NULL) {
        printf("%s: %s\n", path, nb_strerror(NULL));
        return;
    }
    const int ch = info.channels > 0 && info.channels <= 64 ? info.channels : 1;
    if (read_samples) {
        int64_t n;
        while ((n = nb_readf_int(h, buf, (int64_t)(sizeof buf / sizeof buf[0]) / ch)) > 0)
            top = largest(buf, (size_t)(n * ch), top);
    }
    printf("%s %d %lld %u\n", path, info.samplerate, (long long)info.frames, top);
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
