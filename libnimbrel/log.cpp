#include "log.hpp"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nb {

namespace {
constexpr char k_marker[] = "... (log truncated)\n";
// Room kept for the marker and the NUL.
constexpr std::size_t k_reserve = sizeof(k_marker);
// Longest line, its newline and NUL included; longer ones are cut.
constexpr std::size_t k_max_line = 4096;
}  // namespace

void log_text::clear() {
    len_ = 0;
    truncated_ = false;
    buf_[0] = '\0';
}

namespace {

// Formats the plain conversions the log uses (%s %d %i %u %x %X %c %%, with
// the length modifiers l, ll, z and h, a '0' flag and a width for integers,
// and a precision for strings; %.0f to %.3f of finite values) without the
// C library's printf, which costs
// more than the rest of a small file's open. Any other conversion makes
// parse_spec return false, and the caller then uses vsnprintf.
struct spec {
    char conv;
    int length;  // 0 int, 1 long, 2 long long, 3 size_t
    bool zero;
    int width;
    int precision;  // -1: none
};

bool parse_spec(const char*& f, spec& sp) {
    sp = {0, 0, false, 0, -1};
    if (*f == '0') {
        sp.zero = true;
        ++f;
    }
    while (*f >= '0' && *f <= '9') sp.width = sp.width * 10 + (*f++ - '0');
    if (*f == '.') {
        ++f;
        sp.precision = 0;
        while (*f >= '0' && *f <= '9') sp.precision = sp.precision * 10 + (*f++ - '0');
    }
    if (sp.width > 64 || sp.precision > 4096) return false;
    if (*f == 'l') {
        ++f;
        sp.length = 1;
        if (*f == 'l') {
            ++f;
            sp.length = 2;
        }
    } else if (*f == 'z') {
        ++f;
        sp.length = 3;
    } else if (*f == 'h') {
        ++f;
        if (*f == 'h') ++f;
    }
    sp.conv = *f;
    if (sp.conv == '\0') return false;
    ++f;
    switch (sp.conv) {
    case 'd': case 'i': case 'u': case 'x': case 'X': return sp.precision < 0;
    case 's': return !sp.zero && sp.width == 0;
    case 'f': return !sp.zero && sp.width == 0 && sp.length == 0 && sp.precision >= 0 && sp.precision <= 3;
    case 'c': case '%': return !sp.zero && sp.width == 0 && sp.precision < 0 && sp.length == 0;
    default: return false;
    }
}

// Formats fmt through w; false when fmt has a conversion of another kind
// (w then holds a part of the text, and ap is used up to there).
bool format_simple(line_writer& w, const char* f, va_list ap) {
    while (*f) {
        const char* lit = f;
        f = strchrnul(f, '%');
        w.put(lit, static_cast<std::size_t>(f - lit));
        if (!*f) break;
        ++f;
        spec sp;
        if (!parse_spec(f, sp)) return false;
        switch (sp.conv) {
        case '%': w.put('%'); break;
        case 'c': w.put(static_cast<char>(va_arg(ap, int))); break;
        case 'f':
            if (!w.fixed(va_arg(ap, double), sp.precision)) return false;
            break;
        case 's': {
            const char* t = va_arg(ap, const char*);
            if (t == nullptr) t = "(null)";
            const std::size_t k = sp.precision < 0 ? std::strlen(t) : strnlen(t, static_cast<std::size_t>(sp.precision));
            w.put(t, k);
            break;
        }
        case 'd': case 'i': {
            long long v = sp.length == 2 ? va_arg(ap, long long)
                          : sp.length == 1 ? va_arg(ap, long)
                          : sp.length == 3 ? static_cast<long long>(va_arg(ap, std::size_t))
                                           : va_arg(ap, int);
            const bool neg = v < 0;
            const unsigned long long mag = neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            w.number(mag, neg, 10, false, sp.width, sp.zero);
            break;
        }
        default: {  // u x X
            unsigned long long v = sp.length == 2 ? va_arg(ap, unsigned long long)
                                   : sp.length == 1 ? va_arg(ap, unsigned long)
                                   : sp.length == 3 ? va_arg(ap, std::size_t)
                                                    : va_arg(ap, unsigned);
            w.number(v, false, sp.conv == 'u' ? 10 : 16, sp.conv == 'X', sp.width, sp.zero);
            break;
        }
        }
    }
    return true;
}

// Formats fmt into out (cap bytes, no NUL) after the skip bytes already
// there, and returns the length of the whole text, those bytes included.
std::size_t format_after(char* out, std::size_t cap, std::size_t skip, const char* fmt, va_list ap) {
    if (skip > cap) return skip;  // longer than the room already: the caller cuts it
    va_list again;
    va_copy(again, ap);
    line_writer w(out + skip, cap - skip);
    std::size_t n;
    if (format_simple(w, fmt, ap)) {
        n = w.size();
    } else {
        // vsnprintf writes a NUL: it is given room for one more byte, which
        // the caller has.
        const int m = std::vsnprintf(out + skip, cap - skip + 1, fmt, again);
        n = m < 0 ? 0 : static_cast<std::size_t>(m);
    }
    va_end(again);
    return skip + n;
}

}  // namespace

