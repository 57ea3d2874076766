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
    META_RUN = 0,   /* changes and names are filled in: apply them */
    META_HELP = 1,  /* --help or -h: print the usage text */
    META_ERROR = 2  /* the command line is unusable; the error is printed */
};

/* Reads the options and file names of argv into changes and names.
 * names[0] is the input file and names[1] the output file, or null to
 * change the input in place; the texts point into argv. Errors are printed
 * on standard output, each as one "Error : " line and a hint line. */
int meta_parse(int argc, char *argv[], metadata_changes *changes, const char *names[2]);

/* Prints the usage text, naming the program as program. */
void meta_usage(const char *program);

#ifdef __cplusplus
}
#endif

#endif /* NIMBREL_META_ARGS_H */
