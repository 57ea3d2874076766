/*
 * summary.c - the default mode: the library's log and a summary per file,
 * and the total duration of a run over several files
 */
#include <float.h>
#include <math.h>
#include <stdarg.h>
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

/* Room for the library's log of one file. */
#define LOG_SIZE 65536

static char log_text[LOG_SIZE];
static double duration_sum;

/* Text put together piece by piece: formatting a line here costs less than
 * a call of printf. A text with a stream passes what does not fit on to
 * it; one without is cut to its size, less one byte for the NUL. */
struct text {
    char *buf;
    size_t size;
    size_t len;
    FILE *stream;
};

/* One file's summary, handed to stdio at once. */
static char out_buf[LOG_SIZE + 2048];
static struct text out = { out_buf, sizeof out_buf, 0, NULL };

static void text_flush(struct text *t)
{
    if (t->stream && t->len > 0)
        fwrite(t->buf, 1, t->len, t->stream);
    t->len = 0;
}

static void text_mem(struct text *t, const char *s, size_t n)
{
    if (n > t->size - 1 - t->len) {
        if (t->stream) {
            text_flush(t);
            if (n > t->size - 1) {
                fwrite(s, 1, n, t->stream);
                return;
            }
        } else {
            n = t->size - 1 - t->len;
        }
    }
    memcpy(t->buf + t->len, s, n);
    t->len += n;
    t->buf[t->len] = '\0';
}

static void text_str(struct text *t, const char *s)
{
    text_mem(t, s, strlen(s));
}

/* A string literal, its length known when compiled. */
#define TEXT_LITERAL(t, s) text_mem((t), "" s, sizeof(s) - 1)

/* As "%llu" in a field of at least width characters, padded with pad
 * before the digits. */
static void text_unsigned(struct text *t, unsigned long long v, int width, char pad)
{
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[32];
    char *p = digits + sizeof digits;
    while (v >= 100) {
        unsigned pair = (unsigned)(v % 100) * 2;
        v /= 100;
        *--p = pairs[pair + 1];
        *--p = pairs[pair];
    }
    if (v >= 10) {
        *--p = pairs[v * 2 + 1];
        *--p = pairs[v * 2];
    } else {
        *--p = (char)('0' + v);
    }
    while (p > digits && digits + sizeof digits - p < width)
        *--p = pad;
    text_mem(t, p, (size_t)(digits + sizeof digits - p));
}

/* As "%lld". */
static void text_signed(struct text *t, long long v)
{
    if (v < 0) {
        text_mem(t, "-", 1);
        text_unsigned(t, 0ull - (unsigned long long)v, 0, ' ');
    } else {
        text_unsigned(t, (unsigned long long)v, 0, ' ');
    }
}

/* As "%08X". */
static void text_hex8(struct text *t, uint32_t v)
{
    static const char hex[] = "0123456789ABCDEF";
    char digits[8];
    for (int i = 7; i >= 0; i--, v >>= 4)
        digits[i] = hex[v & 15];
    text_mem(t, digits, sizeof digits);
}

static void text_printf(struct text *t, const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n > 0)
        text_mem(t, buf, (size_t)n < sizeof buf ? (size_t)n : sizeof buf - 1);
}

/* As printf's "%<width>.<decimals>f", or with zero_pad "%0<width>...".
 * Where long double has a significand of 64 bits or more, a double times
 * 10^decimals (decimals 0 to 3) is exact in it (53 bits times at most 10),
 * and rounding that to an integer in the current rounding mode rounds as
 * printf does; other cases are left to printf. */
static void text_fixed(struct text *t, double v, int width, int decimals, int zero_pad)
{
#if LDBL_MANT_DIG >= 64
    static const long double scale[] = { 1.0L, 10.0L, 100.0L, 1000.0L };
    static const unsigned power[] = { 1, 10, 100, 1000 };
    long double x = fabsl((long double)v) * scale[decimals >= 0 && decimals <= 3 ? decimals : 0];
    if (isfinite(v) && decimals >= 0 && decimals <= 3 && width < 32 && x < 1.0e18L) {
        unsigned long long q = (unsigned long long)llrintl(x);
        unsigned long long whole = q / power[decimals];
        int negative = signbit(v) != 0;
        int whole_digits = 1;
        for (unsigned long long w = whole; w >= 10; w /= 10)
            whole_digits++;
        /* Characters beside the padding: sign, whole part, point, decimals. */
        int used = negative + whole_digits + (decimals > 0 ? 1 + decimals : 0);
        if (!zero_pad)
            for (; used < width; used++)
                text_mem(t, " ", 1);
        if (negative)
            text_mem(t, "-", 1);
        text_unsigned(t, whole, zero_pad ? width - (used - whole_digits) : 0, '0');
        if (decimals > 0) {
            text_mem(t, ".", 1);
            text_unsigned(t, q % power[decimals], decimals, '0');
        }
        return;
    }
#endif
    text_printf(t, zero_pad ? "%0*.*f" : "%*.*f", width, decimals, v);
}

/* As "%g". A whole number is rounded to six digits here, exactly: the
 * remainder decides, a tie going to the even digit as printf does in the
 * default rounding mode. Other values are left to printf. */
