// metadata_changes.cpp - changing the text items and the broadcast extension
// of a sound file, in place or while copying it into a new WAV file.
//
// Every failure prints one message on standard output and ends the process
// with status 1, leaving no trace of the run: an output is abandoned rather
// than completed, and a file changed in place is abandoned with nothing
// stored. The routines return only when everything has been done.

#include "nbe.h"

#include <sys/stat.h>

#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The containers of the RIFF family hold a broadcast extension: RIFF/WAVE,
// RF64/BW64 and Wave64.
bool holds_broadcast(int format)
{
    const std::uint32_t c = container_of(format);
    return c == k_container_wav || c == NB_FORMAT_RF64 || c == NB_FORMAT_W64;
}

// How a run goes beyond the plain routine: nbe_apply_metadata_changes uses
// the defaults, nbe_edit_metadata the rules of the command.
struct rules {
    bool strict = false;         // a text too long for its field is refused ...
    bool truncate = false;       // ... unless cut at a UTF-8 boundary
    bool history_lines = false;  // coding history kept as CR LF lines
    bool dry_run = false;
    bool report = false;         // lines for the changed fields
    const unsigned char *umid = nullptr;
    std::size_t umid_size = 0;
    bool time_ref_in_seconds = false;
    double time_ref_seconds = 0.0;
    const record_changes *records = nullptr;  // made on the same handle, before its close
};

// The files of one run and what it has found to report.
struct session {
    const char *input_name = nullptr;
    const char *output_name = nullptr;
    bool in_place = false;
    nb_handle input = nullptr;
    nb_handle output = nullptr;  // the input itself in place; null in a dry-run copy
    nb_info info{};
    rules how;
    std::vector<std::string> changed;  // one line per changed field
};

// Nothing of a failed run may remain: the output is abandoned, so that a
// file of its name keeps its bytes, and a file changed in place is
// abandoned with none of the changes stored.
[[noreturn]] void fail(session &s)
{
    if (s.output != nullptr && s.output != s.input)
        nb_abandon(s.output);
    if (s.in_place)
        nb_abandon(s.input);
    else
        nb_close(s.input);
    std::exit(1);
}

// ---- texts of the report

// A text between quotes, with quotes, backslashes and control characters
// escaped; other bytes (UTF-8) as they are.
std::string quoted(const char *p, std::size_t n)
{
    std::string q = "\"";
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c == '"' || c == '\\') {
            q += '\\';
            q += static_cast<char>(c);
        } else if (c == '\r') {
            q += "\\r";
        } else if (c == '\n') {
            q += "\\n";
        } else if (c == '\t') {
            q += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            q += esc;
        } else {
            q += static_cast<char>(c);
        }
    }
    return q + "\"";
}

void note_change(session &s, const char *label, const std::string &before, const std::string &after)
{
    if (before != after)
        s.changed.push_back(std::string(label) + " : " + before + " -> " + after);
}

template <std::size_t N>
std::string field_text(const char (&field)[N])
{
    return quoted(field, strnlen(field, N));
}

// A UMID in hexadecimal, up to its last byte that is not zero.
std::string umid_text(const char (&umid)[64])
{
    std::size_t used = sizeof umid;
    while (used > 0 && umid[used - 1] == 0)
        --used;
    if (used == 0)
        return "none";
    std::string hex;
    for (std::size_t i = 0; i < used; ++i) {
        char b[4];
        std::snprintf(b, sizeof b, "%02X", static_cast<unsigned char>(umid[i]));
        hex += b;
    }
    return hex;
}

std::string loudness_text(std::int16_t v)
{
    char t[32];
    std::snprintf(t, sizeof t, "%.2f", v / 100.0);
    return t;
}

std::uint64_t time_ref_of(const nb_broadcast &b) { return static_cast<std::uint64_t>(b.time_ref_high) << 32 | b.time_ref_low; }

