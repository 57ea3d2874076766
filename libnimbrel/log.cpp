#include "log.hpp"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace nb {

namespace {
constexpr char k_marker[] = "... (log truncated)\n";
// Room kept for the marker and the NUL.
constexpr std::size_t k_reserve = sizeof(k_marker);
}  // namespace

void log_text::clear() {
    len_ = 0;
    truncated_ = false;
    buf_[0] = '\0';
}

void log_text::append_raw(const char* s, std::size_t n) {
    if (truncated_) return;
    const std::size_t room = k_capacity - k_reserve - len_;
    if (n > room) {
        std::memcpy(buf_ + len_, k_marker, sizeof(k_marker));
        len_ += sizeof(k_marker) - 1;
        truncated_ = true;
        return;
    }
    std::memcpy(buf_ + len_, s, n);
    len_ += n;
    buf_[len_] = '\0';
}

namespace {

// Formats the plain conversions the log uses (%s %d %i %u %x %X %c %%, with
// the length modifiers l, ll, z and h, a '0' flag and a width for numbers,
// and a precision for strings) without the C library's printf, which costs
// more than the rest of a small file's open. Returns false, having used
// nothing of ap, for any other format; the caller then uses vsnprintf.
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
    case 'c': case '%': return !sp.zero && sp.width == 0 && sp.precision < 0 && sp.length == 0;
    default: return false;
    }
}

bool simple_format(const char* f) {
    spec sp;
    while (*f)
        if (*f++ == '%' && !parse_spec(f, sp)) return false;
    return true;
}

class writer {
public:
    writer(char* out, std::size_t cap) : out_(out), cap_(cap) {}
    void put(char c) {
        if (n_ < cap_) out_[n_] = c;
        ++n_;
    }
    void put(const char* s, std::size_t k) {
        for (std::size_t i = 0; i < k; ++i) put(s[i]);
    }
    void number(unsigned long long v, bool negative, unsigned base, bool upper, const spec& sp) {
        char digits[32];
        int k = 0;
        const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        do {
            digits[k++] = set[v % base];
            v /= base;
        } while (v != 0);
        int len = k + (negative ? 1 : 0);
        if (negative && sp.zero) put('-');
        for (; len < sp.width; ++len) put(sp.zero ? '0' : ' ');
        if (negative && !sp.zero) put('-');
        while (k > 0) put(digits[--k]);
    }
    std::size_t size() const { return n_; }

private:
    char* out_;
    std::size_t cap_;
    std::size_t n_ = 0;
};

// Formats fmt (known to be simple) into out; returns the length the whole
// text needs, of which at most cap bytes are written (no NUL).
std::size_t format_simple(char* out, std::size_t cap, const char* f, va_list ap) {
    writer w(out, cap);
    while (*f) {
        const char* lit = f;
        while (*f && *f != '%') ++f;
        w.put(lit, static_cast<std::size_t>(f - lit));
        if (!*f) break;
        ++f;
        spec sp;
        (void)parse_spec(f, sp);
        switch (sp.conv) {
        case '%': w.put('%'); break;
        case 'c': w.put(static_cast<char>(va_arg(ap, int))); break;
        case 's': {
            const char* t = va_arg(ap, const char*);
            if (t == nullptr) t = "(null)";
            std::size_t k = 0;
            while (t[k] && (sp.precision < 0 || k < static_cast<std::size_t>(sp.precision))) ++k;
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
    return w.size();
}

}  // namespace

std::size_t format_text(char* out, std::size_t size, const char* fmt, va_list ap) {
    if (size == 0) return 0;
    std::size_t n;
    if (simple_format(fmt)) {
        n = format_simple(out, size - 1, fmt, ap);
        out[n < size - 1 ? n : size - 1] = '\0';
    } else {
        const int m = std::vsnprintf(out, size, fmt, ap);
        n = m < 0 ? 0 : static_cast<std::size_t>(m);
    }
    return n;
}

void log_text::vappend(const char* prefix, std::size_t prefix_len, const char* fmt, va_list ap) {
    char tmp[4096];
    std::memcpy(tmp, prefix, prefix_len);
    std::size_t len = prefix_len + format_text(tmp + prefix_len, sizeof tmp - prefix_len - 1, fmt, ap);
    if (len > sizeof tmp - 2) len = sizeof tmp - 2;  // a line longer than tmp is cut
    tmp[len++] = '\n';
    append_raw(tmp, len);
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
    std::size_t n = 4;
    for (; *name && n < 4 + 80; ++name) prefix[n++] = *name;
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
