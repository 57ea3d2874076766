/*
 * meta_args.c - the options of nimbrel-meta
 *
 * Every option is a long one. One that takes a value takes it either in the
 * same argument (--title=Song) or in the next (--title Song). Options and
 * file names may come in any order; "--" makes every later argument a file
 * name.
 *
 * The options are one table: each row names the option, its value, the
 * routine that takes the value into the request and its line of the usage
 * text. A new option is a new row (and, when it needs one, a new routine).
 */
#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "meta_args.h"

/* Turns argv into one filled meta_request. meta_parse zeroes the request, looks up each option in
   the table and calls the row's take routine, which checks the value and stores it by byte offset
   or in a named member. A nonzero return from that routine ends the parse at once. Whether the
   files, the mode and the changes go together is tested after the loop, so options may come in any
   order. The texts stay pointers into argv, while the lists of files and cues are owned here and
   last until the next parse. */
struct option;

/* Takes the option's value (null for an option without one) into the
 * request; returns 0, or META_ERROR with the error printed. */
typedef int (*take_fn)(meta_request *r, const struct option *o, const char *value);

struct option {
    const char *name;   /* without the "--"; null: a heading of the usage text */
    /* This is more than usage text: meta_parse tests it for null to decide whether the option
       consumes a value, so a routine that reads its value needs a row with a non-null entry here. */
    const char *value;  /* what the value is, for the usage text; null: none */
    /* Null in the heading rows. find_option skips rows without a name, so meta_parse can call this
       without a test. */
    take_fn take;
    /* The base of the offset depends on the routine: store adds it to r->changes, while take_flag
       and take_record_text add it to the request itself. A row that pairs a routine with an offset
       of the other kind would overwrite an unrelated member. */
    size_t field;       /* offset of what the option sets: a text in metadata_changes,
                           a flag in meta_request */
    const char *help;   /* the usage text; lines after the first are indented */
};

/* Counts from the start of metadata_changes, so it fits only routines that end in store. */
#define FIELD(name) offsetof(metadata_changes, name)
/* Counts from the start of meta_request and steps through the array of text pointers. With 8-byte
   pointers, index 2 lies 16 bytes after index 0. */
#define CART(i) (offsetof(meta_request, records.cart_text) + (i) * sizeof(const char *))

/* Shared by the error routines, which get no name passed. meta_parse sets it before it can report
   anything. */
static const char *program = "nimbrel-meta";
static const char **parsed_files, **parsed_cues;

/* Ends an error with where to look for the options. */
static int hint(void)
{
    printf("Run '%s --help' to see the options.\n", program);
    return META_ERROR;
}

/* The "Error : " line, then the hint. */
static int usage_error(const char *format, const char *a, const char *b)
{
    /* The format must use no conversion but %s, at most two of them, taken in the order a, b. A
       caller may pass NULL for a text its format does not mention, since printf ignores surplus
       arguments. The result is META_ERROR, so callers can return this call directly. */
    printf("Error : ");
    printf(format, a, b);
    printf("\n");
    return hint();
}

/* Sets one text of r->changes. Only the pointer is kept, so an option given twice leaves the last
   value in force. */
static void store(meta_request *r, const struct option *o, const char *value)
{
    *(const char **)((char *)&r->changes + o->field) = value;
}

/* ---- the routines that take the values */

static int take_text_item(meta_request *r, const struct option *o, const char *value)
{
    store(r, o, value);
    return 0;
}

static int take_bext_text(meta_request *r, const struct option *o, const char *value)
{
    store(r, o, value);
    /* The flag marks that the broadcast extension is to change. has_changes looks at this flag and
       not at the separate bext texts, so a bext routine that left it out would have its option
       taken for no change. */
    r->changes.broadcast_info = 1;
    return 0;
}

/* Stops at the first character that is not a digit, the terminating zero included, so it does not
   run past the end of a short text. With n equal to 0 it returns 1; callers that need at least one
   digit test for that themselves. */
static int digits(const char *p, int n)
{
    int i;
    for (i = 0; i < n; ++i)
        if (p[i] < '0' || p[i] > '9')
            return 0;
    return 1;
}

/* Checks nothing: digits must have accepted the same characters first. The callers pass 2 or 4
   digits, far from overflowing an int; "09" gives 9, with no octal reading. */
static int number(const char *p, int n)
{
    int v = 0, i;
    for (i = 0; i < n; ++i)
        v = v * 10 + (p[i] - '0');
    return v;
}

