/*
 * meta.c - nimbrel-meta: changes the text items and the broadcast extension
 * of a sound file, in place or in a new WAV copy that keeps all its metadata
 */
#include <signal.h>
#include <stdio.h>

#include "meta_args.h"
#include "nbe.h"

/* Nothing is asked for but the records of nbe_apply_record_changes. */
static int nothing_but_records(const meta_request *r)
{
    const metadata_changes *c = &r->changes;
    return !(c->string_1 || c->string_2 || c->string_4 || c->string_5 || c->string_6 || c->string_7 ||
             c->string_8 || c->broadcast_info);
}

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
    switch (request.mode) {
    case META_SHOW: {
        int i, failed = 0;
        for (i = 0; i < request.file_count; ++i)
            failed += nbe_show_metadata(request.files[i], request.json);
        return failed > 255 ? 255 : failed;
    }
    case META_MD5_VERIFY: {
        int i, failed = 0;
        for (i = 0; i < request.file_count; ++i)
            failed += nbe_verify_checksum(request.files[i]);
        return failed != 0;
    }
    case META_EXPORT_CSV: {
        const int failed = nbe_export_csv(request.file_count, request.files);
        return failed > 255 ? 255 : failed;
    }
    case META_IMPORT_CSV: {
        const int failed = nbe_import_csv(request.csv);
        return failed > 255 ? 255 : failed;
    }
    default:
        break;
    }
    /* The text items and the broadcast extension first (and the copy, when
     * there is one): this returns only when every change is made; any
     * failure ends the process with status 1 and leaves the files as they
     * were. An in-place change of the other records alone needs none of
     * it. */
    if (request.names[1] == NULL && nothing_but_records(&request)) {
        if (request.edit.dry_run) {
            printf("The cart, cue point, checksum and loudness changes are not made in a dry run.\n");
            return 0;
        }
        return nbe_apply_record_changes(request.names[0], &request.records);
    }
    /* The cart, cue points, checksum and loudness are changed on the same
     * open file as the rest, so that the one close stores all the changes
     * or none. */
    if (nbe_record_changes_wanted(&request.records))
        request.edit.records = &request.records;
    nbe_edit_metadata(request.names, &request.changes, &request.edit);
    if (request.edit.records != NULL && request.edit.dry_run)
        printf("The cart, cue point, checksum and loudness changes are not made in a dry run.\n");
    return 0;
}
