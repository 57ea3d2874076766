/*
 * record.h - what the record modes share: fetching one record of a file,
 * and the message for a file that cannot be opened
 */
#ifndef NIMBREL_TOOL_RECORD_H
#define NIMBREL_TOOL_RECORD_H

#include "nimbrel.h"

/* Fixed-width text: at most the field's width, up to its first NUL. */
#define FIELD(record, name) (int)sizeof (record).name, (record).name

/* Our own message goes out before the library is asked why, so the two
 * appear in that order even when the library prints something itself. */
void report_open_failure(const char *path);

/* Opens path read-only, issues the one get command cmd with record (size
 * bytes) and closes the file again before anything of the record is
 * printed. Returns 1 with the record filled and *info set; otherwise prints
 * why ("does not contain <what>" for a file without the record) and
 * returns 0. */
int fetch_record(const char *path, int cmd, void *record, int size, const char *what, nb_info *info);

#endif /* NIMBREL_TOOL_RECORD_H */