/* The broadcast extension separates the parts of its date and time with
 * any of these. */
static int separator(char c) { return c != '\0' && strchr("-_:. ", c) != NULL; }

/* The Gregorian rule: 2024 and 2000 are leap years, 1900 and 2023 are not. */
static int leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/* yyyy-mm-dd, a real day. */
static int valid_date(const char *t)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int month, day;
    /* The length is tested first, so the fixed offsets after it all lie inside the text. The two
       separators need not be the same character. */
    if (strlen(t) != 10 || !digits(t, 4) || !separator(t[4]) || !digits(t + 5, 2) || !separator(t[7]) ||
        !digits(t + 8, 2))
        return 0;
    month = number(t + 5, 2);
    day = number(t + 8, 2);
    /* This must come before the table lookup, because a month of 0 or 13 would index outside days. */
    if (month < 1 || month > 12 || day < 1)
        return 0;
    /* The comparison adds 1 in February of a leap year. For 2024-02-29 the limit is 28 + 1 = 29
       and the date passes; for 2023-02-29 it stays 28 and the date is refused. */
    return day <= days[month - 1] + (month == 2 && leap(number(t, 4)));
}

/* hh:mm:ss on a 24-hour clock; a fraction of a second after it (.fff) only
 * when fraction is set. The seconds of the day go to *seconds. */
static int valid_time(const char *t, int fraction, double *seconds)
{
    /* A return of 0 may leave *seconds unset, or set without its fraction, so callers may use it
       only after a return of 1. For "10:03:22.5" it becomes 10 * 3600 + 3 * 60 + 22 = 36202, then
       36202.5. */
    int h, m, s;
    if (strlen(t) < 8 || !digits(t, 2) || !separator(t[2]) || !digits(t + 3, 2) || !separator(t[5]) ||
        !digits(t + 6, 2))
        return 0;
    h = number(t, 2);
    m = number(t + 3, 2);
    s = number(t + 6, 2);
    /* A leap second written as 60 is refused too. */
    if (h > 23 || m > 59 || s > 59)
        return 0;
    *seconds = h * 3600.0 + m * 60.0 + s;
    if (t[8] == '\0')
        return 1;
    /* The test for an empty fraction is needed because digits accepts a length of 0; without it
       "10:03:22." would pass. The conversion that follows starts at the point, so it reads ".5" as
       0.5. */
    if (!fraction || t[8] != '.' || t[9] == '\0' || !digits(t + 9, (int)strlen(t + 9)))
        return 0;
    *seconds += strtod(t + 8, NULL);
    return 1;
}

static int take_bext_date(meta_request *r, const struct option *o, const char *value)
{
    /* The text is only checked, then stored as it was typed, with whichever separators it has. An
       empty text fails the length test, unlike in take_cart_date. */
    if (!valid_date(value))
        return usage_error("Option '--%s' takes a date as yyyy-mm-dd, not '%s'.", o->name, value);
    return take_bext_text(r, o, value);
}

static int take_bext_time(meta_request *r, const struct option *o, const char *value)
{
    /* Filled by valid_time but not used here; only take_time_ref needs the number. */
    double seconds;
    if (!valid_time(value, 0, &seconds))
        return usage_error("Option '--%s' takes a time as hh:mm:ss, not '%s'.", o->name, value);
    return take_bext_text(r, o, value);
}

/* Returns 0 to 15, or -1 for any other character, so the caller has to test the sign before it
   shifts the result. */
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* A UMID is 32 bytes (basic) or 64 (extended), given in hexadecimal. It
 * holds zero bytes, so it goes to the record as bytes, not as a text. */
static int take_umid(meta_request *r, const struct option *o, const char *value)
{
    const size_t n = strlen(value);
    size_t i;
    /* Only these two lengths get through, so the count is even, the pairs below never reach past
       the text, and at most 64 bytes go into r->umid, which is its full size. */
    if (n != 64 && n != 128)
        return usage_error("Option '--%s' takes a UMID of 64 or 128 hexadecimal digits (32 or 64 bytes), not '%s'.",
                           o->name, value);
    for (i = 0; i < n; i += 2) {
        const int hi = hex_digit(value[i]), lo = hex_digit(value[i + 1]);
        if (hi < 0 || lo < 0)
            return usage_error("Option '--%s' takes a UMID of 64 or 128 hexadecimal digits (32 or 64 bytes), not '%s'.",
                               o->name, value);
        /* The first digit of a pair is the high half: "A5" gives 10 * 16 + 5 = 165. */
        r->umid[i / 2] = (unsigned char)(hi << 4 | lo);
    }
    /* This points into the request itself. A copy of the struct would still point at the umid of
       the original, so the request has to be used where meta_parse filled it. */
    r->edit.umid = r->umid;
    r->edit.umid_size = (int)(n / 2);
    /* The bytes and their size carry the value, so no text is left beside them. That makes
       broadcast_info the only sign in r->changes that a UMID was given. */
    r->changes.umid = NULL;
    r->changes.broadcast_info = 1;
    return 0;
}

