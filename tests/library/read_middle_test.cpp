// Reads that stop in the middle of a file: NB_CMD_CALC_SIGNAL_MAX between
// them scans the whole file and leaves the read position where it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Checks that asking for the signal peak between partial reads disturbs neither the samples nor
// the read position. cases() builds files of 3 channels and 1000 frames in several sample formats,
// with RIFX and padded frames among them. For each file the test reads everything through one
// handle to get reference samples and a reference peak, then opens it again and alternates reads
// with peak_of(). Each sequential read is compared with the reference slice that starts where the
// previous read stopped, so the steps depend on their order.
struct middle_case {
    const char* name;
    bytes file;
};

// 3 channels of 1000 frames; the bytes vary so that every frame differs.
bytes pattern(std::size_t n, unsigned seed) {
    bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of a generator modulo 2^32 repeat
        // quickly; bit 0 merely alternates.
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

constexpr int k_channels = 3;
constexpr int64_t k_frames = 1000;

std::vector<middle_case> cases() {
    std::vector<middle_case> v;
    auto plain = [&](const char* name, uint16_t tag, uint16_t bits) {
        // The seed is bits + tag, so A-law (14) and u-law (15) get different bytes although both
        // hold 3000. For 24-bit the size is 1000 * 3 * 24 / 8 = 9000 bytes.
        v.push_back({name, riff_wave({chunk("fmt ", fmt_body(tag, k_channels, 8000, bits)),
                                      chunk("data", pattern(k_frames * k_channels * bits / 8, bits + tag))})});
    };
    plain("unsigned 8-bit", 1, 8);
    plain("16-bit", 1, 16);
    plain("24-bit", 1, 24);
    plain("32-bit", 1, 32);
    plain("A-law", 6, 8);
    plain("u-law", 7, 8);
    {
        builder f32, f64;
        for (int i = 0; i < k_frames * k_channels; ++i) {
            // Walks the range -1.0 to 1.0 in scattered steps: i = 0 gives -1.0, i = 1 gives 0.916.
            // The doubles are tripled, so they also go beyond full scale.
            const double x = ((i * 7919) % 2001 - 1000) / 1000.0;
            f32.f32(static_cast<float>(x));
            f64.f64(x * 3);
        }
        v.push_back({"float", riff_wave({chunk("fmt ", fmt_body(3, k_channels, 8000, 32)), chunk("data", f32.b)})});
        v.push_back({"double", riff_wave({chunk("fmt ", fmt_body(3, k_channels, 8000, 64)), chunk("data", f64.b)})});
    }
    v.push_back({"16-bit RIFX", riff_wave({chunk("fmt ", fmt_body(1, k_channels, 8000, 16, true), true),
                                           chunk("data", pattern(k_frames * k_channels * 2, 99), true)},
                                          true)});
    // Frames with padding: A-law samples in a block align of 4 bytes (PCM
    // frames are always their samples; other codecs may carry padding).
    v.push_back({"padded frames", riff_wave({chunk("fmt ", fmt_body(6, k_channels, 8000, 8, false, 4)),
                                             chunk("data", pattern(k_frames * 4, 5))})});
    return v;
}

double peak_of(nb_handle h) {
    // A peak cannot be negative, so a command that leaves p unwritten is caught by the later check
    // that the reference peak is above 0.
    double p = -1;
    EXPECT_NE(nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &p, sizeof p), 0);
    return p;
}

TEST(ReadMiddle, SignalMaxBetweenReadsKeepsThePosition) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        // The whole file read in one go, as ints and as doubles.
        std::vector<int32_t> ref_int(k_frames * k_channels);
        std::vector<double> ref_double(k_frames * k_channels);
        double ref_peak = 0;
        {
            nb_info info{};
            nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &info);
            ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
            ASSERT_EQ(info.frames, k_frames);
            ASSERT_EQ(nb_readf_int(h, ref_int.data(), k_frames), k_frames);
            // The int read ended at the last frame; without this seek the double read would find
            // nothing left.
            ASSERT_EQ(nb_seek(h, 0), 0);
            ASSERT_EQ(nb_readf_double(h, ref_double.data(), k_frames), k_frames);
            ref_peak = peak_of(h);
            nb_close(h);
        }
        EXPECT_GT(ref_peak, 0);

        nb_info info{};
        nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr);
        std::vector<int32_t> ib(k_frames * k_channels);
        std::vector<double> db(k_frames * k_channels);
        const std::size_t ch = k_channels;

        ASSERT_EQ(nb_readf_int(h, ib.data(), 123), 123);
        EXPECT_EQ(std::vector<int32_t>(ib.begin(), ib.begin() + 123 * ch),
                  std::vector<int32_t>(ref_int.begin(), ref_int.begin() + 123 * ch));
        EXPECT_EQ(peak_of(h), ref_peak);

        ASSERT_EQ(nb_readf_int(h, ib.data(), 200), 200);
        EXPECT_EQ(std::vector<int32_t>(ib.begin(), ib.begin() + 200 * ch),
                  std::vector<int32_t>(ref_int.begin() + 123 * ch, ref_int.begin() + 323 * ch));
        EXPECT_EQ(peak_of(h), ref_peak);

        ASSERT_EQ(nb_readf_double(h, db.data(), 300), 300);
        // Compares the doubles bit for bit. The slice starts at frame 323 because 123 and 200
        // frames were read before.
        EXPECT_EQ(0, std::memcmp(db.data(), ref_double.data() + 323 * ch, 300 * ch * sizeof(double)));
        EXPECT_EQ(peak_of(h), ref_peak);

        // By now 123 + 200 + 300 = 623 frames are consumed, so a request for 1000 returns the
        // remaining 377.
        ASSERT_EQ(nb_readf_int(h, ib.data(), k_frames), k_frames - 623);
        EXPECT_EQ(std::vector<int32_t>(ib.begin(), ib.begin() + (k_frames - 623) * ch),
                  std::vector<int32_t>(ref_int.begin() + 623 * ch, ref_int.end()));
        EXPECT_EQ(peak_of(h), ref_peak);
        EXPECT_EQ(nb_readf_int(h, ib.data(), 1), 0);  // still at the end

        ASSERT_EQ(nb_seek(h, 500), 500);
        EXPECT_EQ(peak_of(h), ref_peak);
        ASSERT_EQ(nb_readf_int(h, ib.data(), 1), 1);
        EXPECT_EQ(std::vector<int32_t>(ib.begin(), ib.begin() + ch),
                  std::vector<int32_t>(ref_int.begin() + 500 * ch, ref_int.begin() + 501 * ch));
        nb_close(h);
    }
}

}  // namespace
