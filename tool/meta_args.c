/*
 * meta_args.c - the options of nimbrel-meta
 *
 * Every option is a long one and takes its value either in the same
 * argument (--title=Song) or in the next (--title Song). Options and file
 * names may come in any order; "--" makes every later argument a file name.
 */
#include <errno.h>
#include <math.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "meta_args.h"

enum value_kind {
    TEXT_ITEM,       /* a text item */
    BEXT_TEXT,       /* a text of the broadcast extension */
    BEXT_LOUDNESS,   /* a decimal number, stored in hundredths */
    BEXT_FRAMES,     /* a count of frames */
    BEXT_APPEND,     /* the coding history flag, no value */
    HELP
};

struct option {
    const char *name;
    enum value_kind kind;
    size_t field;  /* offset of the text in metadata_changes */
};

#define FIELD(name) offsetof(metadata_changes, name)

static const struct option options[] = {
    {"title", TEXT_ITEM, FIELD(string_1)},
    {"copyright", TEXT_ITEM, FIELD(string_2)},
    {"artist", TEXT_ITEM, FIELD(string_4)},
    {"comment", TEXT_ITEM, FIELD(string_5)},
    {"date", TEXT_ITEM, FIELD(string_6)},
    {"album", TEXT_ITEM, FIELD(string_7)},
    {"genre", TEXT_ITEM, FIELD(string_8)},
    {"bext-description", BEXT_TEXT, FIELD(description)},
    {"bext-originator", BEXT_TEXT, FIELD(originator)},
    {"bext-originator-ref", BEXT_TEXT, FIELD(origination_ref)},
    {"bext-origination-date", BEXT_TEXT, FIELD(origination_date)},
    {"bext-origination-time", BEXT_TEXT, FIELD(origination_time)},
    {"bext-umid", BEXT_TEXT, FIELD(umid)},
    {"bext-loudness-value", BEXT_LOUDNESS, FIELD(loudness_value)},
    {"bext-loudness-range", BEXT_LOUDNESS, FIELD(loudness_range)},
    {"bext-max-true-peak", BEXT_LOUDNESS, FIELD(max_true_peak_level)},
    {"bext-max-momentary-loudness", BEXT_LOUDNESS, FIELD(max_momentary_loudness)},
    {"bext-max-short-term-loudness", BEXT_LOUDNESS, FIELD(max_short_term_loudness)},
    {"bext-coding-history", BEXT_TEXT, FIELD(coding_history)},
    {"bext-coding-history-append", BEXT_APPEND, 0},
    {"bext-time-ref", BEXT_FRAMES, FIELD(time_ref)},
    {"help", HELP, 0},
};

static const char *program = "nimbrel-meta";

/* Ends an error with where to look for the options. */
static int hint(void)
{
    printf("Run '%s --help' to see the options.\n", program);
    return META_ERROR;
}

/* The "Error : " line, then the hint. */
static int usage_error(const char *format, const char *a, const char *b)
{
    printf("Error : ");
    printf(format, a, b);
    printf("\n");
    return hint();
}

static const struct option *find_option(const char *name, size_t length)
{
    size_t i;
    for (i = 0; i < sizeof options / sizeof options[0]; ++i)
        if (strlen(options[i].name) == length && strncmp(options[i].name, name, length) == 0)
            return &options[i];
    return NULL;
}

/* A loudness is stored in hundredths in a signed 16-bit field; the whole
 * text must be a number whose hundredths fit. */
static int loudness_fits(const char *text)
{
    char *end;
    double value;
    errno = 0;
    value = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !isfinite(value))
        return 0;
    value = round(value * 100.0);
    return value >= -32768.0 && value <= 32767.0;
}

/* A time reference is a count of frames: decimal digits, and no more than
 * a signed 64-bit count holds. */
