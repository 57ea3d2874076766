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

std::string hms(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0 || seconds > 9.0e15) return "unknown";
    const long long ms = std::llround(seconds * 1000.0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60,
                  ms % 1000);
    return buf;
}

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
// value (the JSON library's Grisu2), null for what is not finite.
void append_json_double(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += "null";
        return;
    }
    char f[64];
    out.append(f, nlohmann::detail::to_chars(f, f + sizeof f, x));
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

// Every key is one of this program's own names, which need no escapes.
void key(std::string& out, const char* k) {
    out += ",\"";
    out += k;
    out += "\":";
}

void json_line(const record& r, std::string& out) {
    out += "{\"path\":";
    append_escaped(out, r.path);
    if (!r.path_hex.empty()) {
        key(out, "path_hex");
        append_escaped(out, r.path_hex);
    }
    key(out, "status");
    out += '"';
    out += status_name(r.status);
    out += '"';
    if (r.has_size) {
        key(out, "size");
        append_int(out, r.size);
    }
    if (r.opened) {
        key(out, "container");
        append_escaped(out, r.container);
        key(out, "codec");
        append_escaped(out, r.codec);
        key(out, "format");
        append_escaped(out, r.format);
        key(out, "endian");
        append_escaped(out, r.endian);
        key(out, "samplerate");
        append_int(out, r.samplerate);
        key(out, "frames");
        if (r.frames_known)
            append_int(out, r.frames);
        else
            out += "null";
        key(out, "channels");
        append_int(out, r.channels);
        key(out, "sections");
        append_int(out, r.sections);
        key(out, "seekable");
        out += r.seekable ? "true" : "false";
        key(out, "duration");
        if (r.has_duration)
            append_json_double(out, r.duration);
        else
            out += "null";
        if (r.has_peak) {
            key(out, "peak");
            out += '[';
            for (std::size_t c = 0; c < r.peak.size(); ++c) {
                if (c) out += ',';
                append_json_double(out, r.peak[c]);
            }
            out += ']';
            key(out, "peak_dbfs");
            out += '[';
            double level;
            for (std::size_t c = 0; c < r.peak.size(); ++c) {
                if (c) out += ',';
                if (dbfs(r.peak[c], level))
                    append_json_double(out, level);
                else
                    out += "null";
            }
            out += ']';
            const double overall = overall_of(r);
            key(out, "peak_overall");
            append_json_double(out, overall);
            key(out, "peak_overall_dbfs");
            if (dbfs(overall, level))
                append_json_double(out, level);
            else
                out += "null";
        }
        if (r.has_loudness) {
            key(out, "loudness");
            if (r.loudness_measured) {
                for (int i = 0; i < 5; ++i) {
                    out += i ? ",\"" : "{\"";
                    out += k_loudness_names[i];
                    out += "\":";
                    append_json_double(out, r.loudness[i]);  // null when not finite
                }
                out += '}';
            } else {
                out += "null";
            }
        }
    }
    if (r.has_error) {
        key(out, "error");
        append_escaped(out, r.error);
    }
    if (r.has_warnings) {
        key(out, "warnings");
        out += '[';
        for (std::size_t i = 0; i < r.warnings.size(); ++i) {
            if (i) out += ',';
            append_escaped(out, r.warnings[i]);
        }
        out += ']';
    }
    if (r.opened) {
        key(out, "md5");
        if (r.has_md5) {
            out += "{\"kind\":";
            append_escaped(out, r.md5_kind);
            out += ",\"stored\":";
            append_escaped(out, r.md5_stored);
            out += ",\"status\":";
            append_escaped(out, r.md5_status);
            out += '}';
        } else {
            out += "null";
        }
        key(out, "cues");
        append_int(out, r.cues);
        key(out, "broadcast");
        if (r.has_broadcast) {
            out += "{\"description\":";
            append_escaped(out, r.description);
            out += ",\"originator\":";
            append_escaped(out, r.originator);
            out += ",\"origination_ref\":";
            append_escaped(out, r.origination_ref);
            out += ",\"origination_date\":";
            append_escaped(out, r.origination_date);
            out += ",\"origination_time\":";
            append_escaped(out, r.origination_time);
            out += ",\"time_reference\":";
            append_int(out, r.time_reference);
            out += ",\"time_of_day\":";
            if (r.has_time_of_day)
                append_escaped(out, r.time_of_day);
            else
                out += "null";
            out += ",\"version\":";
            append_int(out, r.version);
            out += '}';
        } else {
            out += "null";
        }
        key(out, "strings");
        out += '{';
        for (std::size_t i = 0; i < r.strings.size(); ++i) {
            out += i ? ",\"" : "\"";
            out += k_string_names[r.strings[i].first];
            out += "\":";
            append_escaped(out, r.strings[i].second);
        }
        out += '}';
        key(out, "loops");
        append_int(out, r.loops);
    }
    out += "}\n";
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

// The cells of a record's line, each made in one buffer and then put into
// the line as a field.
class csv_writer {
public:
    explicit csv_writer(std::string& line) : line_(line) {}
    std::string& cell() {
        cell_.clear();
        return cell_;
    }
    void put() {
        csv_field(line_, cell_, first_);
        first_ = false;
    }
    void put(std::string_view text) {
        csv_field(line_, text, first_);
        first_ = false;
    }
    template <class Int>
    void put_int(Int v) {
        append_int(cell(), v);
        put();
    }
    void put_double(double v) {
        append_plain_double(cell(), v);
        put();
    }
    void empty() { put(std::string_view()); }

private:
    std::string& line_;
    std::string cell_;
    bool first_ = true;
};

void csv_line(const record& r, std::string& out) {
    thread_local std::string cell_room;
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
        w.put();
        std::string& levels = w.cell();
        double level;
        for (std::size_t c = 0; c < r.peak.size(); ++c) {
            if (c) levels += ';';
            if (dbfs(r.peak[c], level))
                append_plain_double(levels, level);
            else
                levels += "-inf";
        }
        w.put();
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
    if (r.has_warnings) {
        std::string& list = w.cell();
        for (std::size_t i = 0; i < r.warnings.size(); ++i) {
            if (i) list += " | ";
            list += r.warnings[i];
        }
        w.put();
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
void append_shown(std::string& out, const std::string& t) {
    for (unsigned char c : t) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
}

void table_line(const record& r, std::string& out) {
    const char* status = status_name(r.status);
    char buf[256];
    const std::size_t warns = r.has_warnings ? r.warnings.size() : 0;
    // A file that could not be opened has no fields to show; one whose
    // samples failed has them, and its reason follows the path.
    if (!r.opened) {
        std::snprintf(buf, sizeof buf, "%-7s %-6s %-18s %6s %3s %13s %9s %4zu ", status, "-", "-", "-", "-", "-", "-",
                      warns);
        out += buf;
        append_shown(out, r.path);
        out += ": ";
        append_shown(out, r.has_error ? r.error : std::string());
        out += '\n';
        return;
    }
    const std::string duration = r.has_duration ? hms(r.duration) : "unknown";
    char level[32] = "-";
    if (r.has_peak) {
        double d;
        if (dbfs(overall_of(r), d))
            std::snprintf(level, sizeof level, "%.2f", d);
        else
            std::snprintf(level, sizeof level, "-inf");
    }
    std::snprintf(buf, sizeof buf, "%-7s %-6s %-18s %6d %3d %13s %9s %4zu ", status, r.container, r.codec,
                  r.samplerate, r.channels, duration.c_str(), level, warns);
    out += buf;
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
