/*
 * meta_args.h - the command line of nimbrel-meta
 */
#ifndef NIMBREL_META_ARGS_H
#define NIMBREL_META_ARGS_H

#include "nbe.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What meta_parse found. */
enum meta_parse_result {
    META_RUN = 0,     /* the request is filled in: apply it */
    META_HELP = 1,    /* --help or -h: print the usage text */
    META_ERROR = 2,   /* the command line is unusable; the error is printed */
    META_VERSION = 3  /* --version: print the versions */
};

/* What the run does besides changing a file (meta_request.mode). */
enum meta_mode {
    META_CHANGE = 0,      /* change a file, or copy it with changes */
    META_SHOW = 1,        /* --show / --json: print the records of every file */
    META_MD5_VERIFY = 2,  /* --md5-verify: check the stored checksum of every file */
    META_EXPORT_CSV = 3,  /* --export-csv: one CSV row per file */
    META_IMPORT_CSV = 4   /* --import-csv: apply the rows of a CSV file */
};

/* Everything the command line asks for. The texts point into argv. */
typedef struct meta_request {
    int mode;                  /* enum meta_mode */
    int json;                  /* --json: META_SHOW prints JSON */
    const char *csv;           /* the file of --import-csv */
    const char **files;        /* every file named, in order (file_count of them) */
    int file_count;
    record_changes records;    /* cart, cue points, MD5, loudness */
    const char **cues;         /* the texts of --cue, records.cue_count of them */
    metadata_changes changes;
    metadata_edit edit;        /* dry run, quiet, truncate, UMID, time reference */
    const char *names[2];      /* the input, and the output or null (in place) */
    unsigned char umid[64];    /* the bytes edit.umid points to */
} meta_request;

/* Reads the options and file names of argv into request. Errors are
 * printed on standard output, each as one "Error : " line and a hint
 * line. */
int meta_parse(int argc, char *argv[], meta_request *request);

/* Prints the usage text, naming the program as program. */
void meta_usage(const char *program);

#ifdef __cplusplus
}
#endif

#endif /* NIMBREL_META_ARGS_H */
