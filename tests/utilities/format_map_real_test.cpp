// The extension map's listing with the real library's format names.

#include "nbe.h"
#include "stdout_capture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Line i of the listing is compared with entry i, so a row added to or moved in the map needs the
// same change here.
const char *const k_extensions[] = {
    "wav", "aif", "au",    "snd", "raw",  "gsm",  "vox",   "paf", "fap",
    "svx", "nist", "sph",  "voc", "ircam", "sf",  "w64",   "mat", "mat4",
    "mat5", "pvf", "xi",   "htk", "sds",  "avr",  "wavex", "sd2", "flac",
    "caf", "wve", "prc",   "ogg", "oga",  "opus", "mpc",   "rf64",
};

TEST(DumpFormatMapReal, OneLinePerRowInOrder)
{
    const std::string text = capture_stdout(nbe_dump_format_map);
    const std::vector<std::string> lines = split_lines(text);

    ASSERT_EQ(lines.size(), 35u);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // Eight spaces, the extension in a field of ten, " : ", a name.
        std::string head = "        ";
        head += k_extensions[i];
        // Eight and ten make 18: "wav" gets seven spaces after it. No entry is longer than ten, so
        // resize cuts nothing.
        head.resize(18, ' ');
        head += " : ";
        ASSERT_GE(lines[i].size(), head.size());
        EXPECT_EQ(lines[i].substr(0, head.size()), head);
        // The name itself belongs to the library, so only its presence is checked.
        EXPECT_GT(lines[i].size(), head.size());
    }
}

} // namespace
