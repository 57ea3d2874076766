// metadata_changes.cpp - changing the text items and the broadcast extension
// of a sound file, in place or while copying it into a new WAV file.
//
// Every failure prints one message on standard output and ends the process
// with status 1; the routine returns only when everything has been done.

#include "nbe.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::uint32_t k_container_wav = 0x010000;
constexpr int k_codec_pcm_16 = 2;
constexpr int k_codec_pcm_24 = 3;
constexpr int k_codec_pcm_32 = 4;
constexpr int k_codec_float = 6;
constexpr int k_codec_double = 7;

constexpr std::size_t k_history_width = sizeof(nb_broadcast::coding_history);

int codec_of(int format) { return static_cast<int>(static_cast<std::uint32_t>(format) & NB_FORMAT_CODEC_MASK); }

std::uint32_t container_of(int format) { return static_cast<std::uint32_t>(format) & NB_FORMAT_CONTAINER_MASK; }

// A fixed-width field gets the text's first bytes, as many as fit; the rest
// of the field is cleared. A text that fills the field leaves no NUL.
template <std::size_t N>
void set_text(char (&field)[N], const char *text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text, strnlen(text, N));
}

// Loudness texts are decimal numbers in whole units; the record keeps
// hundredths in 16 bits. The low 16 bits of the rounded value are kept, so
// that a value that fits 32 bits wraps as a 32-bit integer would. A value
// beyond 32 bits stops at the 16-bit field's limit, and a text that is not
// a number (NaN) stores 0.
std::int16_t hundredths(const char *text)
{
    const double value = std::round(std::strtod(text, nullptr) * 100.0);
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return INT16_MAX;
    if (value < -2147483648.0)
        return INT16_MIN;
    const auto wide = static_cast<std::int32_t>(value);
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(wide) & 0xFFFFu));
}

// The time reference is a 64-bit count of frames kept as two unsigned halves.
void set_time_ref(nb_broadcast &bext, const char *text)
{
    const auto frames = static_cast<std::uint64_t>(std::strtoll(text, nullptr, 10));
    bext.time_ref_low = static_cast<std::uint32_t>(frames & 0xFFFFFFFFu);
    bext.time_ref_high = static_cast<std::uint32_t>(frames >> 32);
}

bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Replaces the coding history with text, cut to the field.
void replace_history(nb_broadcast &bext, const char *text)
{
    const std::size_t n = strnlen(text, k_history_width);
    std::memset(bext.coding_history, 0, k_history_width);
    std::memcpy(bext.coding_history, text, n);
    bext.coding_history_size = static_cast<std::uint32_t>(n);
}

// Adds text after the history the record holds. The history ends at its
// first NUL (or fills the field); white space at its end goes, down to one
// byte, so that the new lines follow the old text directly.
void append_history(nb_broadcast &bext, const char *text)
{
    std::size_t kept = strnlen(bext.coding_history, k_history_width);
    while (kept > 1 && is_white(bext.coding_history[kept - 1]))
        --kept;
    const std::size_t room = k_history_width - kept;
    const std::size_t n = strnlen(text, room);
    std::memset(bext.coding_history + kept, 0, room);
    std::memcpy(bext.coding_history + kept, text, n);
    bext.coding_history_size = static_cast<std::uint32_t>(kept + n);
}

void apply_broadcast_changes(nb_broadcast &bext, const metadata_changes &c)
{
    if (c.description)
        set_text(bext.description, c.description);
    if (c.originator)
        set_text(bext.originator, c.originator);
    if (c.origination_ref)
        set_text(bext.origination_ref, c.origination_ref);
    if (c.origination_date)
        set_text(bext.origination_date, c.origination_date);
    if (c.origination_time)
        set_text(bext.origination_time, c.origination_time);
    if (c.umid)
        set_text(bext.umid, c.umid);
    if (c.loudness_value)
        bext.loudness_value = hundredths(c.loudness_value);
    if (c.loudness_range)
        bext.loudness_range = hundredths(c.loudness_range);
    if (c.max_true_peak_level)
        bext.max_true_peak_level = hundredths(c.max_true_peak_level);
    if (c.max_momentary_loudness)
        bext.max_momentary_loudness = hundredths(c.max_momentary_loudness);
    if (c.max_short_term_loudness)
        bext.max_short_term_loudness = hundredths(c.max_short_term_loudness);
    if (c.time_ref)
        set_time_ref(bext, c.time_ref);
    if (c.coding_history) {
        if (c.coding_history_append)
            append_history(bext, c.coding_history);
        else
            replace_history(bext, c.coding_history);
    }
}

