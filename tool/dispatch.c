/*
 * dispatch.c - the command line of nimbrel-info
 *
 * Only the first argument is looked at: it selects the usage text, one of
 * the record modes, or the default summary. Every later argument is a file
 * name, whatever it looks like.
 */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "nimbrel.h"
#include "tool.h"

/* The name shown when the process was started without an argv[0]. */
#define DEFAULT_NAME "nimbrel-info"

/* The exit status keeps 8 bits; more failures than this still show as 255
 * rather than wrapping round to success. */
#define MAX_STATUS 255

typedef int (*record_routine)(const char *path);

static const struct {
    const char *option;
    record_routine print;
} record_modes[] = {
    { "--instrument", print_instrument },
    { "--broadcast", print_broadcast },
    { "--channel-map", print_channel_map },
    { "--cart", print_cart },
};

static int usage(const char *name)
{
    printf("Usage :\n  %s <file> ...\n", name);
    puts("    Prints out information about one or more sound files.\n");
    printf("  %s --instrument <file>\n", name);
    puts("    Prints out the instrument data for the given file.\n");
    printf("  %s --broadcast <file>\n", name);
    puts("    Prints out the broadcast WAV info for the given file.\n");
    printf("  %s --channel-map <file>\n", name);
    puts("    Prints out the channel map for the given file.\n");
    printf("  %s --cart <file>\n", name);
    puts("    Prints out the cart chunk WAV info for the given file.\n");
    printf("Using %s.\n\n", nb_version_string());
    return 1;
}

static int run_record_mode(record_routine print, int argc, char *argv[])
{
    int failed = 0;
    for (int i = 2; i < argc; i++)
        if (print(argv[i]) != 0 && failed < MAX_STATUS)
            failed++;
    return failed;
}

/* Output to a file or a pipe goes out in blocks of this size rather than stdio's
 * default of a page, which is a write call for every few files of a run. */
static char output_block[65536];

int tool_main(int argc, char *argv[])
{
    if (!isatty(STDOUT_FILENO))
        setvbuf(stdout, output_block, _IOFBF, sizeof output_block);
    if (argc < 2) {
        const char *name = (argc > 0 && argv[0]) ? program_name(argv[0]) : DEFAULT_NAME;
        return usage(name);
    }
    if (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)
        return usage(program_name(argv[0] ? argv[0] : DEFAULT_NAME));

    for (size_t m = 0; m < sizeof record_modes / sizeof record_modes[0]; m++)
        if (strcmp(argv[1], record_modes[m].option) == 0)
            return run_record_mode(record_modes[m].print, argc, argv);

    for (int i = 1; i < argc; i++)
        print_summary(argv[i]);
    if (argc > 2)
        print_total_duration();
    return 0;
}
