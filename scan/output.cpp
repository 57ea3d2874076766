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

bool valid_utf8(const std::string& s) {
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
void append_escaped(std::string& out, const std::string& t) {
    if (!valid_utf8(t)) {
        out += json(t).dump(-1, ' ', false, json::error_handler_t::replace);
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

// An integer or a boolean, which JSON and the cells write alike.
void append_integer(std::string& out, const json& v) {
    char buf[24];
    if (v.is_boolean())
        out += v.get<bool>() ? "true" : "false";
    else if (v.is_number_unsigned())
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get<uint64_t>()).ptr);
    else
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get<int64_t>()).ptr);
}

void append_json(std::string& out, const json& v) {
    switch (v.type()) {
    case json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v.get_ref<const json::object_t&>()) {
            if (!first) out += ',';
            first = false;
            // Every key is one of this program's own names, which need no
            // escapes.
            out += '"';
            out += key;
            out += "\":";
            append_json(out, value);
        }
        out += '}';
        return;
    }
    case json::value_t::array: {
        out += '[';
        bool first = true;
        for (const json& e : v) {
            if (!first) out += ',';
            first = false;
            append_json(out, e);
        }
        out += ']';
        return;
    }
    case json::value_t::string:
        append_escaped(out, v.get_ref<const std::string&>());
        return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::boolean:
        append_integer(out, v);
        return;
    case json::value_t::null:
        out += "null";
        return;
    case json::value_t::number_float: {
        const double x = v.get<double>();
        if (!std::isfinite(x)) {
            out += "null";
            return;
        }
        char f[64];
        out.append(f, nlohmann::detail::to_chars(f, f + sizeof f, x));
        return;
    }
    default:
        out += v.dump(-1, ' ', false, json::error_handler_t::replace);
        return;
    }
}

const std::string& text_of(const json& r, const char* key) {
    static const std::string k_none;
    auto it = r.find(key);
    return it != r.end() && it->is_string() ? it->get_ref<const std::string&>() : k_none;
}

// A value as CSV and table cells show it (numbers plainly, null empty),
// appended to out.
void append_plain(std::string& out, const json& v) {
    char buf[32];
    switch (v.type()) {
    case json::value_t::null:
        return;
    case json::value_t::string:
        out += v.get_ref<const std::string&>();
        return;
    case json::value_t::number_float:
        // The text of printf's "%.10g", without its format interpreter.
        out.append(buf, std::to_chars(buf, buf + sizeof buf, v.get<double>(), std::chars_format::general, 10).ptr);
        return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::boolean:
        append_integer(out, v);
        return;
    default:
        out += v.dump();
        return;
    }
}

// The items of a list, each as append_plain gives it (a null as
// empty_item), between separators.
void append_joined(std::string& out, const json& list, const char* sep, const char* empty_item) {
    if (!list.is_array()) return;
    bool first = true;
    for (const json& item : list) {
        if (!first) out += sep;
        first = false;
        if (item.is_null())
            out += empty_item;
        else
            append_plain(out, item);
    }
}

