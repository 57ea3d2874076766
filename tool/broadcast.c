/*
 * broadcast.c - the --broadcast mode: the broadcast extension of a WAV file
 */
#include <stdio.h>
#include <string.h>

#include "nimbrel.h"
#include "record.h"
#include "tool.h"

/* Prints the broadcast record of one file as labelled lines and returns 0, or returns 1 when
   fetch_record() reports failure. The same fetch passes back the nb_info whose sample rate turns
   the time reference into seconds. The record's version decides which later lines appear: the UMID
   from version 1, the loudness figures from version 2. */
int print_broadcast(const char *path)
{
    nb_info info;
    nb_broadcast bext;
    memset(&bext, 0, sizeof bext);
    if (!fetch_record(path, NB_CMD_GET_BROADCAST, &bext, (int)sizeof bext, "broadcast information", &info))
        return 1;

    printf("Description              : %.*s\n", FIELD(bext, description));
    printf("Originator               : %.*s\n", FIELD(bext, originator));
    printf("Origination ref          : %.*s\n", FIELD(bext, origination_ref));
    printf("Origination date         : %.*s\n", FIELD(bext, origination_date));
    printf("Origination time         : %.*s\n", FIELD(bext, origination_time));

    if (bext.time_ref_low == 0 && bext.time_ref_high == 0) {
        puts("Time ref                 : 0");
    } else {
        /* Widened before the shift so that the high half is kept: high 1 and low 0 make 4294967296
           samples, 89478.485333 seconds at 48000 Hz. */
        uint64_t time_ref = ((uint64_t)bext.time_ref_high << 32) | bext.time_ref_low;
        printf("Time ref                 : 0x%x%08x (%.6f seconds)\n",
               (unsigned)bext.time_ref_high, (unsigned)bext.time_ref_low,
               (double)time_ref / info.samplerate);
    }

    printf("BWF version              : %d\n", bext.bwf_version);
    if (bext.bwf_version > 0)
        printf("UMID                     : %.*s\n", FIELD(bext, umid));
    if (bext.bwf_version > 1) {
        /* The five loudness fields hold hundredths, so -2300 prints as -23.00. */
        printf("Loudness value           : %6.2f LUFS\n", bext.loudness_value / 100.0);
        printf("Loudness range           : %6.2f LU\n", bext.loudness_range / 100.0);
        printf("Max. true peak level     : %6.2f dBTP\n", bext.max_true_peak_level / 100.0);
        printf("Max. momentary loudness  : %6.2f LUFS\n", bext.max_momentary_loudness / 100.0);
        printf("Max. short term loudness : %6.2f LUFS\n", bext.max_short_term_loudness / 100.0);
    }

    /* Only the bytes the record says are in use; never past the field. */
    uint32_t history = bext.coding_history_size;
    /* Clamping also keeps the cast to int below from going negative, which printf would take as no
       limit at all. */
    if (history > sizeof bext.coding_history)
        history = sizeof bext.coding_history;
    printf("Coding history           : %.*s\n", (int)history, bext.coding_history);
    return 0;
}
