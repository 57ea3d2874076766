// Channel maps of FLAC, Vorbis and Opus files: the order each format fixes
// for its channel count, from files made by the Debian encoders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Encodes WAV files with the flac, oggenc and opusenc tools and checks the channel map the library
// reports for each result. Every test writes its source to a temporary directory, runs the
// encoder, opens the output and compares the map in order, skipping when the tool is not
// installed. The short names stand for the library's own constants, so an expected map reads as a
// list of speakers.
enum : int32_t {
    FL = NB_CHANNEL_MAP_FRONT_LEFT,
    FR = NB_CHANNEL_MAP_FRONT_RIGHT,
    FC = NB_CHANNEL_MAP_FRONT_CENTER,
    LFE = NB_CHANNEL_MAP_LFE,
    BL = NB_CHANNEL_MAP_REAR_LEFT,
    BR = NB_CHANNEL_MAP_REAR_RIGHT,
};

// A 5.1 WAV in the extensible form, as the encoders want it.
bytes surround_wav() {
    builder d;
    // 4800 frames of six interleaved channels, a tenth of a second, with values from -1000 to 999.
    for (int i = 0; i < 6 * 4800; ++i) d.u16(static_cast<uint16_t>((i * 37) % 2000 - 1000));
    // Mask 0x3F sets the six lowest speaker bits, one per channel: front left, front right,
    // center, LFE, rear left, rear right.
    return riff_wave({chunk("fmt ", fmt_extensible_body(1, 6, 48000, 16, 16, 0x3F)), chunk("data", d.b)});
}

// tool serves both as the program to look for and as the suffix of the output file. command is a
// plain function pointer, so the lambdas given for it must not capture anything.
struct map_case {
    const char* tool;
    const char* name;
    std::string (*command)(const std::string& in, const std::string& out);
    std::vector<int32_t> expected;
};

}  // namespace

TEST(XiphChannelMap, SurroundFilesGiveTheirFormatsOrder) {
    // All three encoders get the same input, so the differences between the expected maps come
    // from the formats: Vorbis and Opus put the center second and the LFE last.
    const std::vector<map_case> cases = {
        {"flac", "FLAC (the WAVE order)",
         [](const std::string& in, const std::string& out) { return "flac -s -f -o '" + out + "' '" + in + "'"; },
         {FL, FR, FC, LFE, BL, BR}},
        {"oggenc", "Vorbis (its own order)",
         [](const std::string& in, const std::string& out) { return "oggenc -Q -o '" + out + "' '" + in + "'"; },
         {FL, FC, FR, BL, BR, LFE}},
        {"opusenc", "Opus (family 1, the Vorbis order)",
         [](const std::string& in, const std::string& out) { return "opusenc --quiet '" + in + "' '" + out + "'"; },
         {FL, FC, FR, BL, BR, LFE}},
    };
    temp_dir dir;
    const std::string in = dir.file("in.wav");
    write_file(in, surround_wav());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP returns from the whole test, so a missing tool also ends the run for the
        // cases listed after it.
        if (!encoded::have_tool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        const std::string out = dir.file(std::string("out.") + c.tool);
        ASSERT_TRUE(encoded::run(c.command(in, out)));
        opened f(out);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        ASSERT_EQ(f.info.channels, 6);
        EXPECT_EQ(f.channel_map(), c.expected);
        EXPECT_NE(f.log().find("Speakers : "), std::string::npos);
    }
}

TEST(XiphChannelMap, StereoIsLeftAndRight) {
    if (!encoded::have_tool("flac")) GTEST_SKIP() << "flac is not installed";
    temp_dir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.flac");
    write_file(in, pcm_wav(2, 44100, 16, std::vector<int32_t>(2000, 5)));
    ASSERT_TRUE(encoded::run("flac -s -f -o '" + out + "' '" + in + "'"));
    opened f(out);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    // Plain stereo is reported with the LEFT and RIGHT constants, not the FRONT_LEFT and
    // FRONT_RIGHT used for surround.
    EXPECT_EQ(f.channel_map(), (std::vector<int32_t>{NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT}));
}

TEST(XiphChannelMap, FlacKeepsAnUnusualWaveMaskInAComment) {
    // flac takes a layout outside its own order only with --channel-map=none
    // and then records the source's mask in a comment.
    if (!encoded::have_tool("flac")) GTEST_SKIP() << "flac is not installed";
    temp_dir dir;
    builder d;
    for (int i = 0; i < 4 * 1000; ++i) d.u16(static_cast<uint16_t>(i % 100));
    const std::string in = dir.file("in.wav"), out = dir.file("out.flac");
    // Mask 0x0F names front left, front right, center and LFE, while FLAC's own order for four
    // channels has two rear speakers in the last places. The expected map can therefore come only
    // from the recorded mask.
    write_file(in, riff_wave({chunk("fmt ", fmt_extensible_body(1, 4, 48000, 16, 16, 0x0F)), chunk("data", d.b)}));
    ASSERT_TRUE(encoded::run("flac -s -f --channel-map=none -o '" + out + "' '" + in + "'"));
    opened f(out);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.channel_map(), (std::vector<int32_t>{FL, FR, FC, LFE}));
}
