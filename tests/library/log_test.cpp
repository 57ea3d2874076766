// The bounded log: it never overflows its buffer, always ends in a NUL,
// says when it was cut, and copies out cut to the caller's size.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "log.hpp"
#include "nimbrel.h"

// Fills nb::log_text to and past its capacity, and compares its text with that of printf-style
// formatting. The capacity tests bring a log close to full, add one more line and look at the
// size, the final NUL and the cut marker. The formatting tests produce the same text in two ways,
// through a format and through pieces or through the library and vsnprintf, and require equal
// results. One test goes through the public interface with a file whose metadata overfills the
// log.
TEST(Log, CutAtCapacityWithAMarker) {
    auto log = std::make_unique<nb::log_text>();
    const std::string line(1000, 'x');
    for (int i = 0; i < 200; ++i) log->line("%s", line.c_str());
    EXPECT_TRUE(log->truncated());
    EXPECT_LT(log->size(), nb::log_text::k_capacity);
    EXPECT_EQ(std::strlen(log->c_str()), log->size());
    const std::string text = log->c_str();
    EXPECT_TRUE(text.ends_with("... (log truncated)\n")) << text.substr(text.size() - 40);
    log->warning("after the cut");
    // Once the marker is in place, later lines must leave the text as it is, so the marker stays
    // last.
    EXPECT_EQ(log->c_str(), text);
}

// Every kind of line, tried with 0 to 150 bytes left in the buffer: the
// log stays within its buffer, NUL-terminated, and ends in a whole line or
// the marker.
TEST(Log, EveryKindOfLineStopsAtTheEnd) {
    // The name is far longer than the usual field names, so the cut can fall inside the name as
    // well as inside the value.
    const std::string name(70, 'n');
    // Kind 4 has no case of its own and takes the default branch, the warning.
    for (int kind = 0; kind < 7; ++kind) {
        for (std::size_t left = 0; left <= 150; ++left) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << left << " bytes left");
            auto log = std::make_unique<nb::log_text>();
            const std::string filler(1000, 'f');
            while (log->size() + 1001 + 1100 < nb::log_text::k_capacity) log->line("%s", filler.c_str());
            // A filler line costs 1001 bytes with its newline, and the loop stops while more than
            // 1100 bytes remain. This line uses up what lies beyond those 1100 and left. The
            // subtraction is unsigned, so a new k_capacity must still leave at least left bytes
            // here.
            const std::size_t pad = nb::log_text::k_capacity - left - log->size() - 1100;
            log->line("%s", std::string(pad, 'p').c_str());
            log->line("%s", std::string(1100 - 22 - 1, 'q').c_str());  // the buffer now has left + 22 bytes of room
            // The filling itself must not trigger the cut, or the line under test would be
            // ignored. That is why some bytes stay free even when left is 0: the marker is 20
            // characters long, plus the NUL.
            ASSERT_FALSE(log->truncated());
            switch (kind) {
            case 0: log->field(name.c_str(), "%u", 4000000000u); break;
            case 1: log->field(name.c_str(), "%s", "a value of some length"); break;
            case 2: log->field(name.c_str(), "%u of %s, %g", 7u, "these", 1.5); break;
            // The literal is split because a and b are hex digits and would be read as part of
            // \x01. The name is thus four bytes, with an unprintable one and a backslash among
            // them.
            case 3: log->chunk("\x01" "ab\\", 123456789012ull, 98765432109ull); break;
            case 5: log->put("Samples : ", -123456789012ll, " frames, ", nb::fixed_digits(2.5, 3), " seconds"); break;
            case 6: log->put_field(name.c_str(), "0x", nb::hex_digits(0xBEEFu, 8), " (", "a name", ")"); break;
            default: log->warning("%u of %s", 3u, "them"); break;
            }
            EXPECT_LT(log->size(), nb::log_text::k_capacity);
            EXPECT_EQ(std::strlen(log->c_str()), log->size());
            const std::string text = log->c_str();
            // A line that does not fit may be cut, but its newline or the marker's must still end
            // the text.
            EXPECT_TRUE(text.ends_with("\n")) << text.substr(text.size() - 40);
            if (log->truncated()) {
                EXPECT_TRUE(text.ends_with("... (log truncated)\n"));
            }
        }
    }
}

