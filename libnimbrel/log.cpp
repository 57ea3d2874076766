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

void log_text::vappend(const char* prefix, const char* fmt, va_list ap) {
    char tmp[4096];
    int n = std::snprintf(tmp, sizeof tmp, "%s", prefix);
    int m = std::vsnprintf(tmp + n, sizeof tmp - static_cast<std::size_t>(n) - 1, fmt, ap);
    if (m < 0) m = 0;
    std::size_t len = static_cast<std::size_t>(n) + static_cast<std::size_t>(m);
    if (len > sizeof tmp - 2) len = sizeof tmp - 2;  // a line longer than tmp is cut
    tmp[len++] = '\n';
    append_raw(tmp, len);
}

void log_text::line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend("", fmt, ap);
    va_end(ap);
}

void log_text::warning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend("Warning : ", fmt, ap);
    va_end(ap);
}

void log_text::error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vappend("Error : ", fmt, ap);
    va_end(ap);
}

void log_text::field(const char* name, const char* fmt, ...) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "    %-16s: ", name);
    va_list ap;
    va_start(ap, fmt);
    vappend(prefix, fmt, ap);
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
            std::snprintf(out + k, 5, "\\x%02X", c);
            k += 4;
        }
    }
    out[k] = '\0';
}

}  // namespace nb