static int frames_fit(const char *text)
{
    const char *p;
    if (*text == '\0')
        return 0;
    for (p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return 0;
    errno = 0;
    (void)strtoll(text, NULL, 10);
    return errno != ERANGE;
}

static int has_changes(const metadata_changes *c)
{
    return c->string_1 || c->string_2 || c->string_4 || c->string_5 || c->string_6 || c->string_7 ||
           c->string_8 || c->broadcast_info;
}

int meta_parse(int argc, char *argv[], metadata_changes *changes, const char *names[2])
{
    int files = 0;
    int options_done = 0;
    int i;

    memset(changes, 0, sizeof *changes);
    names[0] = NULL;
    names[1] = NULL;
    program = argc > 0 && argv[0] != NULL && argv[0][0] != '\0' ? program_name(argv[0]) : "nimbrel-meta";

    for (i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        const struct option *option;
        const char *name, *equals, *value = NULL;

        if (!options_done && strcmp(arg, "--") == 0) {
            options_done = 1;
            continue;
        }
        /* A lone "-" names a file. */
        if (options_done || arg[0] != '-' || arg[1] == '\0') {
            if (files == 2)
                return usage_error("Too many files: '%s' comes after the input and output file.", arg, NULL);
            names[files++] = arg;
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
            printf("Error : Unknown option '%.*s'.\n", (int)(equals ? (size_t)(equals - arg) : strlen(arg)), arg);
            return hint();
        }

        if (option->kind == HELP || option->kind == BEXT_APPEND) {
            if (equals)
                return usage_error("Option '--%s' takes no value.", option->name, NULL);
            if (option->kind == HELP)
                return META_HELP;
            changes->coding_history_append = 1;
            changes->broadcast_info = 1;
            continue;
        }

        if (equals)
            value = equals + 1;
        else if (i + 1 < argc)
            value = argv[++i];
        else
            return usage_error("Option '--%s' needs a value.", option->name, NULL);

        if (option->kind == BEXT_LOUDNESS && !loudness_fits(value))
            return usage_error("Option '--%s' takes a number from -327.68 to 327.67, not '%s'.", option->name, value);
        if (option->kind == BEXT_FRAMES && !frames_fit(value))
            return usage_error("Option '--%s' takes a count of frames from 0 to 9223372036854775807, not '%s'.",
                               option->name, value);

        *(const char **)((char *)changes + option->field) = value;
        if (option->kind != TEXT_ITEM)
            changes->broadcast_info = 1;
    }

    if (files == 0)
        return usage_error("No input file given.", NULL, NULL);
    if (changes->coding_history_append && changes->coding_history == NULL)
        return usage_error("Option '--bext-coding-history-append' needs '--bext-coding-history'.", NULL, NULL);
    /* A copy with no change is a copy that keeps everything. */
    if (!has_changes(changes) && files < 2)
        return usage_error("Nothing to change: give a text item or a broadcast extension option.", NULL, NULL);
    return META_RUN;
}

void meta_usage(const char *name)
{
    printf("Usage :\n"
           "  %s [options] <input file> [<output file>]\n"
           "    Changes the text items and the broadcast extension of a sound file.\n"
           "    With one file, that file is changed in place; a broadcast extension can\n"
           "    be changed in place only in a WAV file that already has one. With two\n"
           "    files, the input is copied into a new WAV file of the same encoding, and\n"
           "    the copy gets the changes.\n"
           "\n"
           "  Text items:\n"
           "    --title <text>\n"
           "    --copyright <text>\n"
           "    --artist <text>\n"
           "    --comment <text>\n"
           "    --date <text>\n"
           "    --album <text>\n"
           "    --genre <text>\n"
           "\n"
           "  Broadcast extension ('bext' chunk of WAV files):\n"
           "    --bext-description <text>              at most 256 characters are kept\n"
           "    --bext-originator <text>               at most 32\n"
           "    --bext-originator-ref <text>           at most 32\n"
           "    --bext-origination-date <yyyy-mm-dd>   at most 10\n"
           "    --bext-origination-time <hh:mm:ss>     at most 8\n"
           "    --bext-umid <text>                     at most 64\n"
           "    --bext-loudness-value <LUFS>           numbers kept to hundredths,\n"
           "    --bext-loudness-range <LU>             from -327.68 to 327.67\n"
           "    --bext-max-true-peak <dBTP>\n"
           "    --bext-max-momentary-loudness <LUFS>\n"
           "    --bext-max-short-term-loudness <LUFS>\n"
           "    --bext-time-ref <frames>               the time reference, in frames\n"
           "    --bext-coding-history <text>           replaces the coding history, of\n"
           "                                           which at most 2048 bytes are kept\n"
           "    --bext-coding-history-append           adds the coding history given to\n"
           "                                           the end of the file's own instead\n"
           "\n"
           "  Every option takes its value as '--option value' or '--option=value'.\n"
           "  '--' ends the options: every later argument is a file name.\n"
           "  -h, --help prints this text.\n",
           name);
}