void line_writer::number(unsigned long long v, bool negative, unsigned base, bool upper, int width, bool zero) {
    // Digits from the end of the buffer backwards, two at a time.
    static constexpr char k_pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    if (base == 10 && width == 0 && !negative && n_ <= cap_ && cap_ - n_ >= 20) {
        // The common case, straight into the line: as many digits as v has.
        static constexpr unsigned long long k_powers[] = {1ull,
                                                          10ull,
                                                          100ull,
                                                          1000ull,
                                                          10000ull,
                                                          100000ull,
                                                          1000000ull,
                                                          10000000ull,
                                                          100000000ull,
                                                          1000000000ull,
                                                          10000000000ull,
                                                          100000000000ull,
                                                          1000000000000ull,
                                                          10000000000000ull,
                                                          100000000000000ull,
                                                          1000000000000000ull,
                                                          10000000000000000ull,
                                                          100000000000000000ull,
                                                          1000000000000000000ull,
                                                          10000000000000000000ull};
        // The digits of v from its bits: a value of b bits has
        // floor(b log10 2) digits (log10 2 is about 1233 / 4096), or one
        // more from the power of ten of that count on; 0 has one.
        const unsigned guess = static_cast<unsigned>((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
        std::size_t k = guess + (v >= k_powers[guess] ? 1 : 0);
        if (k == 0) k = 1;
        char* p = out_ + n_ + k;
        while (v >= 100) {
            const unsigned pair = static_cast<unsigned>(v % 100) * 2;
            v /= 100;
            *--p = k_pairs[pair + 1];
            *--p = k_pairs[pair];
        }
        if (v >= 10) {
            *--p = k_pairs[v * 2 + 1];
            *--p = k_pairs[v * 2];
        } else {
            *--p = static_cast<char>('0' + v);
        }
        n_ += k;
        return;
    }
    char digits[24];
    char* p = digits + sizeof digits;
    if (base == 10) {
        while (v >= 100) {
            const unsigned pair = static_cast<unsigned>(v % 100) * 2;
            v /= 100;
            *--p = k_pairs[pair + 1];
            *--p = k_pairs[pair];
        }
        if (v >= 10) {
            *--p = k_pairs[v * 2 + 1];
            *--p = k_pairs[v * 2];
        } else {
            *--p = static_cast<char>('0' + v);
        }
    } else {
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            *--p = set[v & 15];
            v >>= 4;
        } while (v != 0);
    }
    const int k = static_cast<int>(digits + sizeof digits - p);
    int len = k + (negative ? 1 : 0);
    if (negative && zero) put('-');
    for (; len < width; ++len) put(zero ? '0' : ' ');
    if (negative && !zero) put('-');
    put(p, static_cast<std::size_t>(k));
}

// With a significand of 64 bits or more, the value times 10^decimals is
// exact in a long double (53 bits times at most 10 bits), so rounding that
// to an integer in the current rounding mode rounds as printf does.
bool line_writer::fixed(double v, int decimals) {
#if LDBL_MANT_DIG >= 64
    static constexpr long double k_scale[] = {1.0L, 10.0L, 100.0L, 1000.0L};
    static constexpr unsigned k_power[] = {1, 10, 100, 1000};
    if (!std::isfinite(v) || decimals < 0 || decimals > 3) return false;
    const long double x = std::fabs(static_cast<long double>(v)) * k_scale[decimals];
    if (!(x < 1.0e18L)) return false;
    const auto q = static_cast<unsigned long long>(std::llrintl(x));
    if (std::signbit(v)) put('-');
    number(q / k_power[decimals], false);
    if (decimals > 0) {
        put('.');
        number(q % k_power[decimals], false, 10, false, decimals, true);
    }
    return true;
#else
    (void)v;
    (void)decimals;
    return false;
#endif
}

void log_text::append(line_writer& w, log_fixed f) {
    if (w.fixed(f.value, f.decimals)) return;
    // Values fixed() does not take (infinities, NaN, 1e18 and more): as
    // the C library prints them.
    char text[400];
    const int n = std::snprintf(text, sizeof text, "%.*f", f.decimals, f.value);
    if (n > 0) w.put(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

void log_text::append(line_writer& w, log_general g) {
    // A whole number of fewer than digits digits is written in full, with
    // no point, by "%.<digits>g" (not minus zero, which keeps its sign).
    static constexpr double k_limit[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double v = g.value;
    const int digits = g.digits < 1 ? 1 : g.digits;
    if (digits < 16 && std::fabs(v) < k_limit[digits] && v == std::trunc(v) && !(v == 0 && std::signbit(v))) {
        const auto whole = static_cast<long long>(v);
        w.number(whole < 0 ? 0ull - static_cast<unsigned long long>(whole) : static_cast<unsigned long long>(whole),
                 whole < 0);
        return;
    }
    char text[400];
    const int n = std::snprintf(text, sizeof text, "%.*g", g.digits, v);
    if (n > 0) w.put(text, static_cast<std::size_t>(n) < sizeof text ? static_cast<std::size_t>(n) : sizeof text - 1);
}

log_text& log_text::operator=(const log_text& other) {
    if (this != &other) {
        std::memcpy(buf_, other.buf_, other.len_ + 1);
        len_ = other.len_;
        truncated_ = other.truncated_;
    }
    return *this;
}

std::size_t format_text(char* out, std::size_t size, const char* fmt, va_list ap) {
    if (size == 0) return 0;
    const std::size_t n = format_after(out, size - 1, 0, fmt, ap);
    out[n < size - 1 ? n : size - 1] = '\0';
    return n;
}

// A line is made in place, after the text so far, in at most line_room()
// bytes (room for its newline and a NUL is kept beyond those): a line
// longer than k_max_line is cut, and one that does not fit in what is left
// of the buffer is replaced by the marker.
std::size_t log_text::line_room() const {
    const std::size_t physical = k_capacity - len_;  // at least k_reserve, which the marker fits
    return (physical < k_max_line ? physical : k_max_line) - 2;
}

void log_text::end_line(std::size_t len) {
    char* at = buf_ + len_;
    if (len > k_max_line - 2) len = k_max_line - 2;
    if (len + 1 > k_capacity - k_reserve - len_) {
        std::memcpy(at, k_marker, sizeof(k_marker));
        len_ += sizeof(k_marker) - 1;
        truncated_ = true;
        return;
    }
    at[len++] = '\n';
    at[len] = '\0';
    len_ += len;
}

void log_text::vappend(const char* prefix, std::size_t prefix_len, const char* fmt, va_list ap) {
    if (truncated_) return;
    const std::size_t room = line_room();
    if (prefix_len > room) prefix_len = room;
    std::memcpy(buf_ + len_, prefix, prefix_len);
    end_line(format_after(buf_ + len_, room, prefix_len, fmt, ap));
}

void log_text::line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend("", 0, fmt, ap);
    va_end(ap);
}

void log_text::warning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend("Warning : ", 10, fmt, ap);
    va_end(ap);
}

void log_text::error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend("Error : ", 8, fmt, ap);
    va_end(ap);
}

void log_text::field(const char* name, const char* fmt, ...) {
    if (truncated_) return;
    // The name, then the value; a lone %u or %s (most fields) without the
    // formatting machinery.
    const std::size_t room = line_room();
    line_writer w(buf_ + len_, room);
    field_name(w, name);
    va_list ap;
    va_start(ap, fmt);
    if (fmt[0] == '%' && fmt[1] == 'u' && fmt[2] == '\0') {
        w.number(va_arg(ap, unsigned), false);
        end_line(w.size());
    } else if (fmt[0] == '%' && fmt[1] == 's' && fmt[2] == '\0') {
        append(w, va_arg(ap, const char*));
        end_line(w.size());
    } else {
        end_line(format_after(buf_ + len_, room, w.size(), fmt, ap));
    }
    va_end(ap);
}

void log_text::chunk(const char* id4, uint64_t offset, uint64_t size) {
    if (truncated_) return;
    // "'%s' at offset %llu, %llu bytes" with the id escaped.
    char id[17];
    printable_id(id4, id);
    put('\'', id, "' at offset ", offset, ", ", size, " bytes");
}

void log_text::copy_to(char* dst, std::size_t size) const {
    if (dst == nullptr || size == 0) return;
    std::size_t n = len_ < size - 1 ? len_ : size - 1;
    std::memcpy(dst, buf_, n);
    dst[n] = '\0';
}

void printable_id(const char* id4, char out[17]) {
    std::size_t k = 0;
    for (int i = 0; i < 4; ++i) {
        auto c = static_cast<unsigned char>(id4[i]);
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            out[k++] = static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out[k++] = '\\';
            out[k++] = 'x';
            out[k++] = hex[c >> 4];
            out[k++] = hex[c & 15];
        }
    }
    out[k] = '\0';
}

}  // namespace nb
