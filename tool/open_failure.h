/*
 * open_failure.h - the message of the record modes for a file that cannot
 * be opened
 */
#ifndef NIMBREL_TOOL_OPEN_FAILURE_H
#define NIMBREL_TOOL_OPEN_FAILURE_H

#include <stdio.h>

#include "nimbrel.h"

/* Our own message goes out before the library is asked why, so the two
 * appear in that order even when the library prints something itself. */
static inline void report_open_failure(const char *path)
{
    printf("Error : Not able to open input file %s.\n", path);
    fflush(stdout);
    puts(nb_strerror(NULL));
}

#endif /* NIMBREL_TOOL_OPEN_FAILURE_H */
