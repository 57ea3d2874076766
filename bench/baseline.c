/*
 * baseline - the least a summary of many files can cost: for each 16-bit
 * PCM WAV named, open it, read it whole in large blocks, find the largest
 * sample magnitude, close it, print one line. No header is parsed beyond
 * the canonical 44 bytes.
 *
 *   bench_baseline [-j N] PATH...
 *
 * A PATH that is a folder stands for the regular files in it (one level,
 * in the order the folder lists them), so that lists longer than a command
 * line can hold are timed too. With -j N the files are shared out among N
 * threads, each taking every N-th file, with no lock and nothing else in
 * common: what the kernel and the file system give to N readers at once.
 * Each thread prints its lines through a buffer of its own.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
static void minmax(const int16_t *p, size_t n, int *lo, int *hi)
{
    int16_t a = 0, b = 0;
    for (size_t j = 0; j < n; ++j) {
        a = p[j] < a ? p[j] : a;
        b = p[j] > b ? p[j] : b;
    }
    *lo = a;
    *hi = b;
}

static char **paths;
static size_t npaths, cap;
static int jobs = 1;

static void add(const char *p)
{
    if (npaths == cap) {
        cap = cap ? cap * 2 : 1024;
        paths = realloc(paths, cap * sizeof *paths);
        if (paths == NULL) {
            perror("bench_baseline");
            exit(1);
        }
    }
    paths[npaths++] = strdup(p);
}

static void add_folder(const char *dir)
{
    DIR *d = opendir(dir);
    if (d == NULL) {
        perror(dir);
        return;
    }
    struct dirent *de;
    char p[4096];
    while ((de = readdir(d)) != NULL) {
        if (de->d_type != DT_REG) continue;
        snprintf(p, sizeof p, "%s/%s", dir, de->d_name);
        add(p);
    }
    closedir(d);
}

static int own_table;

static void *run(void *arg)
{
    const size_t first = (size_t)(intptr_t)arg;
    if (own_table && unshare(CLONE_FILES) != 0) perror("unshare");
    const size_t block = 1 << 18;
    int16_t *buf = malloc(block * sizeof *buf);
    char out[1 << 16];
    size_t used = 0;
    for (size_t i = first; i < npaths; i += (size_t)jobs) {
        int fd = open(paths[i], O_RDONLY);
        if (fd < 0) {
            perror(paths[i]);
            continue;
        }
        int mx = 0, first_block = 1;
        ssize_t n;
        while ((n = read(fd, buf, block * sizeof *buf)) > 0) {
            size_t k = (size_t)n / 2, j = 0;
            if (first_block) {
                j = 22; /* the 44-byte header */
                first_block = 0;
            }
            int lo = 0, hi = 0;
            minmax(buf + j, k > j ? k - j : 0, &lo, &hi);
            if (hi > mx) mx = hi;
            if (-lo > mx) mx = -lo;
        }
        close(fd);
        if (used + strlen(paths[i]) + 16 > sizeof out) {
            fwrite(out, 1, used, stdout);
            used = 0;
        }
        used += (size_t)snprintf(out + used, sizeof out - used, "%s %d\n", paths[i], mx);
    }
    flockfile(stdout);
    fwrite(out, 1, used, stdout);
    funlockfile(stdout);
    free(buf);
    return NULL;
}

int main(int argc, char **argv)
{
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "-j") == 0) {
        jobs = atoi(argv[i + 1]);
        if (jobs < 1 || jobs > 1024) {
            fprintf(stderr, "bench_baseline: -j takes 1 to 1024\n");
            return 2;
        }
        i += 2;
    }
    if (i < argc && strcmp(argv[i], "--own-fd-table") == 0) {
        own_table = 1;
        ++i;
    }
    for (; i < argc; ++i) {
        struct stat st;
        if (stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode))
            add_folder(argv[i]);
        else
            add(argv[i]);
    }
    if (jobs == 1) {
        run((void *)(intptr_t)0);
        return 0;
    }
    pthread_t *t = calloc((size_t)jobs, sizeof *t);
    for (int k = 0; k < jobs; ++k) pthread_create(&t[k], NULL, run, (void *)(intptr_t)k);
    for (int k = 0; k < jobs; ++k) pthread_join(t[k], NULL);
    free(t);
    return 0;
}