/* A loudness is stored in hundredths in a signed 16-bit field; the whole
 * text must be a number whose hundredths fit. */
static int take_loudness(meta_request *r, const struct option *o, const char *value)
{
    char *end;
    double v;
    /* strtod sets errno on a range error but does not clear it on success, so an older value would
       otherwise be mistaken for a failure of this call. */
    errno = 0;
    v = strtod(value, &end);
    /* Rounding comes before the comparison, so the limits apply to the stored hundredths: 327.674
       becomes 32767 and passes, 327.68 becomes 32768 and is refused. isfinite is needed because
       strtod accepts "nan", and a NaN compares false with both limits. */
    if (end == value || *end != '\0' || errno == ERANGE || !isfinite(v) || round(v * 100.0) < -32768.0 ||
        round(v * 100.0) > 32767.0)
        return usage_error("Option '--%s' takes a number from -327.68 to 327.67, not '%s'.", o->name, value);
    return take_bext_text(r, o, value);
}

/* Frames (decimal digits, no more than a signed 64-bit count holds),
 * seconds ("36202.5s") or a time of day ("10:03:22.5"); the last two are
 * turned into frames at the file's sample rate. */
static int take_time_ref(meta_request *r, const struct option *o, const char *value)
{
    /* The three forms are tried in order: digits alone, then a text ending in 's', then a time of
       day. Each success clears what another form may have set, so when the option is repeated the
       last one holds. */
    const size_t n = strlen(value);
    double seconds = 0.0;
    if (n > 0 && digits(value, (int)n)) {
        /* The conversion is made only for its range check; the frame count itself goes on as text. */
        errno = 0;
        (void)strtoll(value, NULL, 10);
        if (errno == ERANGE)
            return usage_error("Option '--%s' takes at most 9223372036854775807 frames, not '%s'.", o->name, value);
        /* Withdraws the seconds of an earlier use of the option. */
        r->edit.time_ref_in_seconds = 0;
        return take_bext_text(r, o, value);
    }
    if (n > 1 && value[n - 1] == 's') {
        /* digits, with at most one point among them */
        size_t i, points = 0, figures = 0;
        /* Looks at every character but the final 's'. A sign, a space or an exponent breaks the
           loop early, and then i + 1 == n fails below. This keeps out forms that strtod would
           accept, such as "-5s" or "1e3s". */
        for (i = 0; i + 1 < n; ++i) {
            if (value[i] == '.')
                ++points;
            else if (value[i] >= '0' && value[i] <= '9')
                ++figures;
            else
                break;
        }
        /* Requiring a figure refuses ".s", while "5.s" and ".5s" pass. */
        if (i + 1 == n && points <= 1 && figures > 0) {
            /* strtod stops at the 's' by itself, so the text needs no cut copy. */
            seconds = strtod(value, NULL);
            goto in_seconds;
        }
    } else if (valid_time(value, 1, &seconds)) {
        goto in_seconds;
    }
    return usage_error("Option '--%s' takes frames (1738137600), seconds (36202.5s) or a time of day (10:03:22.5), "
                       "not '%s'.",
                       o->name, value);
in_seconds:
    r->edit.time_ref_in_seconds = 1;
    r->edit.time_ref_seconds = seconds;
    /* Removes the frame count of an earlier use of the option, so that the request holds one time
       reference and not two. */
    r->changes.time_ref = NULL;
    r->changes.broadcast_info = 1;
    return 0;
}

static int take_append(meta_request *r, const struct option *o, const char *value)
{
    (void)o;
    (void)value;
    /* Only notes the wish; the text comes from --bext-coding-history. Since that option may follow
       this one, meta_parse checks for it after the loop. */
    r->changes.coding_history_append = 1;
    r->changes.broadcast_info = 1;
    return 0;
}

