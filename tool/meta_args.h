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

/* Everything the command line asks for. The texts point into argv. */
typedef struct meta_request {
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
