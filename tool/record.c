/*
 * record.c - fetching one record of a file for the record modes
 */
#include <stdio.h>
#include <string.h>

#include "record.h"

/* Opens a file, fetches one record and closes the file again; a failed open or a missing record is
   reported on standard output and returned as 0. */
void report_open_failure(const char *path)
{
    printf("Error : Not able to open input file %s.\n", path);
    fflush(stdout);
    puts(nb_strerror(NULL));
}

int fetch_record(const char *path, int cmd, void *record, int size, const char *what, nb_info *info)
{
    memset(info, 0, sizeof *info);
    nb_handle file = nb_open(path, NB_MODE_READ, info);
    if (!file) {
        report_open_failure(path);
        return 0;
    }
    int found = nb_command(file, cmd, record, size);
    /* Closed before the result is tested, so both outcomes release the handle. */
    nb_close(file);
    if (!found) {
        printf("Error : File '%s' does not contain %s.\n\n", path, what);
        return 0;
    }
    return 1;
}