/* An option without a value that sets the int at o->field of the request. */
static int take_flag(meta_request *r, const struct option *o, const char *value)
{
    (void)value;
    *(int *)((char *)r + o->field) = 1;
    return 0;
}

/* ---- cart, cue points, checksums and the other modes */

/* A text of the cart record: at o->field of the request. */
static int take_record_text(meta_request *r, const struct option *o, const char *value)
{
    *(const char **)((char *)r + o->field) = value;
    return 0;
}

static int take_cart_date(meta_request *r, const struct option *o, const char *value)
{
    /* An empty text is let through, as in --cart-start-date=, and is stored as a non-null pointer,
       which differs from the null of an option not given. */
    if (*value != '\0' && !valid_date(value))
        return usage_error("Option '--%s' takes a date as yyyy-mm-dd, not '%s'.", o->name, value);
    return take_record_text(r, o, value);
}

static int take_cart_time(meta_request *r, const struct option *o, const char *value)
{
    double seconds;
    if (*value != '\0' && !valid_time(value, 0, &seconds))
        return usage_error("Option '--%s' takes a time as hh:mm:ss, not '%s'.", o->name, value);
    return take_record_text(r, o, value);
}

static int take_level_ref(meta_request *r, const struct option *o, const char *value)
{
    char *end;
    long long v;
    errno = 0;
    v = strtoll(value, &end, 10);
    /* The end pointer catches both a text without a number and one with something after it. The
       lower limit is written as a subtraction because 2147483648 is out of range for a 32-bit int.
       The value goes on as text, so the number is used for this check alone. */
    if (end == value || *end != '\0' || errno == ERANGE || v < -2147483647LL - 1 || v > 2147483647LL)
        return usage_error("Option '--%s' takes a whole number from -2147483648 to 2147483647, not '%s'.", o->name,
                           value);
    r->records.cart_level_ref = value;
    return 0;
}

/* N=USAGE:VALUE, N the slot from 0 to 7; N= empties the slot. */
static int take_post_timer(meta_request *r, const struct option *o, const char *value)
{
    /* The last colon divides usage from value, so the usage code may hold a colon itself. */
    const char *colon = strrchr(value, ':');
    char *end;
    long long v;
    /* An empty value fails on its first character, so value[1] is not read beyond the end. */
    if (value[0] < '0' || value[0] > '7' || value[1] != '=')
        goto bad;
    if (value[2] != '\0') {
        /* For "3=ABC:48000" the code starts at value + 2 and the colon lies 3 characters on,
           within the limit of 4. A colon directly after '=' means an empty code and is refused. */
        if (colon == NULL || colon < value + 3 || colon - (value + 2) > 4)
            goto bad;
        errno = 0;
        v = strtoll(colon + 1, &end, 10);
        if (end == colon + 1 || *end != '\0' || errno == ERANGE || v < -2147483647LL - 1 || v > 2147483647LL)
            goto bad;
    }
    /* The slot digit was checked above, so the index is 0 to 7. What is kept starts after '=':
       "ABC:48000", or an empty text for "3=", which is how a slot to be emptied differs from one
       not mentioned, which stays null. */
    r->records.cart_post_timer[value[0] - '0'] = value + 2;
    return 0;
bad:
    return usage_error("Option '--%s' takes SLOT=USAGE:VALUE (a slot from 0 to 7, a code of up to 4 characters and a "
                       "whole number, or SLOT= to empty it), not '%s'.",
                       o->name, value);
}

static int take_cue(meta_request *r, const struct option *o, const char *value)
{
    /* The first colon ends the frame, so the label may contain colons; it may also be empty. */
    const char *colon = strchr(value, ':');
    const char *p;
    if (colon == NULL || colon == value)
        goto bad;
    for (p = value; p < colon; ++p)
        if (*p < '0' || *p > '9')
            goto bad;
    /* The largest frame has 10 digits, so the length test keeps strtoull far from overflow before
       the value is compared. It also refuses a small number padded with zeros beyond 10 digits. */
    if (colon - value > 10 || strtoull(value, NULL, 10) > 4294967295ULL)
        goto bad;
    /* There is room without a test: each --cue uses at least one argument, and the list has argc
       places. The whole FRAME:LABEL text is kept, not the parsed number. */
    r->cues[r->records.cue_count++] = value;
    r->records.cues = r->cues;
    return 0;
bad:
    return usage_error("Option '--%s' takes FRAME:LABEL (a frame from 0 to 4294967295, then the label), not '%s'.",
                       o->name, value);
}