void report_broadcast(session &s, const nb_broadcast &a, const nb_broadcast &b)
{
    note_change(s, "bext Description", field_text(a.description), field_text(b.description));
    note_change(s, "bext Originator", field_text(a.originator), field_text(b.originator));
    note_change(s, "bext Originator ref", field_text(a.origination_ref), field_text(b.origination_ref));
    note_change(s, "bext Origination date", field_text(a.origination_date), field_text(b.origination_date));
    note_change(s, "bext Origination time", field_text(a.origination_time), field_text(b.origination_time));
    note_change(s, "bext Time ref", std::to_string(time_ref_of(a)), std::to_string(time_ref_of(b)));
    note_change(s, "bext UMID", umid_text(a.umid), umid_text(b.umid));
    note_change(s, "bext Loudness value", loudness_text(a.loudness_value), loudness_text(b.loudness_value));
    note_change(s, "bext Loudness range", loudness_text(a.loudness_range), loudness_text(b.loudness_range));
    note_change(s, "bext Max true peak", loudness_text(a.max_true_peak_level), loudness_text(b.max_true_peak_level));
    note_change(s, "bext Max momentary loudness", loudness_text(a.max_momentary_loudness),
                loudness_text(b.max_momentary_loudness));
    note_change(s, "bext Max short term loudness", loudness_text(a.max_short_term_loudness),
                loudness_text(b.max_short_term_loudness));
    auto history = [](const nb_broadcast &r) {
        const std::size_t n = r.coding_history_size < k_history_width ? r.coding_history_size : k_history_width;
        return quoted(r.coding_history, n);
    };
    note_change(s, "bext Coding history", history(a), history(b));
}

// ---- the broadcast extension's fields

// The length of text cut to at most width bytes. Under the command's rules
// a longer text is refused (printed, false) unless truncation was asked
// for, which never splits a UTF-8 character.
bool fit(const session &s, const char *label, const char *text, std::size_t length, std::size_t width, std::size_t &n)
{
    n = length < width ? length : width;
    if (length <= width || !s.how.strict)
        return true;
    if (!s.how.truncate) {
        std::printf("Error : The %s given is %zu bytes long; its field holds at most %zu bytes. Give a shorter "
                    "text, or --truncate to cut it to fit.\n",
                    label, length, width);
        return false;
    }
    // text[n] is the first byte left out: while it continues a character,
    // that character would be split.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return true;
}

// A fixed-width field gets the text's first bytes, as many as fit; the rest
// of the field is cleared. A text that fills the field leaves no NUL.
template <std::size_t N>
bool set_text(const session &s, const char *label, char (&field)[N], const char *text)
{
    std::size_t n;
    if (!fit(s, label, text, std::strlen(text), N, n))
        return false;
    std::memset(field, 0, N);
    std::memcpy(field, text, n);
    return true;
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
void set_time_ref(nb_broadcast &bext, std::uint64_t frames)
{
    bext.time_ref_low = static_cast<std::uint32_t>(frames & 0xFFFFFFFFu);
    bext.time_ref_high = static_cast<std::uint32_t>(frames >> 32);
}

bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

void store_history(nb_broadcast &bext, const char *text, std::size_t n)
{
    std::memset(bext.coding_history, 0, k_history_width);
    std::memcpy(bext.coding_history, text, n);
    bext.coding_history_size = static_cast<std::uint32_t>(n);
}

// Replaces the coding history with text, cut to the field.
void replace_history(nb_broadcast &bext, const char *text) { store_history(bext, text, strnlen(text, k_history_width)); }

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

// Text with every line ending in CR LF: a lone LF or CR becomes CR LF, and
// a last line without an end gets one.
std::string crlf_lines(const char *text)
{
    std::string out;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            out += "\r\n";
            if (p[0] == '\r' && p[1] == '\n')
                ++p;
        } else {
            out += *p;
        }
    }
    if (!out.empty() && out.back() != '\n')
        out += "\r\n";
    return out;
}

// The coding history under the command's rules: lines ending in CR LF; an
// appended text is a new line after the last line of the history.
bool set_history_lines(const session &s, nb_broadcast &bext, const char *text, bool append)
{
    std::string history;
    if (append) {
        std::size_t kept = bext.coding_history_size < k_history_width ? bext.coding_history_size : k_history_width;
        kept = strnlen(bext.coding_history, kept);
        while (kept > 0 && is_white(bext.coding_history[kept - 1]))
            --kept;
        history.assign(bext.coding_history, kept);
        if (kept > 0)
            history += "\r\n";
    }
    history += crlf_lines(text);
    std::size_t n;
    if (!fit(s, append ? "coding history with the appended line" : "coding history", history.c_str(), history.size(),
             k_history_width, n))
        return false;
    store_history(bext, history.data(), n);
    return true;
}

