// Reading Psion WVE files.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// Builds Psion WVE files in memory and checks how the library reads them: the decoded samples, the
// warnings for header fields that disagree with the data, and the refusal of a cut header. The
// builder writes a 32-byte header in either byte order, then the A-law bytes as they are. A
// negative samples_override states the true count.
bytes wve(const bytes& alaw, bool big_endian = true, int64_t samples_override = -1, uint16_t version = 0x0F10) {
    builder b(big_endian);
    b.text("ALawSoundFile**", 16);
    b.u16(version);
    b.u32(static_cast<uint32_t>(samples_override >= 0 ? samples_override : static_cast<int64_t>(alaw.size())));
    b.u16(16).u16(2).zeros(6);
    return b.data(alaw).b;
}

}  // namespace

TEST(WveRead, ALawMonoAt8000) {
    // 0xD5 is the A-law code nearest zero (+8); 0x2A is the most negative.
    for (bool be : {true, false}) {
        SCOPED_TRACE(be ? "big-endian header" : "little-endian header");
        // 0xAA is 0x2A with the sign bit set, the most positive code, so both extremes have the
        // magnitude 32256 expected as the peak.
        temp_file t(wve({0xD5, 0xAA, 0x2A}, be));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, 0x190011);
        EXPECT_EQ(f.info.samplerate, 8000);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.frames, 3);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), 32256);
        const std::vector<int32_t> s = f.read_all();
        ASSERT_EQ(s.size(), 3u);
        // A decoded 16-bit value fills the upper half of the 32-bit sample.
        EXPECT_EQ(s[0], 8 << 16);
        EXPECT_EQ(s[2], -32256 << 16);
        const std::string log = f.log();
        EXPECT_TRUE(contains(log, "Version         : 0x0F10")) << log;
        // A stored 16 shown as 0.500 s means the field counts 1/32 seconds.
        EXPECT_TRUE(contains(log, "Silence after   : 16 (0.500 s)")) << log;
        EXPECT_TRUE(contains(log, "Repeats         : 2")) << log;
    }
}

TEST(WveRead, HeaderDisagreementsAreWarnings) {
    expect_warned({
        {"count too large", wve(bytes(4, 0xD5), true, 1000), "gives 1000 samples, the file holds 4", 4},
        {"count too small", wve(bytes(4, 0xD5), true, 2), "the 2 after the samples are ignored", 2},
        {"unknown version", wve(bytes(4, 0xD5), true, -1, 0x1234), "version 0x1234 is not the known", 4},
    });
}

TEST(WveRead, TruncatedAtEveryByte) {
    const bytes whole = wve(bytes(8, 0x55));
    truncation_sweep(whole, 8);
    // 20 bytes keep the 16-byte tag, the version and half of the sample count.
    temp_file t(bytes(whole.begin(), whole.begin() + 20));
    opened f(t);
    EXPECT_EQ(f.h, nullptr);
    EXPECT_TRUE(contains(nb_strerror(nullptr), "fewer than the 32 of a Psion WVE header")) << nb_strerror(nullptr);
}
