// Coded sample data that drives a decoder's state to its limits, each case
// named after the fault, with the exact samples the library must give.
#include <gtest/gtest.h>

#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"
#include "open_memory.hpp"

using namespace fixture;

namespace {

// A mono Microsoft ADPCM file of one block: the block header, then codes.
bytes ms_adpcm_wav(uint16_t block_frames, const bytes& block) {
    builder f;
    f.u16(0x02).u16(1).u32(8000).u32(8000 * static_cast<uint32_t>(block.size()) / block_frames);
    f.u16(static_cast<uint16_t>(block.size())).u16(4).u16(32).u16(block_frames).u16(7);
    const int16_t coefs[14] = {256, 0, 512, -256, 0, 0, 192, 64, 240, 0, 460, -208, 392, -232};
    for (int16_t c : coefs) f.u16(static_cast<uint16_t>(c));
    return riff_wave({chunk("fmt ", f.b), chunk("fact", builder().u32(block_frames).b), chunk("data", block)});
}

struct decoder_case {
    const char* name;
    bytes file;
    std::vector<int32_t> samples;  // 16-bit values
};

std::vector<decoder_case> cases() {
    std::vector<decoder_case> v;
    {
        // Predictor 0, scale 32767, both history samples 0, then codes of
        // -8: every code multiplies the scale by 3, so that it would leave
        // 32 bits after a few codes; the samples stay at the floor.
        builder b;
        b.u8(0).u16(0x7FFF).u16(0).u16(0).data(bytes(8, 0x88));
        std::vector<int32_t> want{0, 0};
        want.insert(want.end(), 16, -32768);
        v.push_back({"ms_adpcm_scale_overflow", ms_adpcm_wav(18, b.b), want});
    }
    {
        // Coefficients at the ends of their range with full-scale history:
        // the prediction's products add up past 32 bits.
        builder f;
        f.u16(0x02).u16(1).u32(8000).u32(4000).u16(9).u16(4).u16(8).u16(6).u16(1);
        f.u16(0x8000).u16(0x8000);
        builder b;
        b.u8(0).u16(16).u16(0x8000).u16(0x8000).u8(0x00).u8(0x00);
        v.push_back({"ms_adpcm_prediction_overflow",
                     riff_wave({chunk("fmt ", f.b), chunk("fact", builder().u32(6).b), chunk("data", b.b)}),
                     {-32768, -32768, 32767, 128, -32768, 32767}});
    }
    return v;
}

}  // namespace

TEST(DecoderFaults, EachCaseGivesItsSamples) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        nb_handle h = nb::open_memory(c.file.data(), c.file.size(), &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        ASSERT_EQ(info.channels, 1);
        EXPECT_EQ(info.frames, static_cast<int64_t>(c.samples.size()));
        std::vector<int32_t> got(c.samples.size() + 8);
        const int64_t n = nb_readf_int(h, got.data(), static_cast<int64_t>(got.size()));
        ASSERT_EQ(n, static_cast<int64_t>(c.samples.size()));
        for (std::size_t i = 0; i < c.samples.size(); ++i)
            EXPECT_EQ(got[i], static_cast<int32_t>(static_cast<uint32_t>(c.samples[i]) << 16)) << "sample " << i;
        double peak = 0;
        EXPECT_TRUE(nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak));
        nb_close(h);
    }
}
