/*
 * Turns a raw text field into a bounded, printable string for messages.
 */
#include "text.hpp"

#include <cstdio>

namespace nb {

std::string printable_text(const char* p, std::size_t width, std::size_t limit) {
    std::size_t n = field_length(p, width);
    while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\r' || p[n - 1] == '\n')) --n;
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (out.size() >= limit) {
            out += "...";
            break;
        }
        // Unsigned, so that bytes from 0x80 up (UTF-8 sequences) do not compare as negative and
        // get escaped; a tab becomes \x09.
        auto c = static_cast<unsigned char>(p[i]);
        if (c < 0x20 || c == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace nb