bool apply_broadcast_changes(const session &s, nb_broadcast &bext, const metadata_changes &c)
{
    if (c.description && !set_text(s, "bext description", bext.description, c.description))
        return false;
    if (c.originator && !set_text(s, "bext originator", bext.originator, c.originator))
        return false;
    if (c.origination_ref && !set_text(s, "bext originator reference", bext.origination_ref, c.origination_ref))
        return false;
    if (c.origination_date && !set_text(s, "bext origination date", bext.origination_date, c.origination_date))
        return false;
    if (c.origination_time && !set_text(s, "bext origination time", bext.origination_time, c.origination_time))
        return false;
    if (s.how.umid != nullptr) {
        // The binary UMID goes into the record as it is.
        std::memset(bext.umid, 0, sizeof bext.umid);
        std::memcpy(bext.umid, s.how.umid, s.how.umid_size < sizeof bext.umid ? s.how.umid_size : sizeof bext.umid);
    } else if (c.umid && !set_text(s, "bext UMID", bext.umid, c.umid)) {
        return false;
    }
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
    if (s.how.time_ref_in_seconds) {
        const double frames = std::round(s.how.time_ref_seconds * s.info.samplerate);
        if (!(frames >= 0.0 && frames < 9223372036854775808.0)) {
            std::printf("Error : A time reference of %.3f seconds at %d frames a second is not a count of frames a "
                        "file can hold.\n",
                        s.how.time_ref_seconds, s.info.samplerate);
            return false;
        }
        set_time_ref(bext, static_cast<std::uint64_t>(frames));
    } else if (c.time_ref) {
        set_time_ref(bext, static_cast<std::uint64_t>(std::strtoll(c.time_ref, nullptr, 10)));
    }
    if (c.coding_history) {
        if (s.how.history_lines)
            return set_history_lines(s, bext, c.coding_history, c.coding_history_append != 0);
        if (c.coding_history_append)
            append_history(bext, c.coding_history);
        else
            replace_history(bext, c.coding_history);
    }
    return true;
}

// Reads the broadcast extension of the input, applies the changes and
// stores the record into the output (the same handle when working in
// place; none in a dry-run copy). Returns 0 when the record was stored and
// 1, its message printed, when not.
int update_broadcast_info(session &s, int format, const metadata_changes &changes)
{
    nb_broadcast bext;
    std::memset(&bext, 0, sizeof bext);

    if (!holds_broadcast(format)) {
        std::puts("Error : This is not a WAV file and hence broadcast info cannot be added to it.\n");
        return 1;
    }

    const int codec = codec_of(format);
    if (codec != k_codec_pcm_16 && codec != k_codec_pcm_24 && codec != k_codec_pcm_32)
        std::puts("Warning : The EBU Technical Recommendation R68-2000 states that the only\n"
                  "          allowed encodings are Linear PCM and MPEG3. This file is not in\n"
                  "          the right format.\n");

    const int found = nb_command(s.input, NB_CMD_GET_BROADCAST, &bext, static_cast<int>(sizeof bext));
    // A copy without a record of its own starts from an empty one.
    if (found == 0 && s.in_place) {
        std::puts("Error : Attempting in-place broadcast info update, but file does not\n"
                  "        have a 'bext' chunk to modify. The solution is to specify both\n"
                  "        input and output files on the command line.\n");
        return 1;
    }

    const nb_broadcast before = bext;
    if (!apply_broadcast_changes(s, bext, changes))
        return 1;
    if (s.how.report)
        report_broadcast(s, before, bext);

    if (s.output != nullptr && nb_command(s.output, NB_CMD_SET_BROADCAST, &bext, static_cast<int>(sizeof bext)) == 0) {
        std::puts("Error : Setting of broadcast info chunks failed.\n");
        return 1;
    }
    return 0;
}

// ---- the samples

// Float and double samples are copied as the library reads them, with no
// scaling: a double holds every float exactly, so the copy has the input's
// values whatever their peak, silence included. The writes are not
// examined here: a failed write makes the close fail.
void copy_doubles(nb_handle output, nb_handle input, int channels)
{
    constexpr int k_samples = 4096;
    static double buffer[k_samples];
    const int frames = channels > 0 ? k_samples / channels : 0;
    if (frames <= 0)
        return;
    std::int64_t n;
    do {
        n = nb_readf_double(input, buffer, frames);
        nb_writef_double(output, buffer, n);
    } while (n > 0);
}

// The copy routines take chunks of at most this many samples, and so copy
// nothing of a file with more channels than that.
constexpr int k_copy_samples = 4096;