static int set_mode(meta_request *r, const struct option *o, int mode)
{
    /* Relies on META_CHANGE being 0, the state after the memset in meta_parse. Naming the same
       mode twice is allowed, which lets --show and --json stand together. */
    if (r->mode != META_CHANGE && r->mode != mode)
        return usage_error("Option '--%s' cannot be combined with another of --show, --md5-verify, --export-csv and "
                           "--import-csv.",
                           o->name, NULL);
    r->mode = mode;
    return 0;
}

static int take_show(meta_request *r, const struct option *o, const char *value)
{
    (void)value;
    /* Both --show and --json come here and are told apart by name, so renaming the json row
       requires the same change in this comparison. The flag is not cleared by --show, so the pair
       prints JSON in either order. */
    if (strcmp(o->name, "json") == 0)
        r->json = 1;
    return set_mode(r, o, META_SHOW);
}

static int take_md5_verify(meta_request *r, const struct option *o, const char *value)
{
    (void)value;
    return set_mode(r, o, META_MD5_VERIFY);
}

static int take_export(meta_request *r, const struct option *o, const char *value)
{
    (void)value;
    return set_mode(r, o, META_EXPORT_CSV);
}

static int take_import(meta_request *r, const struct option *o, const char *value)
{
    /* Given twice, the last file name counts. */
    r->csv = value;
    return set_mode(r, o, META_IMPORT_CSV);
}

/* --help and --version end the parse with their own result. */
static int take_help(meta_request *r, const struct option *o, const char *value)
{
    (void)r;
    (void)o;
    (void)value;
    /* Being nonzero, this stops the parse where it stands: "--help --bogus" shows the usage text,
       "--bogus --help" reports the unknown option. */
    return META_HELP;
}

static int take_version(meta_request *r, const struct option *o, const char *value)
{
    (void)r;
    (void)o;
    (void)value;
    return META_VERSION;
}

/* The order of the rows is the order of the usage text, and a row with a null name starts a new
   group. The order has no effect on parsing as long as the names differ. */