// Lines made of pieces are the lines the format would give, byte for byte.
TEST(Log, PiecesGiveWhatTheFormatGives) {
    // The values include near-ties at three decimals, numbers too large for a 64-bit integer, both
    // signs, infinity and NaN.
    const double seconds[] = {0.0, 0.0005, 0.0015, 1.2345, 2.5e-4, 12345.6785, -0.25, 1e19, -1e300, 1.0 / 0.0, 0.0 / 0.0};
    for (const double v : seconds) {
        SCOPED_TRACE(v);
        nb::log_text a, b;
        a.line("Samples : %lld frames of %d channel%s at %d Hz, %s, %.3f seconds", -5ll, 2, "s", -44100, "PCM", v);
        b.put("Samples : ", -5ll, " frames of ", 2, " channel", "s", " at ", -44100, " Hz, ", "PCM", ", ",
              nb::fixed_digits(v, 3), " seconds");
        a.line("%.0f|%.1f|%.2f", v, v, v);
        b.put(nb::fixed_digits(v, 0), '|', nb::fixed_digits(v, 1), '|', nb::fixed_digits(v, 2));
        EXPECT_STREQ(a.c_str(), b.c_str());
    }
    // With six digits, %g changes to an exponent at a million: 999999 stays as it is, 1e6 gives
    // 1e+06 and 1234567 gives 1.23457e+06. Negative zero keeps its sign.
    const double rates[] = {48000, 0, -0.0, 44100.5, 999999, 1e6, 100000, -22050, 8000.25, 1e-300, 1234567, 0.0 / 0.0,
                            1.0 / 0.0, -1.0 / 0.0, 9.2e18, -9.3e18};
    for (const double v : rates) {
        SCOPED_TRACE(v);
        nb::log_text a, b;
        a.field("Sample rate", "%.6g", v);
        b.put_field("Sample rate", nb::general_digits(v, 6));
        a.line("%.1g|%.15g", v, v);
        b.put(nb::general_digits(v, 1), '|', nb::general_digits(v, 15));
        EXPECT_STREQ(a.c_str(), b.c_str());
    }
    nb::log_text a, b;
    // A null text must come out the same whether it is passed to a format or as a piece.
    const char* none = nullptr;
    // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
    a.line("File : %s; %s; %u %llu %d %c", none, "", 0u, 18446744073709551615ull, -2147483647 - 1, 'x');
    b.put("File : ", none, "; ", std::string(), "; ", 0u, ' ', 18446744073709551615ull, ' ', -2147483647 - 1, ' ', 'x');
    a.field("Format tag", "0x%04X (%s)", 0xFFFEu, "extensible");
    b.put_field("Format tag", "0x", nb::hex_digits(0xFFFEu, 4), " (", "extensible", ")");
    // The width of 4 is a minimum, so all five digits of 0x12345 must appear.
    a.field("A name longer than sixteen", "0x%04X", 0x12345u);
    b.put_field("A name longer than sixteen", "0x", nb::hex_digits(0x12345u, 4));
    const std::string long_line(5000, 'z');
    a.line("%s", long_line.c_str());
    b.put(long_line);
    EXPECT_STREQ(a.c_str(), b.c_str());
}

TEST(Log, AHugeArgumentCannotOverflow) {
    auto log = std::make_unique<nb::log_text>();
    const std::string huge(1 << 20, 'y');
    log->field("Name", "%s", huge.c_str());
    // The value is 1 MiB, yet this later line must still get in: one oversized field may not use
    // up the log.
    log->error("still here");
    EXPECT_LT(log->size(), nb::log_text::k_capacity);
    EXPECT_NE(std::string(log->c_str()).find("Error : still here"), std::string::npos);
}

TEST(Log, CopiesCutToTheCallersSize) {
    auto log = std::make_unique<nb::log_text>();
    log->line("abcdef");
    // The buffer has no NUL beforehand, so "abc" proves that the copy kept the fourth byte for
    // one.
    char small[4] = {'#', '#', '#', '#'};
    log->copy_to(small, sizeof small);
    EXPECT_STREQ(small, "abc");
    log->clear();
    EXPECT_STREQ(log->c_str(), "");
}

TEST(Log, AFileWithThousandsOfItemsGivesABoundedLog) {
    using namespace fixture;
    builder info;
    info.id("INFO");
    // Each item takes 28 bytes with its header, 140000 in all, and the file must still open with
    // its 2 frames.
    for (int i = 0; i < 5000; ++i) info.data(chunk("ICMT", bytes(20, 'c')));
    temp_file t(pcm_wav(1, 8000, 16, {1, 2}, {chunk("LIST", info.b)}));
    nb_info i{};
    nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &i);
    ASSERT_NE(h, nullptr);
    // The fill has no NUL, so a length below 65536 shows that the command wrote one inside the
    // caller's size.
    std::string buf(65536, '\x7f');
    nb_command(h, NB_CMD_GET_LOG_TEXT, buf.data(), 65536);
    const std::size_t len = std::strlen(buf.c_str());
    EXPECT_LT(len, 65536u);
    EXPECT_NE(buf.find("... (log truncated)"), std::string::npos);
    EXPECT_EQ(i.frames, 2);
    nb_close(h);
}