// A file of more channels than a chunk of the copy routines holds (WAV
// allows 65535) is copied a frame at a time, through a buffer of its own.
void copy_wide_frames(nb_handle output, nb_handle input, int channels, bool as_doubles)
{
    std::vector<double> d(as_doubles ? static_cast<std::size_t>(channels) : 0);
    std::vector<std::int32_t> i(as_doubles ? 0 : static_cast<std::size_t>(channels));
    std::int64_t n;
    do {
        n = as_doubles ? nb_readf_double(input, d.data(), 1) : nb_readf_int(input, i.data(), 1);
        if (as_doubles)
            nb_writef_double(output, d.data(), n);
        else
            nb_writef_int(output, i.data(), n);
    } while (n > 0);
}

// ---- the text items

const char *item_name(int id)
{
    static const char *const names[] = {"", "title", "copyright", "software", "artist", "comment", "date", "album", "genre"};
    return id >= 1 && id <= 8 ? names[id] : "text item";
}

void set_text_items(session &s, const metadata_changes &c)
{
    const struct {
        int id;
        const char *text;
        const char *label;
    } items[] = {
        {1, c.string_1, "Title"}, {2, c.string_2, "Copyright"}, {4, c.string_4, "Artist"}, {5, c.string_5, "Comment"},
        {6, c.string_6, "Date"},  {7, c.string_7, "Album"},     {8, c.string_8, "Genre"},
    };
    const char *target_name = s.in_place ? s.input_name : s.output_name;
    for (const auto &item : items) {
        if (item.text == nullptr)
            continue;
        if (s.how.report) {
            // A copy starts from the input's items.
            const char *old = nb_get_string(s.input, item.id);
            note_change(s, item.label, old ? quoted(old, std::strlen(old)) : "(none)",
                        quoted(item.text, std::strlen(item.text)));
        }
        if (s.output != nullptr && nb_set_string(s.output, item.id, item.text) != 0) {
            std::printf("Error : Not able to store the %s (text item %d) in file '%s' : %s\n", item_name(item.id),
                        item.id, target_name, nb_strerror(s.output));
            fail(s);
        }
    }
}

// ---- the run

// The warnings the library logged for h: with null, those of the close
// that completed the changed file (a rebuilt file that lost its other
// names or its owner); for the output of a copy, those of taking the
// input's records (what a WAV file cannot hold of them).
void print_log_warnings(nb_handle h)
{
    static char log[65536];
    if (nb_command(h, NB_CMD_GET_LOG_TEXT, log, static_cast<int>(sizeof log)) <= 0)
        return;
    for (const char *line = log; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        const std::size_t n = end ? static_cast<std::size_t>(end - line) : std::strlen(line);
        if (std::strncmp(line, "Warning : ", 10) == 0)
            std::printf("%.*s\n", static_cast<int>(n), line);
        line += end ? n + 1 : n;
    }
}