static const struct option options[] = {
    {NULL, NULL, NULL, 0, "Text items:"},
    {"title", "text", take_text_item, FIELD(string_1), ""},
    {"copyright", "text", take_text_item, FIELD(string_2), ""},
    {"artist", "text", take_text_item, FIELD(string_4), ""},
    {"comment", "text", take_text_item, FIELD(string_5), ""},
    {"date", "text", take_text_item, FIELD(string_6), ""},
    {"album", "text", take_text_item, FIELD(string_7), ""},
    {"genre", "text", take_text_item, FIELD(string_8), ""},
    {NULL, NULL, NULL, 0, "Broadcast extension ('bext' chunk of WAV, RF64/BW64 and Wave64 files):"},
    {"bext-description", "text", take_bext_text, FIELD(description), "at most 256 bytes"},
    {"bext-originator", "text", take_bext_text, FIELD(originator), "at most 32 bytes"},
    {"bext-originator-ref", "text", take_bext_text, FIELD(origination_ref), "at most 32 bytes"},
    {"bext-origination-date", "yyyy-mm-dd", take_bext_date, FIELD(origination_date), ""},
    {"bext-origination-time", "hh:mm:ss", take_bext_time, FIELD(origination_time), ""},
    {"bext-umid", "hex", take_umid, FIELD(umid), "64 or 128 hexadecimal digits"},
    {"bext-loudness-value", "LUFS", take_loudness, FIELD(loudness_value), "numbers kept to hundredths,"},
    {"bext-loudness-range", "LU", take_loudness, FIELD(loudness_range), "from -327.68 to 327.67"},
    {"bext-max-true-peak", "dBTP", take_loudness, FIELD(max_true_peak_level), ""},
    {"bext-max-momentary-loudness", "LUFS", take_loudness, FIELD(max_momentary_loudness), ""},
    {"bext-max-short-term-loudness", "LUFS", take_loudness, FIELD(max_short_term_loudness), ""},
    {"bext-time-ref", "time", take_time_ref, FIELD(time_ref),
     "the time reference: frames (1738137600),\nseconds (36202.5s) or a time of day\n(10:03:22.5)"},
    {"bext-coding-history", "text", take_bext_text, FIELD(coding_history),
     "replaces the coding history (at most\n2048 bytes); its lines end in CR LF"},
    {"bext-coding-history-append", NULL, take_append, 0,
     "adds the coding history given as a new\nline after the file's own instead"},
    {NULL, NULL, NULL, 0, "Cart chunk (WAV, RF64/BW64 and Wave64 files; created when the file has none):"},
    {"cart-version", "text", take_record_text, CART(NBE_CART_VERSION), "at most 4 bytes; a new cart gets 0101"},
    {"cart-title", "text", take_record_text, CART(NBE_CART_TITLE), "at most 64 bytes, as the texts below"},
    {"cart-artist", "text", take_record_text, CART(NBE_CART_ARTIST), ""},
    {"cart-cut-id", "text", take_record_text, CART(NBE_CART_CUT_ID), ""},
    {"cart-client-id", "text", take_record_text, CART(NBE_CART_CLIENT_ID), ""},
    {"cart-category", "text", take_record_text, CART(NBE_CART_CATEGORY), ""},
    {"cart-classification", "text", take_record_text, CART(NBE_CART_CLASSIFICATION), ""},
    {"cart-out-cue", "text", take_record_text, CART(NBE_CART_OUT_CUE), ""},
    {"cart-start-date", "yyyy-mm-dd", take_cart_date, CART(NBE_CART_START_DATE), ""},
    {"cart-start-time", "hh:mm:ss", take_cart_time, CART(NBE_CART_START_TIME), ""},
    {"cart-end-date", "yyyy-mm-dd", take_cart_date, CART(NBE_CART_END_DATE), ""},
    {"cart-end-time", "hh:mm:ss", take_cart_time, CART(NBE_CART_END_TIME), ""},
    {"cart-app-id", "text", take_record_text, CART(NBE_CART_APP_ID), ""},
    {"cart-app-version", "text", take_record_text, CART(NBE_CART_APP_VERSION), ""},
    {"cart-user-defined", "text", take_record_text, CART(NBE_CART_USER_DEFINED), ""},
    {"cart-url", "text", take_record_text, CART(NBE_CART_URL), "at most 1024 bytes"},
    {"cart-tag-text", "text", take_record_text, CART(NBE_CART_TAG_TEXT), "at most 1024 bytes"},
    {"cart-level-ref", "number", take_level_ref, 0, "the sample value of the reference level"},
    {"cart-post-timer", "N=USAGE:VALUE", take_post_timer, 0,
     "post timer N (0 to 7): a code of up to 4\ncharacters and a value; N= empties it"},
    {NULL, NULL, NULL, 0, "Cue points (WAV, RF64/BW64 and Wave64 files):"},
    {"cue", "FRAME:LABEL", take_cue, 0, "adds a cue point; may be given again"},
    {"cue-clear", NULL, take_flag, offsetof(meta_request, records.cue_clear),
     "removes the file's cue points first"},
    {NULL, NULL, NULL, 0, "Checksum and loudness:"},
    {"md5-embed", NULL, take_flag, offsetof(meta_request, records.md5_embed),
     "stores an 'MD5 ' chunk with the MD5 of\nthe sample data"},
    {"measure-loudness", NULL, take_flag, offsetof(meta_request, records.measure_loudness),
     "measures the loudness (EBU R 128) and\nstores it in a version 2 'bext'"},
    {"md5-verify", NULL, take_md5_verify, 0,
     "checks the stored MD5 of each file named\n('MD5 ' chunk, FLAC STREAMINFO); changes\nnothing; status 1 when one differs or\nis missing"},
    {NULL, NULL, NULL, 0, "Showing and exchanging metadata (these take any number of files):"},
    {"show", NULL, take_show, 0, "prints every metadata record of each file"},
    {"json", NULL, take_show, 0, "the same, as one JSON object per file"},
    {"export-csv", NULL, take_export, 0, "prints one CSV row per file (to be\nedited in a spreadsheet)"},
    {"import-csv", "file.csv", take_import, 0,
     "applies each row of the CSV file to the\nfile it names, in place; the status is\nthe number of rows that failed"},
    {NULL, NULL, NULL, 0, "How the change is made:"},
    {"truncate", NULL, take_flag, offsetof(meta_request, edit.truncate),
     "cuts a text too long for its field to fit\n(never inside a UTF-8 character)\ninstead of refusing it"},
    {"dry-run", NULL, take_flag, offsetof(meta_request, edit.dry_run), "prints what would change; changes nothing"},
    {"quiet", NULL, take_flag, offsetof(meta_request, edit.quiet), "prints no line for the changed fields"},
    {"version", NULL, take_version, 0, "prints the versions of the command and\nthe library"},
    {"help", NULL, take_help, 0, "prints this text (also -h)"},
};