// One CSV field, quoted when it holds a comma, a quote or a line break. A
// text a spreadsheet would take for a formula gets an apostrophe before it
// (nbe_csv_guard: numbers, and the lists of them, stay as they are).
void csv_field(std::string& line, const std::string& v, bool first) {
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
enum csv_column {
    c_path, c_status, c_size, c_container, c_codec, c_format, c_endian, c_samplerate, c_frames, c_channels,
    c_sections, c_seekable, c_duration, c_peak, c_peak_dbfs, c_peak_overall, c_peak_overall_dbfs, c_warnings,
    c_description, c_originator, c_origination_ref, c_origination_date, c_origination_time, c_time_reference,
    c_time_of_day, c_title, c_copyright, c_software, c_artist, c_comment, c_date, c_album, c_genre, c_loops,
    c_cues, c_md5, c_md5_status, c_loudness_integrated, c_loudness_range, c_loudness_true_peak,
    c_loudness_max_momentary, c_loudness_max_short_term, c_error, c_path_hex, c_columns
};

const char* const k_csv_columns[c_columns] = {
    "path", "status", "size", "container", "codec", "format", "endian", "samplerate", "frames", "channels",
    "sections", "seekable", "duration", "peak", "peak_dbfs", "peak_overall", "peak_overall_dbfs", "warnings",
    "description", "originator", "origination_ref", "origination_date", "origination_time", "time_reference",
    "time_of_day", "title", "copyright", "software", "artist", "comment", "date", "album", "genre", "loops",
    "cues", "md5", "md5_status", "loudness_integrated", "loudness_range", "loudness_true_peak", "loudness_max_momentary",
    "loudness_max_short_term", "error", "path_hex",
};

// The column of a member of the record, of its broadcast summary or of its
// text items, or -1. The members come mostly in the order of the columns,
// so the search starts after the column found last (hint).
int column_of(const std::string& key, int& hint) {
    static const auto names = [] {
        std::array<std::string_view, c_columns> n;
        for (int c = 0; c < c_columns; ++c) n[c] = k_csv_columns[c];
        return n;
    }();
    for (int i = 0; i < c_columns; ++i) {
        const int c = (hint + i) % c_columns;
        if (names[c] == key) return hint = c + 1, c;
    }
    return -1;
}

std::string csv_line(const json& r) {
    // The value of each column, found in one pass over the record: the
    // broadcast summary, the text items, the checksum and the loudness
    // spread over columns of their own.
    const json* v[c_columns] = {};
    static const int k_loudness_skip = 9;  // "loudness_"
    int hint = 0;
    for (const auto& [key, value] : r.get_ref<const json::object_t&>()) {
        if (key == "broadcast" || key == "strings") {
            if (!value.is_object()) continue;
            for (const auto& [k, x] : value.get_ref<const json::object_t&>()) {
                const int c = column_of(k, hint);
                if (c >= 0) v[c] = &x;
            }
        } else if (key == "loudness") {
            if (!value.is_object()) continue;
            for (const auto& [k, x] : value.get_ref<const json::object_t&>()) {
                int c = -1;
                for (int l = c_loudness_integrated; l <= c_loudness_max_short_term; ++l)
                    if (k.compare(k_csv_columns[l] + k_loudness_skip) == 0) c = l;
                if (c >= 0) v[c] = &x;
            }
        } else if (key == "md5") {
            if (!value.is_object()) continue;
            const auto& m = value.get_ref<const json::object_t&>();
            for (const auto& [k, x] : m) {
                if (k == "stored") v[c_md5] = &x;
                if (k == "status") v[c_md5_status] = &x;
            }
        } else {
            const int c = column_of(key, hint);
            if (c >= 0) v[c] = &value;
        }
    }
    std::string line, cell;
    line.reserve(512);
    for (int c = 0; c < c_columns; ++c) {
        cell.clear();
        if (v[c] != nullptr) {
            switch (c) {
            case c_peak:
                append_joined(cell, *v[c], ";", "");
                break;
            case c_peak_dbfs:
                append_joined(cell, *v[c], ";", "-inf");
                break;
            case c_warnings:
                append_joined(cell, *v[c], " | ", "");
                break;
            default:
                append_plain(cell, *v[c]);
            }
        }
        // Silence has a peak and no level: minus infinity.
        if (c == c_peak_overall_dbfs && v[c_peak_overall] != nullptr && (v[c] == nullptr || v[c]->is_null()))
            cell = "-inf";
        csv_field(line, cell, c == 0);
    }
    line += '\n';
    return line;
}

// Control characters of a text shown on a terminal, as \xNN.
std::string shown(const std::string& t) {
    std::string out;
    for (unsigned char c : t) {
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string table_line(const json& r) {
    const std::string& status = text_of(r, "status");
    char buf[256];
    // A file that could not be opened has no fields to show; one whose
    // samples failed has them, and its reason follows the path.
    if (!r.contains("container")) {
        const std::size_t warns = r.contains("warnings") ? r["warnings"].size() : 0;
        std::snprintf(buf, sizeof buf, "%-7s %-6s %-18s %6s %3s %13s %9s %4zu ", status.c_str(), "-", "-", "-",
                      "-", "-", "-", warns);
        return buf + shown(text_of(r, "path")) + ": " + shown(text_of(r, "error")) + "\n";
    }
    const std::string duration = r["duration"].is_null() ? "unknown" : hms(r["duration"].get<double>());
    std::string level = "-";
    if (r.contains("peak_overall")) {
        const json& d = r["peak_overall_dbfs"];
        if (d.is_null()) {
            level = "-inf";
        } else {
            char lv[32];
            std::snprintf(lv, sizeof lv, "%.2f", d.get<double>());
            level = lv;
        }
    }
    std::snprintf(buf, sizeof buf, "%-7s %-6s %-18s %6d %3d %13s %9s %4zu ", status.c_str(),
                  text_of(r, "container").c_str(), text_of(r, "codec").c_str(), r["samplerate"].get<int>(),
                  r["channels"].get<int>(), duration.c_str(), level.c_str(), r["warnings"].size());
    const std::string& error = text_of(r, "error");
    return buf + shown(text_of(r, "path")) + (error.empty() ? "" : ": " + shown(error)) + "\n";
}

}  // namespace

std::string header(const options& o) {
    if (o.format == output_format::json) return "";
    if (o.format == output_format::csv) {
        std::string line;
        for (int c = 0; c < c_columns; ++c) csv_field(line, k_csv_columns[c], c == 0);
        return line + "\n";
    }
    char buf[256];
    std::snprintf(buf, sizeof buf, "%-7s %-6s %-18s %6s %3s %13s %9s %4s %s\n", "STATUS", "TYPE", "CODEC", "RATE",
                  "CH", "DURATION", "PEAK dBFS", "WARN", "PATH");
    return buf;
}

std::string format_record(const json& r, const options& o) {
    switch (o.format) {
    case output_format::json: {
        std::string line;
        line.reserve(1024);
        append_json(line, r);
        line += '\n';
        return line;
    }
    case output_format::csv:
        return csv_line(r);
    case output_format::text:
        break;
    }
    return table_line(r);
}

}  // namespace scan