namespace {

// Declared apart from its definition to carry the attribute that has the compiler check argument 2
// as the format for the arguments from 3 on.
std::string ours(std::size_t size, const char* fmt, ...) NB_PRINTF(2, 3);
std::string ours(std::size_t size, const char* fmt, ...) {
    std::vector<char> out(size + 1, '#');
    va_list ap;
    va_start(ap, fmt);
    const std::size_t n = nb::format_text(out.data(), size, fmt, ap);
    va_end(ap);
    // The returned count is joined to the text, so both are compared at once. With vsnprintf it is
    // the uncut length: size 5 and "plain text, no conversions" give "plai|26".
    return std::string(out.data()) + "|" + std::to_string(n);
}

std::string libc(std::size_t size, const char* fmt, ...) NB_PRINTF(2, 3);
std::string libc(std::size_t size, const char* fmt, ...) {
    std::vector<char> out(size + 1, '#');
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(out.data(), size, fmt, ap);
    va_end(ap);
    return std::string(out.data()) + "|" + std::to_string(n);
}

}  // namespace

// The log's own formatting of plain conversions gives what vsnprintf gives,
// cut alike; other conversions are left to vsnprintf.
TEST(Log, OwnFormattingMatchesTheCLibrary) {
// A macro, because C-style variadic arguments cannot be handed on to two functions. Each argument
// is evaluated twice, so it must have no side effects.
#define SAME(size, ...) EXPECT_EQ(ours(size, __VA_ARGS__), libc(size, __VA_ARGS__))
    // Size 1 has room for the NUL alone, 5 cuts after four characters, and 200 holds every line
    // whole.
    for (std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{200}}) {
        SCOPED_TRACE(size);
        SAME(size, "plain text, no conversions");
        SAME(size, "%s and %s", "one", "");
        SAME(size, "%.4s|%.0s|%.9s", "abcdefgh", "x", "ab");
        SAME(size, "%d %d %d %i", 0, -1, INT32_MIN, INT32_MAX);
        SAME(size, "%u %u %x %X", 0u, UINT32_MAX, 0xBEEFu, 0xBEEFu);
        SAME(size, "%ld %lu %lld %llu", LONG_MIN, ULONG_MAX, LLONG_MIN, ULLONG_MAX);
        SAME(size, "%zu bytes, %zu", std::size_t{0}, SIZE_MAX);
        // Zero padding goes after the sign, so %05d of -42 is "-0042", while %3u of 12345 keeps
        // all five digits.
        SAME(size, "%02X%04X%08X %02u %5d %05d %3u", 7u, 0xABu, 0x12345678u, 3u, -42, -42, 12345u);
        SAME(size, "100%% %c%c", 'o', 'k');
        SAME(size, "%hu %hhu", static_cast<unsigned short>(65535), static_cast<unsigned char>(255));
        SAME(size, "%g %.3f %-6s| %+d %p", 1.5, 2.0, "l", 5, static_cast<void*>(nullptr));
        SAME(size, "%.3f s, %.0f %.1f %.2f|%5.2f %.4f", 0.307, 2.5, -0.05, 1e17, 3.25, 0.1);
    }
    // Integers of every length, with room for them and without.
    for (unsigned long long v = 1;; v *= 10) {
        SCOPED_TRACE(v);
        // Around a power of ten the number of digits changes, as in 9, 10, 11.
        SAME(200, "%llu %llu %llu|%lld", v - 1, v, v + 1, -static_cast<long long>(v - 1));
        // Size 30 holds 29 characters: at v = 100000000 the line is 28 long and fits, and from the
        // next power on it is cut.
        SAME(30, "%llu %llu %llu", v - 1, v, v + 1);
        // Leaving before the multiplication keeps v from wrapping round; the last value tried is
        // 10^19.
        if (v > ULLONG_MAX / 10) break;
    }
    // Fixed-point values, ties and the edges of the own formatting among them.
    for (double v : {0.0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.375, 1.0005, 2.0005, 0.0625, -0.0004, -1.0 / 3, 59.9995,
                     59.99951, 123456789.0125, 9.99e17, 1.0e18, 4.0e18, -1.0e300, 5e-324, 1.0 / 0.0, -1.0 / 0.0,
                     0.0 / 0.0}) {
        SCOPED_TRACE(v);
        // Exact ties go to the even digit under the default rounding: 2.5 gives 2 and 0.125 gives
        // 0.12, but 0.375 gives 0.38.
        SAME(200, "%.0f|%.1f|%.2f|%.3f", v, v, v, v);
        // Five characters fit, so 59.99951 rounds to 60.000 and is then cut to "60.00", with the
        // count still 6.
        SAME(6, "%.3f", v);
    }
#undef SAME
}