/* Counts the heading rows too, so loops over the table must handle a null name. */
#define OPTION_COUNT (sizeof options / sizeof options[0])

/* Takes a length because the name may be followed by "=value" in the same argument. Comparing
   lengths first makes the match exact: "cue" does not find "cue-clear", and abbreviations are not
   accepted. */
static const struct option *find_option(const char *name, size_t length)
{
    size_t i;
    for (i = 0; i < OPTION_COUNT; ++i)
        if (options[i].name != NULL && strlen(options[i].name) == length && strncmp(options[i].name, name, length) == 0)
            return &options[i];
    return NULL;
}

static int has_changes(const metadata_changes *c)
{
    /* A UMID or a time reference in seconds leaves no text behind, so broadcast_info speaks for
       these as for the other bext options. nothing_but_records in meta.c lists the same members; a
       new text item has to be added to both. */
    return c->string_1 || c->string_2 || c->string_4 || c->string_5 || c->string_6 || c->string_7 ||
           c->string_8 || c->broadcast_info;
}

/* Copies are written as WAV: an output name that says otherwise would give
 * a file whose name lies about its content. */
static int check_output_name(const char *name)
{
    const int format = nbe_file_type_of_ext(name, 0);
    const unsigned container = (unsigned)format & NB_FORMAT_CONTAINER_MASK;
    /* A format of 0 is accepted as well, so only a name recognised as another container is
       refused. */
    if (format == 0 || container == NB_FORMAT_WAV || container == NB_FORMAT_WAVEX)
        return 0;
    return usage_error("The output file '%s' has the extension of another container (%s), but copies are written "
                       "as WAV files; give it a name ending in .wav.",
                       name, nbe_container_name(format));
}

int meta_parse(int argc, char *argv[], meta_request *r)
{
    /* Runs in step with r->file_count; r->names receives only the first two files, while r->files
       receives all of them. */
    int files = 0;
    int options_done = 0;
    int i;

    memset(r, 0, sizeof *r);
    program = argc > 0 && argv[0] != NULL && argv[0][0] != '\0' ? program_name(argv[0]) : "nimbrel-meta";
    /* Every argument may be a file or a --cue. The lists of the last parse
     * are kept here, for as long as the request may use them. */
    free(parsed_files);
    /* Freeing ends the life of the lists in any earlier request, so only the request of the latest
       parse may be used. */
    free(parsed_cues);
    /* The argument count is an upper limit for both lists, so the loop below can append without
       growing them. The minimum of 1 avoids a zero-size calloc, which may return null without
       being out of memory. */
    parsed_files = calloc((size_t)(argc > 0 ? argc : 1), sizeof *parsed_files);
    parsed_cues = calloc((size_t)(argc > 0 ? argc : 1), sizeof *parsed_cues);
    r->files = parsed_files;
    r->cues = parsed_cues;
    if (r->files == NULL || r->cues == NULL) {
        printf("Error : Out of memory.\n");
        return META_ERROR;
    }

    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const struct option *option;
        const char *name, *equals, *value = NULL;
        int result;

        if (!options_done && strcmp(arg, "--") == 0) {
            options_done = 1;
            continue;
        }
        /* A lone "-" names a file. */
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            r->files[r->file_count++] = arg;
            if (files < 2)
                r->names[files] = arg;
            ++files;
            continue;
        }

        if (strcmp(arg, "-h") == 0)
            return META_HELP;
        if (arg[1] != '-')
            return usage_error("Unknown option '%s'.", arg, NULL);
        name = arg + 2;
        equals = strchr(name, '=');
        option = find_option(name, equals ? (size_t)(equals - name) : strlen(name));
        if (option == NULL) {
            /* The precision cuts the argument before '=', so "--titel=Song" is reported as
               '--titel'. The cast is needed because printf expects an int there. */
            printf("Error : Unknown option '%.*s'.\n", (int)(equals ? (size_t)(equals - arg) : strlen(arg)), arg);
            return hint();
        }

        if (option->value == NULL) {
            if (equals)
                return usage_error("Option '--%s' takes no value.", option->name, NULL);
        } else if (equals) {
            /* "--title=" gives an empty text, not a missing value. */
            value = equals + 1;
        } else if (i + 1 < argc) {
            /* The next argument is taken whatever it looks like: in "--title --dry-run" the title
               becomes "--dry-run". Advancing i keeps it from being read again as an option. */
            value = argv[++i];
        } else {
            return usage_error("Option '--%s' needs a value.", option->name, NULL);
        }
        result = option->take(r, option, value);
        /* The routines return values of meta_parse_result, so help, version and errors all pass
           through here; 0 is META_RUN and means go on. */
        if (result != 0)
            return result;
    }

    /* This stands before the test for missing input, because the CSV file is held in r->csv and is
       not counted in files. */
    if (r->mode == META_IMPORT_CSV) {
        if (files > 0 || has_changes(&r->changes) || nbe_record_changes_wanted(&r->records))
            return usage_error("Option '--import-csv' takes no other file and no change: the rows say what to change.",
                               NULL, NULL);
        return META_RUN;
    }
    if (files == 0)
        return usage_error("No input file given.", NULL, NULL);
    if (r->mode != META_CHANGE) {
        if (has_changes(&r->changes) || nbe_record_changes_wanted(&r->records))
            return usage_error("Options '--show', '--json', '--md5-verify' and '--export-csv' change nothing; give "
                               "them without changes.",
                               NULL, NULL);
        return META_RUN;
    }
    /* More than two files are an error only from here on, after the modes that accept a whole list
       have returned. */
    if (files > 2)
        return usage_error("Too many files: '%s' comes after the input and output file.", r->files[2], NULL);
    if (r->changes.coding_history_append && r->changes.coding_history == NULL)
        return usage_error("Option '--bext-coding-history-append' needs '--bext-coding-history'.", NULL, NULL);
    /* A copy with no change is a copy that keeps everything. */
    if (!has_changes(&r->changes) && !nbe_record_changes_wanted(&r->records) && files < 2)
        return usage_error("Nothing to change: give a text item or a broadcast extension option.", NULL, NULL);
    /* The output name is judged only when changing, since with --show a second name is just
       another file to read. */
    if (r->names[1] != NULL && check_output_name(r->names[1]) != 0)
        return META_ERROR;
    return META_RUN;
}

