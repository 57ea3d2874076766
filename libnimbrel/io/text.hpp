// Fixed-width text fields from files: bounded, never assumed to end in NUL.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

namespace nb {

// A text item (title, comment, ...) read from a file is kept up to this
// many bytes; a longer one is cut there, with a warning.
constexpr std::size_t k_max_text_item = 64 * 1024;

// Length of a fixed-width field up to its first NUL, at most width.
inline std::size_t field_length(const char* p, std::size_t width) {
    if (width == 0) return 0;  // p may be null for an empty field
    const void* z = std::memchr(p, '\0', width);
    return z ? static_cast<std::size_t>(static_cast<const char*>(z) - p) : width;
}

// The text of a field made safe for the log: up to its first NUL, trailing
// spaces dropped, control characters shown as \xNN, at most limit bytes
// (longer texts end in "...").
std::string printable_text(const char* p, std::size_t width, std::size_t limit = 200);

}  // namespace nb
