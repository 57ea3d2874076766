// A bounded log of what the library found in a file.
//
// Appends never fail and never overflow: text that does not fit is dropped,
// and the log then ends with a fixed marker for which room is kept from the
// start. The buffer always holds a NUL-terminated text.
#pragma once

#include <cstddef>
#include <cstdint>

#define NB_PRINTF(a, b) __attribute__((format(printf, a, b)))

namespace nb {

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

    const char* c_str() const { return buf_; }
    std::size_t size() const { return len_; }
    bool truncated() const { return truncated_; }
    // Copies the log into dst of size bytes, NUL-terminated, cut to fit.
    void copy_to(char* dst, std::size_t size) const;

private:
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