// Reads the broadcast extension of input, applies the changes and stores
// the record into output (the same handle when working in place). Returns
// 0 when the record was stored and 1, its message printed, when not.
int update_broadcast_info(nb_handle input, nb_handle output, int format, const metadata_changes &changes)
{
    nb_broadcast bext;
    std::memset(&bext, 0, sizeof bext);

    if (container_of(format) != k_container_wav) {
        std::puts("Error : This is not a WAV file and hence broadcast info cannot be added to it.\n");
        return 1;
    }

    const int codec = codec_of(format);
    if (codec != k_codec_pcm_16 && codec != k_codec_pcm_24 && codec != k_codec_pcm_32)
        std::puts("Warning : The EBU Technical Recommendation R68-2000 states that the only\n"
                  "          allowed encodings are Linear PCM and MPEG3. This file is not in\n"
                  "          the right format.\n");

    const int found = nb_command(input, NB_CMD_GET_BROADCAST, &bext, static_cast<int>(sizeof bext));
    // A copy without a record of its own starts from an empty one.
    if (found == 0 && input == output) {
        std::puts("Error : Attempting in-place broadcast info update, but file does not\n"
                  "        have a 'bext' chunk to modify. The solution is to specify both\n"
                  "        input and output files on the command line.\n");
        return 1;
    }

    apply_broadcast_changes(bext, changes);

    if (nb_command(output, NB_CMD_SET_BROADCAST, &bext, static_cast<int>(sizeof bext)) == 0) {
        std::puts("Error : Setting of broadcast info chunks failed.\n");
        return 1;
    }
    return 0;
}

// Closes the output, when it is a handle of its own, then the input.
void close_both(nb_handle input, nb_handle output)
{
    if (output != input)
        nb_close(output);
    nb_close(input);
}

[[noreturn]] void fail(nb_handle input, nb_handle output)
{
    close_both(input, output);
    std::exit(1);
}

} // namespace

extern "C" void nbe_apply_metadata_changes(const char *filenames[2], const metadata_changes *changes)
{
    nb_info info;
    std::memset(&info, 0, sizeof info);

    const char *const input_name = filenames[0];
    const char *const output_name = filenames[1];
    const bool in_place = output_name == nullptr;

    nb_handle input;
    nb_handle output;
    if (in_place) {
        input = nb_open(input_name, NB_MODE_RDWR, &info);
        output = input;
    } else {
        input = nb_open(input_name, NB_MODE_READ, &info);
        if (input != nullptr) {
            // The copy is a WAV file of the input's codec, in the container's
            // own byte order.
            info.format = static_cast<int>(k_container_wav | (static_cast<std::uint32_t>(info.format) & NB_FORMAT_CODEC_MASK));
            output = nb_open(output_name, NB_MODE_WRITE, &info);
        } else {
            output = nullptr;
        }
    }

    if (input == nullptr) {
        std::printf("Error : Not able to open input file '%s' : %s\n", input_name, nb_strerror(nullptr));
        std::exit(1);
    }
    if (output == nullptr) {
        std::printf("Error : Not able to open output file '%s' : %s\n", output_name, nb_strerror(nullptr));
        nb_close(input);
        std::exit(1);
    }

    // As a copy the record goes into the output before any sample data.
    if (changes->broadcast_info != 0 && update_broadcast_info(input, output, info.format, *changes) != 0)
        fail(input, output);

    if (!in_place) {
        const int codec = codec_of(info.format);
        if (codec == k_codec_float || codec == k_codec_double) {
            if (nbe_copy_data_fp(output, input, info.channels, 0) != 0) {
                std::printf("Error : Not able to decode input file '%s'\n", input_name);
                fail(input, output);
            }
        } else {
            nbe_copy_data_int(output, input, info.channels);
        }
    }

    const struct {
        int id;
        const char *text;
    } items[] = {
        {1, changes->string_1}, {2, changes->string_2}, {4, changes->string_4}, {5, changes->string_5},
        {6, changes->string_6}, {7, changes->string_7}, {8, changes->string_8},
    };
    for (const auto &item : items)
        if (item.text != nullptr)
            nb_set_string(output, item.id, item.text);

    // Closing completes the file the changes went into; the library keeps
    // the text of a failed close where nb_strerror(NULL) gives it.
    if (nb_close(output) != 0) {
        std::printf("Error : Not able to complete output file '%s' : %s\n", in_place ? input_name : output_name,
                    nb_strerror(nullptr));
        if (!in_place)
            nb_close(input);
        std::exit(1);
    }
    if (!in_place)
        nb_close(input);
}
