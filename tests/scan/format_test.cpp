// The record forms of nimbrel-scan, against the JSON library's own text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record.hpp"

namespace {

// The record is written by the program itself, and must give the bytes the
// JSON library's dump() gives: every character that needs an escape, at
// every place in texts long enough for the eight-byte steps.
TEST(ScanFormat, JsonTextsAreTheLibrarysDump) {
    std::vector<std::string> specials;
    for (int c = 0; c < 0x20; ++c) specials.emplace_back(1, static_cast<char>(c));
    for (const char* t : {"\"", "\\", "\x7f", "/", "\xC3\xA9", "\xE2\x9C\x93", "\xF0\x9F\x8E\xB5", "\xE9"})
        specials.emplace_back(t);
    scan::options o;
    o.format = scan::output_format::json;
    for (const std::string& special : specials)
        for (std::size_t at = 0; at <= 18; ++at) {
            std::string text(18, 'a');
            text.insert(at, special);
            scan::record r;
            r.path = text;
            r.status = scan::record::failed;
            r.has_error = true;
            r.error = "e" + text;
            r.has_warnings = true;
            r.warnings = {text, "w"};
            scan::json j = scan::json::object();
            j["path"] = text;
            j["status"] = "failed";
            j["error"] = "e" + text;
            j["warnings"] = std::vector<std::string>{text, "w"};
            const std::string expected = j.dump(-1, ' ', false, scan::json::error_handler_t::replace) + "\n";
            std::string line;
            scan::format_record(r, o, line);
            EXPECT_EQ(line, expected) << "at " << at << ", byte " << int(special[0] & 0xFF);
        }
}

}  // namespace