void meta_usage(const char *name)
{
    size_t i;
    printf("Usage :\n"
           "  %s [options] <input file> [<output file>]\n"
           "  %s --show | --json | --md5-verify | --export-csv <file>...\n"
           "  %s --import-csv <file.csv>\n"
           "    Changes the text items, the broadcast extension, the cart, the cue\n"
           "    points and the checksum of a sound file, or shows its metadata.\n"
           "    With one file, that file is changed in place; a broadcast extension can\n"
           "    be changed in place only in a file that already has one. With two\n"
           "    files, the input is copied into a new WAV file of the same encoding\n"
           "    that keeps all its metadata, and the copy gets the changes. Each\n"
           "    changed field is shown as it was and as it is.\n",
           name, name, name);
    for (i = 0; i < OPTION_COUNT; ++i) {
        const struct option *o = &options[i];
        /* snprintf cuts a longer head to 63 characters instead of overrunning the array, so a long
           new name would show up incomplete. */
        char head[64];
        const char *help = o->help;
        if (o->name == NULL) {
            printf("\n  %s\n", help);
            continue;
        }
        if (o->value != NULL)
            snprintf(head, sizeof head, "--%s <%s>", o->name, o->value);
        else
            snprintf(head, sizeof head, "--%s", o->name);
        /* Without help the line ends here, so it gets no trailing blanks from the padding below. */
        if (*help == '\0') {
            printf("    %s\n", head);
            continue;
        }
        /* The help starts in column 44; its later lines start there too. */
        printf("    %-38s", head);
        /* A head of 38 characters or more would push its help out of the column, so the help moves
           to the next line. "--bext-max-short-term-loudness <LUFS>" has 37 and still fits. */
        if (strlen(head) >= 38)
            printf("\n    %38s", "");
        while (*help != '\0') {
            const char *end = strchr(help, '\n');
            const size_t n = end ? (size_t)(end - help) : strlen(help);
            /* Prints the part up to the line break straight from the table, without a copy. The
               leading space follows 4 + 38 characters, which puts the text in column 44. */
            printf(" %.*s", (int)n, help);
            if (end == NULL)
                break;
            printf("\n    %38s", "");
            help = end + 1;
        }
        printf("\n");
    }
    printf("\n"
           "  Every option with a value takes it as '--option value' or '--option=value'.\n"
           "  '--' ends the options: every later argument is a file name.\n");
}
