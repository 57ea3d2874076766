// Apple Lossless in CAF: files written by Apple's own encoder decode to
// exactly the samples of their sources, and damaged packets and tables
// are survived.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/alac.hpp"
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

TEST(Alac, AMeanThatWrapsMakesThePacketDamaged) {
    // With a large Rice tuning (cookie pb 255, the element's factor 7: pb
    // 446) the running mean's update wraps at 32 bits, and escaped values
    // can steer it to 2^30 or 3 * 2^30 plus a little. Shifted left by two
    // for the run test it then looks small, and the run's Rice parameter
    // derived from it is far past the 16 bits a run is coded in: no
    // encoder makes such a stream, and the packet is damaged.
    const uint32_t pb = 446;
    auto next_mean = [&](uint32_t mb, uint32_t v) { return pb * v + mb - ((pb * mb) >> 9); };
    auto looks_small = [](uint32_t mb) { return (mb << 2) < 512; };
    std::vector<uint32_t> values;
    uint32_t mb = 10, x = 3;
    for (int i = 0; i < 1000; ++i) {
        // A value that lands the mean on j * 2^30 + r (r < 128), if any.
        uint32_t pick = 0x10000;
        for (uint32_t j = 1; j < 4 && pick > 0xFFFF; ++j)
            for (uint32_t r = 0; r < 128 && pick > 0xFFFF; ++r) {
                const uint32_t gap = j * (1u << 30) + r - next_mean(mb, 0);
                if (gap % pb == 0 && gap / pb <= 0xFFFF) pick = gap / pb;
            }
        if (pick > 0xFFFF) {
            x = x * 1664525u + 1013904223u;
            pick = 60000 + (x >> 8) % 5536;
        }
        mb = next_mean(mb, pick);
        values.push_back(pick);
        if (looks_small(mb)) break;
    }
    ASSERT_TRUE(looks_small(mb) && mb >= 128) << "no wrapping mean found: " << mb;

    // One 16-bit channel, every value escaped (nine ones, then 16 bits),
    // without a predictor and with one of order 4 (the vector path).
    for (uint32_t order : {0u, 4u}) {
        SCOPED_TRACE("order " + std::to_string(order));
        std::vector<uint8_t> packet;
        uint64_t acc = 0;
        int held = 0;
        auto put = [&](uint32_t v, int bits) {
            for (int b = bits - 1; b >= 0; --b) {
                acc = acc << 1 | ((v >> b) & 1);
                if (++held == 8) {
                    packet.push_back(static_cast<uint8_t>(acc));
                    held = 0;
                }
            }
        };
        const uint32_t frames = static_cast<uint32_t>(values.size()) + 8;
        put(0, 3);            // a single channel
        put(0, 4 + 12);       // instance tag, unused
        put(0x8, 4);          // a partial packet: the frame count follows
        put(frames >> 16, 16);
        put(frames & 0xFFFF, 16);
        put(0, 16);           // mix bits and residue
        put(0x09, 8);         // mode 0, denominator shift 9
        put(7u << 5 | order, 8);  // Rice factor 7, the order
        for (uint32_t k = 0; k < order; ++k) put(k == 0 ? 256 : 0, 16);
        for (uint32_t v : values) {
            put(0x1FF, 9);
            put(v, 16);
        }
        for (int i = 0; i < 8; ++i) put(0, 8);  // what follows, if anything
        put(7, 3);
        while (held != 0) put(0, 1);

        nb::alac_config c;
        c.bit_depth = 16;
        c.channels = 1;
        c.pb = 255;
        nb::alac_decoder dec(c);
        std::vector<int32_t> out(c.frame_length);
        EXPECT_EQ(dec.decode(packet.data(), packet.size(), out.data()), -1);
    }
}
