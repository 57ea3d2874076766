/*
 * meta.c - nimbrel-meta: changes the text items and the broadcast extension
 * of a sound file, in place or in a new WAV copy that keeps all its metadata
 */
#include <signal.h>
#include <stdio.h>

#include "meta_args.h"
#include "nbe.h"

int main(int argc, char *argv[])
{
    meta_request request;
    const char *name = argc > 0 && argv[0] && argv[0][0] ? program_name(argv[0]) : "nimbrel-meta";

    switch (meta_parse(argc, argv, &request)) {
    case META_HELP:
        meta_usage(name);
        return 0;
    case META_VERSION:
        printf("%s %s, %s\n", name, NIMBREL_VERSION, nb_version_string());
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
     * process with status 1 and leaves the files as they were. */
    nbe_edit_metadata(request.names, &request.changes, &request.edit);
    return 0;
}
