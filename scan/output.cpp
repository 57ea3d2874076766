// The three forms of a record: JSON Lines, CSV and the text table.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "nbe.h"
#include "record.hpp"
#include "scan.hpp"

namespace scan {

namespace {

bool valid_utf8_text(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n;) {
        // Plain ASCII, eight bytes at a time.
        uint64_t word;
        if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080ull) == 0)) {
            i += 8;
            continue;
        }
        const unsigned c = p[i];
        std::size_t len;
        unsigned cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

}  // namespace

bool valid_utf8(const std::string& s) { return valid_utf8_text(s); }

std::string as_utf8(const std::string& s) {
    if (valid_utf8(s)) return s;
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string hex(const std::string& s) {
    static const char k_digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        out += k_digits[c >> 4];
        out += k_digits[c & 15];
    }
    return out;
}

bool unhex(const std::string& h, std::string& out) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (h.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < h.size(); i += 2) {
        const int a = digit(h[i]), b = digit(h[i + 1]);
        if (a < 0 || b < 0) return false;
        out += static_cast<char>(a * 16 + b);
    }
    return true;
}

namespace {

// n as decimal digits, at least width of them (zeros before).
void append_digits(std::string& out, long long n, int width) {
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, n).ptr;
    for (int k = static_cast<int>(end - buf); k < width; ++k) out += '0';
    out.append(buf, end);
}

}  // namespace

std::string hms(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.0e15) return "unknown";
    const long long ms = std::llround(seconds * 1000.0);
    std::string t;
    append_digits(t, ms / 3600000, 2);
    t += ':';
    append_digits(t, ms / 60000 % 60, 2);
    t += ':';
    append_digits(t, ms / 1000 % 60, 2);
    t += '.';
    append_digits(t, ms % 1000, 3);
    return t;
}

#define NB_SCAN_INLINE __attribute__((always_inline)) inline

