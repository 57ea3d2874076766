/*
 * cart.c - the --cart mode: the cart chunk of a WAV file
 */
#include <stdio.h>
#include <string.h>

#include "nimbrel.h"
#include "record.h"
#include "tool.h"

/* Prints the cart record of one file: the text fields, the level reference, the post timers in use
   and the tag text. The record is zeroed and then filled through fetch_record(); if that fails,
   nothing more is printed here and the result is 1. The tag text comes last and is bounded by its
   own stored size. */
int print_cart(const char *path)
{
    nb_cart cart;
    memset(&cart, 0, sizeof cart);
    nb_info info;
    if (!fetch_record(path, NB_CMD_GET_CART, &cart, (int)sizeof cart, "cart information", &info))
        return 1;

    printf("Version        : %.*s\n", FIELD(cart, version));
    printf("Title          : %.*s\n", FIELD(cart, title));
    printf("Artist         : %.*s\n", FIELD(cart, artist));
    printf("Cut id         : %.*s\n", FIELD(cart, cut_id));
    printf("Category       : %.*s\n", FIELD(cart, category));
    printf("Classification : %.*s\n", FIELD(cart, classification));
    printf("Out cue        : %.*s\n", FIELD(cart, out_cue));
    printf("Start date     : %.*s\n", FIELD(cart, start_date));
    printf("Start time     : %.*s\n", FIELD(cart, start_time));
    printf("End date       : %.*s\n", FIELD(cart, end_date));
    printf("End time       : %.*s\n", FIELD(cart, end_time));
    printf("App id         : %.*s\n", FIELD(cart, app_id));
    printf("App version    : %.*s\n", FIELD(cart, app_version));
    printf("User defined   : %.*s\n", FIELD(cart, user_defined));
    printf("Level ref.     : %d\n", cart.level_ref);

    puts("Post timers    :");
    /* The bound follows the array's declared length, so a change to the record needs no change
       here. */
    for (int i = 0; i < (int)(sizeof cart.post_timers / sizeof cart.post_timers[0]); i++) {
        const nb_post_timer *timer = &cart.post_timers[i];
        /* An empty usage marks an unused slot. The number printed is the slot's index, so with
           slots 0 and 2 in use the rows read 0 and 2. */
        if (timer->usage[0] != '\0')
            printf("  %d   %.*s    %d\n", i, FIELD(*timer, usage), timer->value);
    }

    printf("Reserved       : %.*s\n", FIELD(cart, reserved));
    printf("Url            : %.*s\n", FIELD(cart, url));

    /* Only the bytes the record says are in use; never past the field. */
    uint32_t tag_size = cart.tag_text_size;
    /* Without this limit a size larger than the array would let printf read past the end of it. */
    if (tag_size > sizeof cart.tag_text)
        tag_size = sizeof cart.tag_text;
    printf("Tag text       : %.*s\n", (int)tag_size, cart.tag_text);
    return 0;
}