bool same_file(const char *a, const char *b)
{
    struct stat x, y;
    return stat(a, &x) == 0 && stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

void open_files(session &s)
{
    if (s.in_place) {
        // A dry run opens for updating too, so that what the file cannot
        // take is found, and then abandons the handle.
        s.input = nb_open(s.input_name, NB_MODE_RDWR, &s.info);
        s.output = s.input;
        if (s.input == nullptr) {
            std::printf("Error : Not able to open input file '%s' : %s\n", s.input_name, nb_strerror(nullptr));
            std::exit(1);
        }
        return;
    }
    s.input = nb_open(s.input_name, NB_MODE_READ, &s.info);
    if (s.input == nullptr) {
        std::printf("Error : Not able to open input file '%s' : %s\n", s.input_name, nb_strerror(nullptr));
        std::exit(1);
    }
    // Writing the copy over its own input would destroy the input.
    if (same_file(s.input_name, s.output_name)) {
        std::printf("Error : The input file '%s' and the output file '%s' are the same file. A copy needs an "
                    "output of its own; to change the file in place, give its name alone.\n",
                    s.input_name, s.output_name);
        nb_close(s.input);
        std::exit(1);
    }
    // The copy is a WAV file of the input's codec, in the container's own
    // byte order.
    s.info.format = static_cast<int>(k_container_wav | (static_cast<std::uint32_t>(s.info.format) & NB_FORMAT_CODEC_MASK));
    if (s.how.dry_run)
        return;
    s.output = nb_open(s.output_name, NB_MODE_WRITE, &s.info);
    if (s.output == nullptr) {
        std::printf("Error : Not able to open output file '%s' : %s\n", s.output_name, nb_strerror(nullptr));
        nb_close(s.input);
        std::exit(1);
    }
    // The copy keeps every record of the input that it does not change;
    // the changes below are made over them.
    nb_handle from = s.input;
    if (nb_command(s.output, NB_CMD_COPY_RECORDS, &from, static_cast<int>(sizeof from)) == 0) {
        std::printf("Error : Not able to copy the metadata of input file '%s' into output file '%s' : %s\n",
                    s.input_name, s.output_name, nb_strerror(s.output));
        fail(s);
    }
    print_log_warnings(s.output);
}

void run(const char *filenames[2], const metadata_changes &changes, const rules &how)
{
    session s;
    s.input_name = filenames[0];
    s.output_name = filenames[1];
    s.in_place = s.output_name == nullptr;
    s.how = how;

    open_files(s);

    // As a copy the record goes into the output before any sample data.
    if (changes.broadcast_info != 0 && update_broadcast_info(s, s.info.format, changes) != 0)
        fail(s);

    // The other records go into the same open file, so that one close
    // stores every change or, after a failure, none is stored; in a copy
    // before the samples, as the records taken from the input are.
    const bool records = s.how.records != nullptr && !s.how.dry_run && nbe_record_changes_wanted(s.how.records);
    if (records) {
        if (nbe_change_records(s.output, s.input, &s.info, s.in_place ? s.input_name : s.output_name, s.how.records) != 0)
            fail(s);
        // A loudness measurement has read the input to its end.
        if (!s.in_place && s.how.records->measure_loudness && nb_seek(s.input, 0) != 0) {
            std::printf("Error : Not able to read input file '%s' again from its start : %s\n", s.input_name,
                        nb_strerror(s.input));
            fail(s);
        }
    }

    if (!s.in_place && s.output != nullptr) {
        const int codec = codec_of(s.info.format);
        if (s.info.channels > k_copy_samples)
            copy_wide_frames(s.output, s.input, s.info.channels, codec == k_codec_float || codec == k_codec_double);
        else if (codec == k_codec_float || codec == k_codec_double)
            copy_doubles(s.output, s.input, s.info.channels);
        else
            nbe_copy_data_int(s.output, s.input, s.info.channels);
        // The copy loops stop at the first read that gives nothing, which
        // is also how a read error ends them: a copy that stopped short of
        // the end is no copy.
        if (nb_error(s.input) != 0) {
            std::printf("Error : Not able to read input file '%s' : %s\n", s.input_name, nb_strerror(s.input));
            fail(s);
        }
    }

    set_text_items(s, changes);

    if (s.how.dry_run) {
        if (s.in_place)
            nb_abandon(s.input);
        else
            nb_close(s.input);
    } else {
        // Closing completes the file the changes went into; the library
        // keeps the text of a failed close where nb_strerror(NULL) gives it,
        // and leaves no trace of the file it could not complete.
        if (nb_close(s.output) != 0) {
            std::printf("Error : Not able to complete output file '%s' : %s\n", s.in_place ? s.input_name : s.output_name,
                        nb_strerror(nullptr));
            if (!s.in_place)
                nb_close(s.input);
            std::exit(1);
        }
        print_log_warnings(nullptr);
        if (!s.in_place)
            nb_close(s.input);
    }

    if (s.how.report) {
        if (s.changed.empty() && !records)
            std::puts("No field changed: each already held the value given.");
        for (const std::string &line : s.changed)
            std::puts(line.c_str());
    }
    if (s.how.dry_run)
        std::printf("Dry run : nothing was changed%s.\n", s.in_place ? "" : ", and the output was not created");
}

} // namespace

extern "C" void nbe_apply_metadata_changes(const char *filenames[2], const metadata_changes *changes)
{
    run(filenames, *changes, rules{});
}

extern "C" void nbe_edit_metadata(const char *filenames[2], const metadata_changes *changes, const metadata_edit *edit)
{
    rules how;
    how.strict = true;
    how.history_lines = true;
    if (edit != nullptr) {
        how.truncate = edit->truncate != 0;
        how.dry_run = edit->dry_run != 0;
        how.report = edit->dry_run != 0 || edit->quiet == 0;
        if (edit->umid != nullptr && edit->umid_size > 0) {
            how.umid = edit->umid;
            how.umid_size = static_cast<std::size_t>(edit->umid_size);
        }
        how.time_ref_in_seconds = edit->time_ref_in_seconds != 0;
        how.time_ref_seconds = edit->time_ref_seconds;
        how.records = edit->records;
    } else {
        how.report = true;
    }
    run(filenames, *changes, how);
}
