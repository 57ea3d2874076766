/*
 * meta.c - nimbrel-meta: changes the text items and the broadcast extension
 * of a sound file, in place or in a new WAV copy
 */
#include <signal.h>

#include "meta_args.h"
#include "nbe.h"

int main(int argc, char *argv[])
{
    metadata_changes changes;
    const char *names[2];

    switch (meta_parse(argc, argv, &changes, names)) {
    case META_HELP:
        meta_usage(argc > 0 && argv[0] && argv[0][0] ? program_name(argv[0]) : "nimbrel-meta");
        return 0;
    case META_ERROR:
        return 1;
    default:
        break;
    }
    /* A file size limit (RLIMIT_FSIZE) would kill the process in the middle
     * of a write; ignored, the write fails instead, and the failure is
     * reported and the partial copy removed. */
    signal(SIGXFSZ, SIG_IGN);
    /* Returns only when every change is made; any failure ends the
     * process with status 1. */
    nbe_apply_metadata_changes(names, &changes);
    return 0;
}