namespace {

// JSON text of a record, as nlohmann's dump() writes it without indent,
// byte for byte, for less work: keys and texts are copied in runs and
// escaped only where they must be, integers go through to_chars. Texts
// that are no valid UTF-8 are left to the library's serializer, and
// floating-point numbers go through the same shortest round-trip
// conversion (Grisu2) its serializer uses.
void append_escaped(std::string& out, std::string_view t) {
    if (!valid_utf8_text(t)) {
        out += json(std::string(t)).dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
    out += '"';
    std::size_t run = 0;
    const std::size_t n = t.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Eight bytes at a time while none is a control character, a
        // quote or a backslash (the text is valid UTF-8: bytes past ASCII
        // are copied as they are).
        for (uint64_t w; i + 8 <= n;) {
            std::memcpy(&w, t.data() + i, 8);
            constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            const uint64_t ascii = ~w & highs;  // where the byte is below 0x80
            const uint64_t control = (w - ones * 0x20) & ascii;
            const uint64_t q = w ^ (ones * '"'), b = w ^ (ones * '\\');
            const uint64_t quote = (q - ones) & ~q & highs, backslash = (b - ones) & ~b & highs;
            if ((control | quote | backslash) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(t, run, i - run);
        run = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default: {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        }
        }
    }
    out.append(t, run, std::string::npos);
    out += '"';
}

// Numbers as JSON and the cells write them.
template <class Int>
void append_int(std::string& out, Int v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// A double as JSON writes it: the shortest text that reads back as the same
// value (the JSON library's Grisu2), null for what is not finite. Returns
// the length of the text in f (64 bytes).
std::size_t json_double_text(char* f, double x) {
    if (!std::isfinite(x)) {
        std::memcpy(f, "null", 4);
        return 4;
    }
    return static_cast<std::size_t>(nlohmann::detail::to_chars(f, f + 64, x) - f);
}

void append_json_double(std::string& out, double x) {
    char f[64];
    out.append(f, json_double_text(f, x));
}

// A double as the cells show it: the text of printf's "%.10g", without its
// format interpreter.
void append_plain_double(std::string& out, double x) {
    char buf[32];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 10).ptr);
}

// Level of a fraction of full scale, rounded to hundredths of a dB; false
// for silence, which has none.
bool dbfs(double peak, double& level) {
    if (!(peak > 0)) return false;
    level = std::round(20.0 * std::log10(peak) * 100.0) / 100.0;
    return true;
}

double overall_of(const record& r) {
    double overall = 0.0;
    for (double p : r.peak) overall = p > overall ? p : overall;
    return overall;
}

const char* status_name(record::status_t s) {
    return s == record::ok ? "ok" : s == record::failed ? "failed" : "skipped";
}

const char* const k_loudness_names[5] = {"integrated", "range", "true_peak", "max_momentary", "max_short_term"};

// ---- JSON Lines

// Text of a known length: the keys, with the comma before them and the
// colon after (every key is one of this program's own names, which need
// no escapes).
template <std::size_t N>
NB_SCAN_INLINE void lit(std::string& out, const char (&text)[N]) {
    out.append(text, N - 1);
}

// A double's JSON text, kept for a value that comes again.
struct json_number {
    double value = 0;
    bool set = false;
    std::size_t n = 0;
    char text[64];
    void put(std::string& out, double x) {
        if (!set || std::memcmp(&x, &value, sizeof x) != 0) {
            n = json_double_text(text, x);
            value = x;
            set = true;
        }
        out.append(text, n);
    }
};

// The peaks and their levels. Channels often share a peak, and the overall
// peak is one of them: each text is made once.
void json_peaks(const record& r, std::string& out) {
    const std::size_t channels = r.peak.size();
    double overall = 0.0;
    std::size_t loudest = 0;
    for (std::size_t c = 0; c < channels; ++c)
        if (r.peak[c] > overall) overall = r.peak[c], loudest = c;
    json_number peak, level, overall_peak, overall_level;
    double l;
    lit(out, ",\"peak\":[");
    for (std::size_t c = 0; c < channels; ++c) {
        if (c) out += ',';
        peak.put(out, r.peak[c]);
        if (c == loudest) overall_peak = peak;
    }
    lit(out, "],\"peak_dbfs\":[");
    for (std::size_t c = 0; c < channels; ++c) {
        if (c) out += ',';
        if (dbfs(r.peak[c], l))
            level.put(out, l);
        else
            lit(out, "null");
        if (c == loudest) overall_level = level;
    }
    lit(out, "],\"peak_overall\":");
    // (With no channel louder than silence, the overall peak is 0.)
    overall_peak.put(out, overall);
    lit(out, ",\"peak_overall_dbfs\":");
    if (dbfs(overall, l))
        overall_level.put(out, l);
    else
        lit(out, "null");
}

void json_line(const record& r, std::string& out) {
    lit(out, "{\"path\":");
    append_escaped(out, r.path);
    if (!r.path_hex.empty()) {
        lit(out, ",\"path_hex\":");
        append_escaped(out, r.path_hex);
    }
    switch (r.status) {
    case record::ok: lit(out, ",\"status\":\"ok\""); break;
    case record::failed: lit(out, ",\"status\":\"failed\""); break;
    case record::skipped: lit(out, ",\"status\":\"skipped\""); break;
    }
    if (r.has_size) {
        lit(out, ",\"size\":");
        append_int(out, r.size);
    }
    if (r.opened) {
        lit(out, ",\"container\":");
        append_escaped(out, r.container);
        lit(out, ",\"codec\":");
        append_escaped(out, r.codec);
        lit(out, ",\"format\":");
        append_escaped(out, r.format);
        lit(out, ",\"endian\":");
        append_escaped(out, r.endian);
        lit(out, ",\"samplerate\":");
        append_int(out, r.samplerate);
        lit(out, ",\"frames\":");
        if (r.frames_known)
            append_int(out, r.frames);
        else
            lit(out, "null");
        lit(out, ",\"channels\":");
        append_int(out, r.channels);
        lit(out, ",\"sections\":");
        append_int(out, r.sections);
        lit(out, ",\"seekable\":");
        out += r.seekable ? "true" : "false";
        lit(out, ",\"duration\":");
        if (r.has_duration)
            append_json_double(out, r.duration);
        else
            lit(out, "null");
        if (r.has_peak) json_peaks(r, out);
        if (r.has_loudness) {
            lit(out, ",\"loudness\":");
            if (r.loudness_measured) {
                for (int i = 0; i < 5; ++i) {
                    out += i ? ",\"" : "{\"";
                    out += k_loudness_names[i];
                    lit(out, "\":");
                    append_json_double(out, r.loudness[i]);  // null when not finite
                }
                out += '}';
            } else {
                lit(out, "null");
            }
        }
    }
    if (r.has_error) {
        lit(out, ",\"error\":");
        append_escaped(out, r.error);
    }
    if (r.has_warnings) {
        lit(out, ",\"warnings\":");
        out += '[';
        for (std::size_t i = 0; i < r.warnings.size(); ++i) {
            if (i) out += ',';
            append_escaped(out, r.warnings[i]);
        }
        out += ']';
    }
    if (r.opened) {
        lit(out, ",\"md5\":");
        if (r.has_md5) {
            lit(out, "{\"kind\":");
            append_escaped(out, r.md5_kind);
            lit(out, ",\"stored\":");
            append_escaped(out, r.md5_stored);
            lit(out, ",\"status\":");
            append_escaped(out, r.md5_status);
            out += '}';
        } else {
            lit(out, "null");
        }
        lit(out, ",\"cues\":");
        append_int(out, r.cues);
        lit(out, ",\"broadcast\":");
        if (r.has_broadcast) {
            lit(out, "{\"description\":");
            append_escaped(out, r.description);
            lit(out, ",\"originator\":");
            append_escaped(out, r.originator);
            lit(out, ",\"origination_ref\":");
            append_escaped(out, r.origination_ref);
            lit(out, ",\"origination_date\":");
            append_escaped(out, r.origination_date);
            lit(out, ",\"origination_time\":");
            append_escaped(out, r.origination_time);
            lit(out, ",\"time_reference\":");
            append_int(out, r.time_reference);
            lit(out, ",\"time_of_day\":");
            if (r.has_time_of_day)
                append_escaped(out, r.time_of_day);
            else
                lit(out, "null");
            lit(out, ",\"version\":");
            append_int(out, r.version);
            out += '}';
        } else {
            lit(out, "null");
        }
        lit(out, ",\"strings\":");
        out += '{';
        for (std::size_t i = 0; i < r.strings.size(); ++i) {
            out += i ? ",\"" : "\"";
            out += k_string_names[r.strings[i].first];
            lit(out, "\":");
            append_escaped(out, r.strings[i].second);
        }
        out += '}';
        lit(out, ",\"loops\":");
        append_int(out, r.loops);
    }
    lit(out, "}\n");
}

// ---- CSV

// One CSV field, quoted when it holds a comma, a quote or a line break. A
// text a spreadsheet would take for a formula gets an apostrophe before it
// (nbe_csv_guard: numbers, and the lists of them, stay as they are).
void csv_field(std::string& line, std::string_view v, bool first) {
    if (!first) line += ',';
    const bool guard = nbe_csv_guard(v.data(), v.size()) != 0;
    bool plain = true;
    for (const char c : v)
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            plain = false;
            break;
        }
    if (plain) {
        if (guard) line += '\'';
        line += v;
        return;
    }
    line += '"';
    if (guard) line += '\'';
    for (char c : v) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

// The columns of the CSV output, in order.
const char* const k_csv_columns[] = {
    "path", "status", "size", "container", "codec", "format", "endian", "samplerate", "frames", "channels",
    "sections", "seekable", "duration", "peak", "peak_dbfs", "peak_overall", "peak_overall_dbfs", "warnings",
    "description", "originator", "origination_ref", "origination_date", "origination_time", "time_reference",
    "time_of_day", "title", "copyright", "software", "artist", "comment", "date", "album", "genre", "loops",
    "cues", "md5", "md5_status", "loudness_integrated", "loudness_range", "loudness_true_peak", "loudness_max_momentary",
    "loudness_max_short_term", "error", "path_hex",
};

// The cells of a record's line. Texts go through csv_field; numbers, and
// the lists of them, are never quoted nor guarded, and are written as they
// are made.
class csv_writer {
public:
    explicit csv_writer(std::string& line) : line_(line) {}
    // Room for a cell of numbers, written by the caller.
    std::string& cell() {
        sep();
        return line_;
    }
    void put(std::string_view text) {
        csv_field(line_, text, first_);
        first_ = false;
    }
    template <class Int>
    void put_int(Int v) {
        append_int(cell(), v);
    }
    void put_double(double v) { append_plain_double(cell(), v); }
    void empty() { sep(); }

private:
    void sep() {
        if (!first_) line_ += ',';
        first_ = false;
    }
    std::string& line_;
    bool first_ = true;
};

void csv_line(const record& r, std::string& out) {
    csv_writer w(out);
    w.put(r.path);
    w.put(status_name(r.status));
    if (r.has_size)
        w.put_int(r.size);
    else
        w.empty();
    if (r.opened) {
        w.put(r.container);
        w.put(r.codec);
        w.put(r.format);
        w.put(r.endian);
        w.put_int(r.samplerate);
        if (r.frames_known)
            w.put_int(r.frames);
        else
            w.empty();
        w.put_int(r.channels);
        w.put_int(r.sections);
        w.put(r.seekable ? "true" : "false");
        if (r.has_duration)
            w.put_double(r.duration);
        else
            w.empty();
    } else {
        for (int c = 0; c < 10; ++c) w.empty();
    }
    if (r.opened && r.has_peak) {
        std::string& peaks = w.cell();
        for (std::size_t c = 0; c < r.peak.size(); ++c) {
            if (c) peaks += ';';
            append_plain_double(peaks, r.peak[c]);
        }
        std::string& levels = w.cell();
        double level;
        for (std::size_t c = 0; c < r.peak.size(); ++c) {
            if (c) levels += ';';
            if (dbfs(r.peak[c], level))
                append_plain_double(levels, level);
            else
                levels += "-inf";
        }
        const double overall = overall_of(r);
        w.put_double(overall);
        // Silence has a peak and no level: minus infinity.
        if (dbfs(overall, level))
            w.put_double(level);
        else
            w.put("-inf");
    } else {
        for (int c = 0; c < 4; ++c) w.empty();
    }
    if (r.has_warnings && !r.warnings.empty()) {
        thread_local std::string list;
        list.clear();
        for (std::size_t i = 0; i < r.warnings.size(); ++i) {
            if (i) list += " | ";
            list += r.warnings[i];
        }
        w.put(list);
    } else {
        w.empty();
    }
    if (r.opened && r.has_broadcast) {
        w.put(r.description);
        w.put(r.originator);
        w.put(r.origination_ref);
        w.put(r.origination_date);
        w.put(r.origination_time);
        w.put_int(r.time_reference);
        if (r.has_time_of_day)
            w.put(r.time_of_day);
        else
            w.empty();
    } else {
        for (int c = 0; c < 7; ++c) w.empty();
    }
    std::size_t s = 0;
    for (int id = 1; id <= 8; ++id) {
        if (r.opened && s < r.strings.size() && r.strings[s].first == id)
            w.put(r.strings[s++].second);
        else
            w.empty();
    }
    if (r.opened) {
        w.put_int(r.loops);
        w.put_int(r.cues);
    } else {
        w.empty();
        w.empty();
    }
    if (r.opened && r.has_md5) {
        w.put(r.md5_stored);
        w.put(r.md5_status);
    } else {
        w.empty();
        w.empty();
    }
    for (int i = 0; i < 5; ++i) {
        if (r.opened && r.has_loudness && r.loudness_measured && !std::isnan(r.loudness[i]))
            w.put_double(r.loudness[i]);
        else
            w.empty();
    }
    if (r.has_error)
        w.put(r.error);
    else
        w.empty();
    w.put(r.path_hex);
    out += '\n';
}

// ---- The text table

// Control characters of a text shown on a terminal, as \xNN.
void append_shown(std::string& out, std::string_view t) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c >= 0x20 && c != 0x7F) continue;
        static const char k_hex[] = "0123456789ABCDEF";
        out.append(t.data() + run, i - run);
        const char code[4] = {'\\', 'x', k_hex[c >> 4], k_hex[c & 15]};
        out.append(code, 4);
        run = i + 1;
    }
    out.append(t.data() + run, t.size() - run);
}

