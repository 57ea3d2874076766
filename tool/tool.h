/*
 * tool.h - the routines of nimbrel-info
 *
 * tool_main() chooses the mode from the first argument and runs it over the
 * file arguments; the per-file routines print one file each. Everything is
 * written to standard output.
 */
#ifndef NIMBREL_TOOL_H
#define NIMBREL_TOOL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The name the tool was invoked as, for the usage text; defined with the
 * conversion utilities and declared in their header in the same words. */
const char *program_name(const char *path);

/* Runs the tool over argc/argv and returns the exit status. */
int tool_main(int argc, char *argv[]);

/* Default mode: the library's log and the file's summary; the total of all
 * files summarised so far. */
void print_summary(const char *path);
void print_total_duration(void);

/* Seconds as hh:mm:ss.sss in a static buffer, valid until the next call. */
const char *seconds_to_hms(double seconds);

/* Stores frames / samplerate in *seconds and returns 1 when the duration
 * can be shown; returns 0 for a sample rate below 1 or a file longer than
 * 2147483647 whole seconds (an unknown frame count among them). */
int duration_seconds(int64_t frames, int32_t samplerate, double *seconds);

/* Record modes: each prints one record of the file and returns 0, or
 * prints why not and returns 1. */
int print_instrument(const char *path);
int print_broadcast(const char *path);
int print_channel_map(const char *path);
int print_cart(const char *path);

/* Names printed for loop modes and channel positions. */
const char *loop_mode_name(int32_t mode);
const char *channel_position_name(int32_t position);

#ifdef __cplusplus
}
#endif

#endif /* NIMBREL_TOOL_H */
