// A bounded log of what the library found in a file.
//
// Appends never fail and never overflow: text that does not fit is dropped,
// and the log then ends with a fixed marker for which room is kept from the
// start. The buffer always holds a NUL-terminated text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#define NB_PRINTF(a, b) __attribute__((format(printf, a, b)))

namespace nb {

// Writes a line into out (cap bytes, no NUL); counts what does not fit, so
// that size() is the length of the whole text.
class line_writer {
public:
    line_writer(char* out, std::size_t cap) : out_(out), cap_(cap) {}
    void put(char c) {
        if (n_ < cap_) out_[n_] = c;
        ++n_;
    }
    void put(const char* s, std::size_t k) {
        if (n_ <= cap_ && k <= cap_ - n_) {
            copy(out_ + n_, s, k);
        } else if (n_ < cap_) {
            std::memcpy(out_ + n_, s, cap_ - n_);
        }
        n_ += k;
    }
    // An integer in base 10 or 16 (upper or lower case), padded to width
    // with zeros or spaces, as printf's %d, %u, %x and %X with a width.
    void number(unsigned long long v, bool negative, unsigned base = 10, bool upper = false, int width = 0,
                bool zero = false);
    // A double as "%.<decimals>f" gives it (decimals 0 to 3), or false
    // when it cannot be done exactly here (nothing is written then).
    bool fixed(double v, int decimals);
    std::size_t size() const { return n_; }

private:
    // Most pieces of a line are short: they are copied without a call.
    // (GCC, inlining a call with a short literal, warns about the branches
    // for longer pieces that such a call never takes.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
    static void copy(char* d, const char* s, std::size_t k) {
        if (k > 16) {
            std::memcpy(d, s, k);
        } else if (k >= 8) {
            uint64_t a, b;
            std::memcpy(&a, s, 8);
            std::memcpy(&b, s + k - 8, 8);
            std::memcpy(d, &a, 8);
            std::memcpy(d + k - 8, &b, 8);
        } else if (k >= 4) {
            uint32_t a, b;
            std::memcpy(&a, s, 4);
            std::memcpy(&b, s + k - 4, 4);
            std::memcpy(d, &a, 4);
            std::memcpy(d + k - 4, &b, 4);
        } else {
            for (std::size_t i = 0; i < k; ++i) d[i] = s[i];
        }
    }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    char* out_;
    std::size_t cap_;
    std::size_t n_ = 0;
};

// The pieces of a line written by log_text::put and put_field, besides
// texts, characters and integers: a number in hexadecimal ("%0<width>X"),
// one with a fixed number of decimals ("%.<decimals>f", 0 to 3) and one in
// printf's general form.
struct log_hex {
    unsigned long long value;
    int width;
};
struct log_fixed {
    double value;
    int decimals;
};
// "%.<digits>g": whole numbers of fewer digits are written here, others as
// the C library writes them.
struct log_general {
    double value;
    int digits;
};
inline log_hex hex_digits(unsigned long long v, int width) { return {v, width}; }
inline log_fixed fixed_digits(double v, int decimals) { return {v, decimals}; }
inline log_general general_digits(double v, int digits) { return {v, digits}; }

class log_text {
public:
    static constexpr std::size_t k_capacity = 65536;

    log_text() { clear(); }

    void clear();
    // Plain line, as given (a newline is added).
    void line(const char* fmt, ...) NB_PRINTF(2, 3);
    // "Warning : ..." line.
    void warning(const char* fmt, ...) NB_PRINTF(2, 3);
    // "Error : ..." line.
    void error(const char* fmt, ...) NB_PRINTF(2, 3);
    // One line per chunk: id (escaped), offset and size.
    void chunk(const char* id4, uint64_t offset, uint64_t size);
    // An indented decoded field under the last chunk: "    name : value".
    void field(const char* name, const char* fmt, ...) NB_PRINTF(3, 4);

    // The same lines from their pieces, without a format to interpret
    // (for lines of every open): put("Size : ", bytes, " bytes") writes
    // what line("Size : %llu bytes", bytes) does, byte for byte.
    template <class... Piece>
    void put(const Piece&... pieces) {
        if (truncated_) return;
        line_writer w(buf_ + len_, line_room());
        (append(w, pieces), ...);
        end_line(w.size());
    }
    template <class... Piece>
    void put_field(const char* name, const Piece&... pieces) {
        if (truncated_) return;
        line_writer w(buf_ + len_, line_room());
        field_name(w, name);
        (append(w, pieces), ...);
        end_line(w.size());
    }

    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }
    bool truncated() const { return truncated_; }
    // Copies the log into dst of size bytes, NUL-terminated, cut to fit.
    void copy_to(char* dst, std::size_t size) const;

    log_text(const log_text& other) { *this = other; }
    // Copies the text only, not the whole buffer.
    log_text& operator=(const log_text& other);

private:
    static void append(line_writer& w, const char* s) {
        if (s == nullptr) s = "(null)";
        w.put(s, std::strlen(s));
    }
    static void append(line_writer& w, const std::string& s) { w.put(s.data(), s.size()); }
    static void append(line_writer& w, std::string_view s) { w.put(s.data(), s.size()); }
    static void append(line_writer& w, char c) { w.put(c); }
    static void append(line_writer& w, log_hex h) { w.number(h.value, false, 16, true, h.width, true); }
    static void append(line_writer& w, log_fixed f);
    static void append(line_writer& w, log_general g);
    template <class Int>
        requires(std::is_integral_v<Int> && !std::is_same_v<Int, bool>)
    static void append(line_writer& w, Int v) {
        if constexpr (std::is_signed_v<Int>) {
            const bool neg = v < 0;
            const auto u = static_cast<unsigned long long>(static_cast<long long>(v));
            w.number(neg ? 0ull - u : u, neg);
        } else {
            w.number(v, false);
        }
    }
    // "    %-16s: " (a name cut at 80 bytes); inline, so that a name given
    // as a literal is measured by the compiler.
    static void field_name(line_writer& w, const char* name) {
        w.put("    ", 4);
        const std::size_t name_len = strnlen(name, 80);
        w.put(name, name_len);
        if (name_len < 16) w.put("                ", 16 - name_len);
        w.put(": ", 2);
    }
    void vappend(const char* prefix, std::size_t prefix_len, const char* fmt, __builtin_va_list ap);
    std::size_t line_room() const;
    void end_line(std::size_t len);

    char buf_[k_capacity];
    std::size_t len_ = 0;
    bool truncated_ = false;
};

// Formats like vsnprintf into out of size bytes (NUL-terminated, cut to
// fit) and returns the length of the whole text; the plain conversions the
// log uses are formatted without the C library's printf.
std::size_t format_text(char* out, std::size_t size, const char* fmt, __builtin_va_list ap);

// Prints a four-character id with unprintable bytes escaped as \xNN; out
// needs 17 bytes.
void printable_id(const char* id4, char out[17]);

}  // namespace nb