// A column of the table: the text, then spaces up to its width (left:
// spaces first), then the space between columns.
void column(std::string& out, std::string_view text, std::size_t width, bool left = false) {
    if (left) out.append(width > text.size() ? width - text.size() : 0, ' ');
    out += text;
    if (!left) out.append(width > text.size() ? width - text.size() : 0, ' ');
    out += ' ';
}

template <class Int>
void number_column(std::string& out, Int v, std::size_t width) {
    char buf[24];
    column(out, std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf)),
           width, true);
}

void table_line(const record& r, std::string& out) {
    const std::size_t warns = r.has_warnings ? r.warnings.size() : 0;
    column(out, status_name(r.status), 7);
    // A file that could not be opened has no fields to show; one whose
    // samples failed has them, and its reason follows the path.
    if (!r.opened) {
        column(out, "-", 6);
        column(out, "-", 18);
        column(out, "-", 6, true);
        column(out, "-", 3, true);
        column(out, "-", 13, true);
        column(out, "-", 9, true);
        number_column(out, warns, 4);
        append_shown(out, r.path);
        out += ": ";
        if (r.has_error) append_shown(out, r.error);
        out += '\n';
        return;
    }
    column(out, r.container, 6);
    column(out, r.codec, 18);
    number_column(out, r.samplerate, 6);
    number_column(out, r.channels, 3);
    column(out, r.has_duration ? hms(r.duration) : "unknown", 13, true);
    // The level as printf's "%.2f" gives it.
    char level[64] = "-";
    std::size_t n = 1;
    if (r.has_peak) {
        double d;
        if (dbfs(overall_of(r), d))
            n = static_cast<std::size_t>(std::to_chars(level, level + sizeof level, d, std::chars_format::fixed, 2).ptr -
                                         level);
        else
            n = 4, std::memcpy(level, "-inf", 4);
    }
    column(out, std::string_view(level, n), 9, true);
    number_column(out, warns, 4);
    append_shown(out, r.path);
    if (r.has_error && !r.error.empty()) {
        out += ": ";
        append_shown(out, r.error);
    }
    out += '\n';
}

}  // namespace

