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

class writer {
public:
    writer(char* out, std::size_t cap) : out_(out), cap_(cap) {}
    void put(char c) {
        if (n_ < cap_) out_[n_] = c;
        ++n_;
    }
    void put(const char* s, std::size_t k) {
        if (n_ <= cap_ && k <= cap_ - n_) {
            // Most pieces are a few bytes: copied here rather than by a call.
            if (k <= 16) {
                for (std::size_t i = 0; i < k; ++i) out_[n_ + i] = s[i];
            } else {
                std::memcpy(out_ + n_, s, k);
            }
        } else if (n_ < cap_) {
            std::memcpy(out_ + n_, s, cap_ - n_);
        }
        n_ += k;
    }
    void number(unsigned long long v, bool negative, unsigned base, bool upper, const spec& sp) {
        // Digits from the end of the buffer backwards, two at a time.
        static constexpr char k_pairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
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
        if (negative && sp.zero) put('-');
        for (; len < sp.width; ++len) put(sp.zero ? '0' : ' ');
        if (negative && !sp.zero) put('-');
        put(p, static_cast<std::size_t>(k));
    }
    // A double as "%.<decimals>f" gives it (decimals 0 to 3), or false
    // when it cannot be done exactly here. With a significand of 64 bits or
    // more, the value times 10^decimals is exact in a long double (53 bits
    // times at most 10 bits), so rounding that to an integer in the current
    // rounding mode rounds as printf does.
    bool fixed(double v, int decimals) {
#if LDBL_MANT_DIG >= 64
        static constexpr long double k_scale[] = {1.0L, 10.0L, 100.0L, 1000.0L};
        static constexpr unsigned k_power[] = {1, 10, 100, 1000};
        if (!std::isfinite(v)) return false;
        const long double x = std::fabs(static_cast<long double>(v)) * k_scale[decimals];
        if (!(x < 1.0e18L)) return false;
        const auto q = static_cast<unsigned long long>(std::llrintl(x));
        if (std::signbit(v)) put('-');
        const spec plain{};
        number(q / k_power[decimals], false, 10, false, plain);
        if (decimals > 0) {
            put('.');
            const spec frac{'u', 0, true, decimals, -1};
            number(q % k_power[decimals], false, 10, false, frac);
        }
        return true;
#else
        (void)v;
        (void)decimals;
        return false;
#endif
    }
    std::size_t size() const { return n_; }

private:
    char* out_;
    std::size_t cap_;
    std::size_t n_ = 0;
};

// Formats fmt into out, of which at most cap bytes are written (no NUL),
// and returns the length the whole text needs; false, having used nothing
// but a copy of ap, when fmt has a conversion of another kind.
bool format_simple(char* out, std::size_t cap, const char* f, va_list ap, std::size_t& length) {
    writer w(out, cap);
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
            w.number(mag, neg, 10, false, sp);
            break;
        }
        default: {  // u x X
            unsigned long long v = sp.length == 2 ? va_arg(ap, unsigned long long)
                                   : sp.length == 1 ? va_arg(ap, unsigned long)
                                   : sp.length == 3 ? va_arg(ap, std::size_t)
                                                    : va_arg(ap, unsigned);
            w.number(v, false, sp.conv == 'u' ? 10 : 16, sp.conv == 'X', sp);
            break;
        }
        }
    }
    length = w.size();
    return true;
}

}  // namespace

std::size_t format_text(char* out, std::size_t size, const char* fmt, va_list ap) {
    if (size == 0) return 0;
    va_list again;
    va_copy(again, ap);
    std::size_t n;
    if (format_simple(out, size - 1, fmt, ap, n)) {
        out[n < size - 1 ? n : size - 1] = '\0';
    } else {
        const int m = std::vsnprintf(out, size, fmt, again);
        n = m < 0 ? 0 : static_cast<std::size_t>(m);
    }
    va_end(again);
    return n;
}

void log_text::vappend(const char* prefix, std::size_t prefix_len, const char* fmt, va_list ap) {
    if (truncated_) return;
    // The line is formatted in place, after the text so far; a line longer
    // than k_max_line is cut, and one that does not fit in what is left of
    // the buffer is replaced by the marker.
    char* at = buf_ + len_;
    const std::size_t physical = k_capacity - len_;  // at least k_reserve, which the marker fits
    const std::size_t cap = physical < k_max_line ? physical : k_max_line;
    if (prefix_len > cap - 2) prefix_len = cap - 2;
    std::memcpy(at, prefix, prefix_len);
    std::size_t len = prefix_len + format_text(at + prefix_len, cap - 1 - prefix_len, fmt, ap);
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
    // "    %-16s: ", without printf.
    char prefix[96] = "    ";
    const std::size_t name_len = strnlen(name, 80);
    std::memcpy(prefix + 4, name, name_len);
    std::size_t n = 4 + name_len;
    while (n < 4 + 16) prefix[n++] = ' ';
    prefix[n++] = ':';
    prefix[n++] = ' ';
    va_list ap;
    va_start(ap, fmt);
    vappend(prefix, n, fmt, ap);
    va_end(ap);
}

void log_text::chunk(const char* id4, uint64_t offset, uint64_t size) {
    char id[17];
    printable_id(id4, id);
    line("'%s' at offset %llu, %llu bytes", id, static_cast<unsigned long long>(offset),
         static_cast<unsigned long long>(size));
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
