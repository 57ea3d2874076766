/*
 * summary.c - the default mode: the library's log and a summary per file,
 * and the total duration of a run over several files
 */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "nimbrel.h"
#include "tool.h"

#define RULE_EQUALS "========================================"
#define RULE_DASHES "----------------------------------------"

/* Longest file whose peak is worked out; the peak needs a pass over every
 * sample, which is left out for longer files. */
#define PEAK_MAX_FRAMES INT64_C(104857599)

/* Longest duration shown, in whole seconds. */
#define DURATION_MAX_SECONDS INT64_C(0x7FFFFFFF)

static char log_text[65536];
static double duration_sum;

/* Turns a peak in the codec's units into a fraction of full scale. Codecs
 * that are not plain PCM or floating point report their peak in 16-bit
 * units. */
static double level_factor(int32_t format)
{
    switch (format & NB_FORMAT_CODEC_MASK) {
    case NB_FORMAT_PCM_S8:
    case NB_FORMAT_PCM_U8:
        return 1.0 / 128.0;
    case NB_FORMAT_PCM_16:
        return 1.0 / 32768.0;
    case NB_FORMAT_PCM_24:
        return 1.0 / 8388608.0;
    case NB_FORMAT_PCM_32:
        return 1.0 / 2147483648.0;
    case NB_FORMAT_FLOAT:
    case NB_FORMAT_DOUBLE:
        return 1.0;
    default:
        return 1.0 / 32768.0;
    }
}

int duration_seconds(int64_t frames, int32_t samplerate, double *seconds)
{
    if (samplerate < 1)
        return 0;
    if (frames / samplerate > DURATION_MAX_SECONDS)
        return 0;
    *seconds = (double)frames / samplerate;
    return 1;
}

const char *seconds_to_hms(double seconds)
{
    static char text[128];
    memset(text, 0, sizeof text);

    double hours_whole = trunc(seconds / 3600.0);
    if (hours_whole > -2147483648.0 && hours_whole < 2147483648.0) {
        int hours = (int)hours_whole;
        int minutes = (int)((seconds - hours * 3600.0) / 60.0);
        double rest = seconds - hours * 3600.0 - minutes * 60.0;
        snprintf(text, sizeof text - 1, "%02d:%02d:%06.3f", hours, minutes, rest);
    } else if (isfinite(seconds)) {
        /* Too many hours for an int: the hours as a whole number, and the
         * rest taken exactly from what is left of the last hour. */
        double in_hour = fmod(seconds, 3600.0);
        int minutes = (int)(in_hour / 60.0);
        snprintf(text, sizeof text - 1, "%02.0f:%02d:%06.3f", hours_whole, minutes,
                 in_hour - minutes * 60.0);
    } else {
        snprintf(text, sizeof text - 1, "unknown");
    }
    return text;
}

/* After a failed open: what the library logged and why it gave up. */
static void print_open_failure(const char *path)
{
    printf("Error : Not able to open input file %s.\n", path);
    fflush(stdout);
    log_text[0] = '\0';
    nb_command(NULL, NB_CMD_GET_LOG_TEXT, log_text, (int)sizeof log_text);
    log_text[sizeof log_text - 1] = '\0';
    puts(log_text);
    puts(nb_strerror(NULL));
}

void print_summary(const char *path)
{
    nb_info info;
    memset(&info, 0, sizeof info);
    nb_handle file = nb_open(path, NB_MODE_READ, &info);
    if (!file) {
        print_open_failure(path);
        return;
    }

    puts(RULE_EQUALS);
    log_text[0] = '\0';
    nb_command(file, NB_CMD_GET_LOG_TEXT, log_text, (int)sizeof log_text);
    log_text[sizeof log_text - 1] = '\0';
    puts(log_text);
    puts(RULE_DASHES);

    printf("Sample Rate : %d\n", info.samplerate);
    if (info.frames == NB_FRAMES_UNKNOWN)
        puts("Frames      : unknown");
    else
        printf("Frames      : %lld\n", (long long)info.frames);
    printf("Channels    : %d\n", info.channels);
    printf("Format      : 0x%08X\n", (unsigned)info.format);
    printf("Sections    : %d\n", info.sections);
    printf("Seekable    : %s\n", info.seekable ? "TRUE" : "FALSE");

    double seconds;
    if (duration_seconds(info.frames, info.samplerate, &seconds)) {
        duration_sum += seconds;
        printf("Duration    : %s\n", seconds_to_hms(seconds));
    } else {
        printf("Duration    : %s\n", "unknown");
    }

    if (info.frames <= PEAK_MAX_FRAMES) {
        /* The library leaves the double unwritten when it cannot work
         * the peak out (a read failed, or the file became shorter while
         * it was scanned); its error text says why. */
        double peak = NAN;
        nb_command(file, NB_CMD_CALC_SIGNAL_MAX, &peak, (int)sizeof peak);
        if (isnan(peak)) {
            puts("Signal Max  : unknown");
            printf("Error : %s\n", nb_strerror(file));
        } else {
            printf("Signal Max  : %g (%4.2f dB)\n", peak,
                   20.0 * log10(peak * level_factor(info.format)));
        }
    }

    printf("\n");
    nb_close(file);
}

void print_total_duration(void)
{
    puts(RULE_EQUALS);
    printf("Total Duration : %s\n", seconds_to_hms(duration_sum));
}