const char* const k_string_names[9] = {"", "title", "copyright", "software", "artist", "comment", "date", "album",
                                       "genre"};

void record::clear() {
    status = ok;
    path.clear();
    path_hex.clear();
    has_size = has_error = has_warnings = opened = false;
    size = 0;
    error.clear();
    warnings.clear();
    container = codec = endian = "";
    format[0] = '\0';
    samplerate = channels = sections = 0;
    frames_known = seekable = has_duration = false;
    frames = 0;
    duration = 0;
    has_peak = has_loudness = loudness_measured = false;
    peak.clear();
    has_md5 = false;
    md5_kind = md5_status = "";
    md5_stored.clear();
    cues = 0;
    has_broadcast = has_time_of_day = false;
    description.clear();
    originator.clear();
    origination_ref.clear();
    origination_date.clear();
    origination_time.clear();
    time_of_day.clear();
    time_reference = 0;
    version = 0;
    strings.clear();
    loops = 0;
}

std::string header(const options& o) {
    if (o.format == output_format::json) return "";
    if (o.format == output_format::csv) {
        std::string line;
        bool first = true;
        for (const char* c : k_csv_columns) {
            csv_field(line, c, first);
            first = false;
        }
        return line + "\n";
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-7s %-6s %-18s %6s %3s %13s %9s %4s %s\n", "STATUS", "TYPE", "CODEC", "RATE",
                  "CH", "DURATION", "PEAK dBFS", "WARN", "PATH");
    return buf;
}

void format_record(const record& r, const options& o, std::string& out) {
    if (out.capacity() < out.size() + 1024) out.reserve(out.size() + 1024);
    switch (o.format) {
    case output_format::json:
        json_line(r, out);
        return;
    case output_format::csv:
        csv_line(r, out);
        return;
    case output_format::text:
        table_line(r, out);
        return;
    }
}

}  // namespace scan
