// Cells of CSV reports kept from being taken for spreadsheet formulas.
#include <cstddef>
#include <string_view>

#include "nbe.h"

namespace {

bool starts_formula(char c) { return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r'; }

bool digit(char c) { return c >= '0' && c <= '9'; }

// [+-] then digits with an optional fraction and exponent, or "inf".
bool number(std::string_view t) {
    // An optional sign is skipped before the test for "inf", so "-inf" and "+inf" count as numbers
    // too.
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (t.substr(i) == "inf") return true;
    std::size_t digits = 0;
    while (i < t.size() && digit(t[i])) ++i, ++digits;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) ++i, ++digits;
    }
    // Digits on either side of the point count, so "-.5" and "-5." pass while "-" and "-." fail.
    if (digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp = 0;
        while (i < t.size() && digit(t[i])) ++i, ++exp;
        if (exp == 0) return false;
    }
    // Anything left over disqualifies the text: "-1+2" stops at the second sign with i at 2 of 4.
    return i == t.size();
}

bool numbers(std::string_view t) {
    for (;;) {
        const std::size_t semi = t.find(';');
        // Without a semicolon substr takes all the rest; an empty piece is no number, so "-1;"
        // fails.
        if (!number(t.substr(0, semi))) return false;
        if (semi == std::string_view::npos) return true;
        t.remove_prefix(semi + 1);
    }
}

// One or more apostrophes, then a character that starts a formula.
bool apostrophes_then_formula(std::string_view t) {
    std::size_t i = 0;
    while (i < t.size() && t[i] == '\'') ++i;
    return i > 0 && i < t.size() && starts_formula(t[i]);
}

}  // namespace

// Returns 1 for "=A1" and 0 for "-1.5;-2". A text such as "'=A1" also gives 1, since
// nbe_csv_unguard would otherwise take its own apostrophe for an added one.
extern "C" int nbe_csv_guard(const char* text, size_t length) {
    const std::string_view t(text, length);
    if (t.empty()) return 0;
    if (starts_formula(t[0])) return numbers(t) ? 0 : 1;
    return apostrophes_then_formula(t) ? 1 : 0;
}

// Looks at the shape alone: "'-5" gives 1, although nbe_csv_guard gives 0 for "-5".
extern "C" int nbe_csv_unguard(const char* text, size_t length) {
    return apostrophes_then_formula(std::string_view(text, length)) ? 1 : 0;
}
