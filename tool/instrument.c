/*
 * instrument.c - the --instrument mode: gain, note and key ranges, loops
 */
#include <stdio.h>
#include <string.h>

#include "nimbrel.h"
#include "record.h"
#include "tool.h"

/* Prints the instrument record of one file: gain, base note, velocity and key ranges, then a row
   for each loop. print_instrument() gets the record through fetch_record() and names each loop's
   mode with loop_mode_name(). MAX_LOOPS is worked out from the array inside nb_instrument; sizeof
   does not evaluate the null pointer. */
#define MAX_LOOPS ((int)(sizeof ((nb_instrument *)0)->loops / sizeof(nb_loop)))

/* Each result is four characters wide, so the columns after it line up. */
const char *loop_mode_name(int32_t mode)
{
    switch (mode) {
    case NB_LOOP_NONE:
        return "none";
    case NB_LOOP_FORWARD:
        return "fwd ";
    case NB_LOOP_BACKWARD:
        return "back";
    case NB_LOOP_ALTERNATING:
        return "alt ";
    default:
        return "????";
    }
}

int print_instrument(const char *path)
{
    nb_info info;
    nb_instrument inst;
    memset(&inst, 0, sizeof inst);
    if (!fetch_record(path, NB_CMD_GET_INSTRUMENT, &inst, (int)sizeof inst, "instrument data", &info))
        return 1;

    printf("Instrument : %s\n\n", path);
    printf("  Gain        : %d\n", inst.gain);
    printf("  Base note   : %d\n", inst.base_note);
    printf("  Velocity    : %d - %d\n", inst.velocity_lo, inst.velocity_hi);
    printf("  Key         : %d - %d\n", inst.key_lo, inst.key_hi);
    printf("  Loop points : %d\n", inst.loop_count);

    /* The record has room for 16 loops; a larger count shows those. */
    int loops = inst.loop_count < MAX_LOOPS ? inst.loop_count : MAX_LOOPS;
    /* A count of 0 or below prints no rows, while a count of 20 shows as 20 above but gives 16
       rows. */
    for (int i = 0; i < loops; i++) {
        const nb_loop *loop = &inst.loops[i];
        printf("  %-2d    Mode : %s    Start : %6d   End : %6d   Count : %6d\n", i,
               loop_mode_name(loop->mode), loop->start, loop->end, loop->count);
    }
    printf("\n");
    return 0;
}
