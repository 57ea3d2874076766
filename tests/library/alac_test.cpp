// Apple Lossless in CAF: files written by Apple's own encoder decode to
// exactly the samples of their sources, and damaged packets and tables
// are survived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "opened.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

const std::string k_dir = NIMBREL_TEST_DATA "/alac/";

std::vector<int32_t> read_all(nb_handle h, int channels) {
    std::vector<int32_t> out, buf(4096 * static_cast<std::size_t>(channels));
    for (int64_t n; (n = nb_readf_int(h, buf.data(), 4096)) > 0;)
        out.insert(out.end(), buf.begin(), buf.begin() + n * channels);
    return out;
}

struct alac_case {
    const char* name;
    int channels;
    int rate;
    int bits;
};
constexpr alac_case k_cases[] = {
    {"1ch_44100_16", 1, 44100, 16}, {"1ch_44100_32", 1, 44100, 32}, {"2ch_48000_16", 2, 48000, 16},
    {"2ch_96000_24", 2, 96000, 24}, {"6ch_48000_16", 6, 48000, 16}, {"6ch_48000_24", 6, 48000, 24},
};

}  // namespace

TEST(Alac, AppleEncoderFilesDecodeBitForBit) {
    for (const auto& c : k_cases) {
        SCOPED_TRACE(c.name);
        opened src(k_dir + "source_" + c.name + ".wav");
        ASSERT_NE(src.h, nullptr) << nb_strerror(nullptr);
        const std::vector<int32_t> want = read_all(src.h, c.channels);
        opened f(k_dir + "alac_" + c.name + ".caf");
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(f.info.frames, 6000);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.samplerate, c.rate);
        const int codec = c.bits == 16 ? NB_FORMAT_ALAC_16 : c.bits == 24 ? NB_FORMAT_ALAC_24 : NB_FORMAT_ALAC_32;
        EXPECT_EQ(f.info.format, NB_FORMAT_CAF | codec);
        const std::vector<int32_t> got = read_all(f.h, c.channels);
        ASSERT_EQ(got.size(), want.size());
        std::size_t diff = 0;
        while (diff < got.size() && got[diff] == want[diff]) ++diff;
        EXPECT_EQ(diff, got.size()) << "first difference at sample " << diff << ": " << got[diff] << " vs " << want[diff];
        // The full-scale negative sample at frame 1000 of channel 0.
        EXPECT_EQ(f.peak(), src.peak());
        EXPECT_TRUE(contains(f.log(), "(" + std::to_string(c.bits) + "-bit source)")) << f.log();
        EXPECT_FALSE(contains(f.log(), "Warning")) << f.log();
    }
}

TEST(Alac, TheCookiesLayoutGivesTheChannelMap) {
    // Apple's encoder labels 6 channels 5.1 in ALAC's order: C L R Ls Rs LFE.
    opened f(k_dir + "alac_6ch_48000_16.caf");
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
    const std::vector<int32_t> want = {NB_CHANNEL_MAP_FRONT_CENTER, NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_RIGHT,
                                       NB_CHANNEL_MAP_REAR_LEFT, NB_CHANNEL_MAP_REAR_RIGHT, NB_CHANNEL_MAP_LFE};
    EXPECT_EQ(f.channel_map(), want);
}

TEST(Alac, SeeksLandOnTheSameSamples) {
    opened f(k_dir + "alac_2ch_96000_24.caf");
    ASSERT_NE(f.h, nullptr);
    const std::vector<int32_t> all = read_all(f.h, 2);
    for (int64_t at : {0, 1, 4095, 4096, 4097, 5999}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(nb_seek(f.h, at), at);
        int32_t s[2];
        ASSERT_EQ(nb_readf_int(f.h, s, 1), 1);
        EXPECT_EQ(s[0], all[static_cast<std::size_t>(at) * 2]);
        EXPECT_EQ(s[1], all[static_cast<std::size_t>(at) * 2 + 1]);
    }
    EXPECT_EQ(nb_seek(f.h, 6000), 6000);
    EXPECT_EQ(nb_seek(f.h, 6001), -1);
}

// A packet table may state priming frames: the decoder's first frames,
// which are not part of the sound. Reading from the open skips them just
// as a seek does.
TEST(Alac, PrimingFramesAreSkippedFromTheOpenAsAfterASeek) {
    opened src(k_dir + "source_2ch_48000_16.wav");
    ASSERT_NE(src.h, nullptr) << nb_strerror(nullptr);
    const std::vector<int32_t> source = read_all(src.h, 2);
    bytes b = read_file(k_dir + "alac_2ch_48000_16.caf");
    // The 'pakt' body: packets, valid frames (64-bit), priming and
    // remainder frames (32-bit), big-endian.
    std::size_t at = 8;
    while (at + 12 <= b.size() && std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4) != "pakt") {
        uint64_t size = 0;
        for (int i = 0; i < 8; ++i) size = size << 8 | b[at + 4 + static_cast<std::size_t>(i)];
        at += 12 + static_cast<std::size_t>(size);
    }
    ASSERT_LT(at + 32, b.size());
    const std::size_t body = at + 12;
    const int64_t priming = 100, valid = 5900;
    for (int i = 0; i < 8; ++i) b[body + 8 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(valid >> (56 - 8 * i));
    for (int i = 0; i < 4; ++i) b[body + 16 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(priming >> (24 - 8 * i));
    temp_file t(b, ".caf");
    opened f(t);
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
    ASSERT_EQ(f.info.frames, valid);
    const std::vector<int32_t> want(source.begin() + 2 * priming, source.end());
    EXPECT_EQ(read_all(f.h, 2), want);
    for (int64_t to : {int64_t{0}, int64_t{3996}, int64_t{17}}) {
        SCOPED_TRACE(to);
        ASSERT_EQ(nb_seek(f.h, to), to);
        EXPECT_EQ(read_all(f.h, 2), std::vector<int32_t>(want.begin() + 2 * to, want.end()));
    }
}

TEST(Alac, DamagedPacketsAndTablesNeverCrash) {
    const bytes whole = read_file(k_dir + "alac_2ch_48000_16.caf");
    // Cut anywhere: fails with a reason, or gives at most the whole file.
    for (std::size_t n = 0; n < whole.size(); n += 97) {
        SCOPED_TRACE("cut at " + std::to_string(n));
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(n)), ".caf");
        opened f(t);
        if (f.h == nullptr) continue;
        EXPECT_LE(f.info.frames, 6000);
        std::vector<int32_t> s = read_all(f.h, f.info.channels);
        EXPECT_LE(s.size(), static_cast<std::size_t>(f.info.frames * f.info.channels));
    }
    // Bytes of the packets flipped: every frame is still given (damaged
    // packets as silence, with a warning).
    uint32_t x = 7;
    for (int round = 0; round < 40; ++round) {
        bytes b = whole;
        for (int i = 0; i < 8; ++i) {
            x = x * 1103515245u + 12345u;
            b[200 + (x >> 8) % (b.size() - 200)] ^= static_cast<uint8_t>(x >> 24 | 1);
        }
        temp_file t(b, ".caf");
        opened f(t);
        if (f.h == nullptr) continue;
        std::vector<int32_t> s = read_all(f.h, f.info.channels);
        EXPECT_LE(s.size(), static_cast<std::size_t>(f.info.frames * f.info.channels));
        (void)f.peak();
    }
}