static void text_general(struct text *t, double v)
{
    if (!(isfinite(v) && v == trunc(v) && fabs(v) < 9.0e18)) {
        text_printf(t, "%g", v);
        return;
    }
    unsigned long long n = (unsigned long long)fabs(v);
    if (signbit(v))
        text_mem(t, "-", 1);
    if (n < 1000000) {
        text_unsigned(t, n, 0, ' ');
        return;
    }
    /* Six of its digits, then "d.ddddde+XX" without trailing zeros. */
    int exponent = 5;
    unsigned long long cut = 1;
    while (n / cut >= 1000000) {
        cut *= 10;
        exponent++;
    }
    unsigned long long digits = n / cut, rest = n % cut;
    if (rest > cut - rest || (rest == cut - rest && (digits & 1)))
        digits++;
    if (digits == 1000000) {
        digits = 100000;
        exponent++;
    }
    char mantissa[8];
    int k = 0;
    mantissa[k++] = (char)('0' + digits / 100000);
    unsigned long long tail = digits % 100000;
    if (tail != 0) {
        mantissa[k++] = '.';
        for (unsigned long long p = 10000; tail != 0; p /= 10) {
            mantissa[k++] = (char)('0' + tail / p);
            tail %= p;
        }
    }
    text_mem(t, mantissa, (size_t)k);
    text_mem(t, "e+", 2);
    text_unsigned(t, (unsigned long long)exponent, 2, '0');
}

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

/* As "%0<width>d". */
static void text_int(struct text *t, int v, int width)
{
    if (v >= 0)
        text_unsigned(t, (unsigned long long)v, width, '0');
    else
        text_printf(t, "%0*d", width, v);
}

static void text_hms(struct text *t, double seconds)
{
    double hours_whole = trunc(seconds / 3600.0);
    if (hours_whole > -2147483648.0 && hours_whole < 2147483648.0) {
        int hours = (int)hours_whole;
        int minutes = (int)((seconds - hours * 3600.0) / 60.0);
        text_int(t, hours, 2);
        text_mem(t, ":", 1);
        text_int(t, minutes, 2);
        text_mem(t, ":", 1);
        text_fixed(t, seconds - hours * 3600.0 - minutes * 60.0, 6, 3, 1);
    } else if (isfinite(seconds)) {
        /* Too many hours for an int: the hours as a whole number, and the
         * rest taken exactly from what is left of the last hour. */
        double in_hour = fmod(seconds, 3600.0);
        int minutes = (int)(in_hour / 60.0);
        text_fixed(t, hours_whole, 2, 0, 1);
        text_mem(t, ":", 1);
        text_int(t, minutes, 2);
        text_mem(t, ":", 1);
        text_fixed(t, in_hour - minutes * 60.0, 6, 3, 1);
    } else {
        TEXT_LITERAL(t, "unknown");
    }
}

const char *seconds_to_hms(double seconds)
{
    static char buf[128];
    struct text t = { buf, sizeof buf - 1, 0, NULL };
    buf[0] = '\0';
    text_hms(&t, seconds);
    return buf;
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

    struct text *t = &out;
    t->stream = stdout;
    TEXT_LITERAL(t, RULE_EQUALS "\n");
    /* The log goes straight into the output. */
    if (t->size - t->len < LOG_SIZE + 1)
        text_flush(t);
    t->buf[t->len] = '\0';
    nb_command(file, NB_CMD_GET_LOG_TEXT, t->buf + t->len, LOG_SIZE);
    t->buf[t->len + LOG_SIZE - 1] = '\0';
    t->len += strlen(t->buf + t->len);
    TEXT_LITERAL(t, "\n" RULE_DASHES "\n");

    TEXT_LITERAL(t, "Sample Rate : ");
    text_signed(t, info.samplerate);
    if (info.frames == NB_FRAMES_UNKNOWN) {
        TEXT_LITERAL(t, "\nFrames      : unknown");
    } else {
        TEXT_LITERAL(t, "\nFrames      : ");
        text_signed(t, info.frames);
    }
    TEXT_LITERAL(t, "\nChannels    : ");
    text_signed(t, info.channels);
    TEXT_LITERAL(t, "\nFormat      : 0x");
    text_hex8(t, (uint32_t)info.format);
    TEXT_LITERAL(t, "\nSections    : ");
    text_signed(t, info.sections);
    text_str(t, info.seekable ? "\nSeekable    : TRUE\nDuration    : " : "\nSeekable    : FALSE\nDuration    : ");

    double seconds;
    if (duration_seconds(info.frames, info.samplerate, &seconds)) {
        duration_sum += seconds;
        text_hms(t, seconds);
    } else {
        TEXT_LITERAL(t, "unknown");
    }
    TEXT_LITERAL(t, "\n");

    if (info.frames <= PEAK_MAX_FRAMES) {
        /* The library leaves the double unwritten when it cannot work
         * the peak out (a read failed, or the file became shorter while
         * it was scanned); its error text says why. */
        double peak = NAN;
        nb_command(file, NB_CMD_CALC_SIGNAL_MAX, &peak, (int)sizeof peak);
        if (isnan(peak)) {
            TEXT_LITERAL(t, "Signal Max  : unknown\nError : ");
            text_str(t, nb_strerror(file));
            TEXT_LITERAL(t, "\n");
        } else {
            TEXT_LITERAL(t, "Signal Max  : ");
            text_general(t, peak);
            TEXT_LITERAL(t, " (");
            text_fixed(t, 20.0 * log10(peak * level_factor(info.format)), 4, 2, 0);
            TEXT_LITERAL(t, " dB)\n");
        }
    }

    TEXT_LITERAL(t, "\n");
    text_flush(t);
    nb_close(file);
}

void print_total_duration(void)
{
    puts(RULE_EQUALS);
    printf("Total Duration : %s\n", seconds_to_hms(duration_sum));
}
