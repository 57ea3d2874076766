// Reading GSM 06.10 in RIFF/WAVE: fixtures encoded in the test with libgsm
// in the WAV49 packing, wrapped by our own RIFF builder.
#include <gtest/gtest.h>

#include <gsm.h>

#include <algorithm>
#include <cmath>

#include "encoded.hpp"

using namespace fixture;
using encoded::opened;

namespace {

// A speech-band test tone in 16-bit units.
std::vector<int16_t> tone(std::size_t n) {
    std::vector<int16_t> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(std::lround(12000 * std::sin(0.2 * i) + 4000 * std::sin(0.05 * i)));
    return s;
}

// GSM 06.10 blocks of 65 bytes: two frames per block, the encoder giving 32
// bytes and then 33 in the WAV49 packing.
bytes gsm_blocks(const std::vector<int16_t>& pcm) {
    gsm g = gsm_create();
    int one = 1;
    gsm_option(g, GSM_OPT_WAV49, &one);
    bytes out;
    for (std::size_t at = 0; at + 320 <= pcm.size(); at += 320) {
        gsm_signal in[320];
        std::copy(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at) + 320, in);
        uint8_t block[65];
        gsm_encode(g, in, block);
        gsm_encode(g, in + 160, block + 32);
        out.insert(out.end(), block, block + 65);
    }
    gsm_destroy(g);
    return out;
}

// A 'fmt ' of tag 0x0031 with its two extra bytes: 320 samples per block.
bytes gsm_fmt(uint16_t channels = 1, uint16_t block_align = 65) {
    builder b;
    b.u16(0x0031).u16(channels).u32(8000).u32(1625).u16(block_align).u16(0).u16(2).u16(320);
    return b.b;
}

bytes gsm_wav(const bytes& blocks, int64_t fact = -1, uint16_t channels = 1, uint16_t block_align = 65) {
    std::vector<bytes> chunks{chunk("fmt ", gsm_fmt(channels, block_align))};
    if (fact >= 0) chunks.push_back(chunk("fact", builder().u32(static_cast<uint32_t>(fact)).b));
    chunks.push_back(chunk("data", blocks));
    return riff_wave(chunks);
}

TEST(Gsm610, DecodesTheBlocksInWav49Order) {
    const std::vector<int16_t> src = tone(3200);  // 10 blocks
    const bytes blocks = gsm_blocks(src);
    ASSERT_EQ(blocks.size(), 650u);
    struct {
        const char* name;
        int64_t fact;
        int64_t frames;
    } cases[] = {{"no fact", -1, 3200}, {"fact", 3000, 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(gsm_wav(blocks, c.fact));
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        EXPECT_EQ(f.info.format, NB_FORMAT_WAV | NB_FORMAT_GSM610);
        EXPECT_EQ(f.info.samplerate, 8000);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_NE(f.log().find("GSM 6.10: 10 blocks of 65 bytes, 320 samples each"), std::string::npos) << f.log();

        const std::vector<int32_t> got = f.read_all(123);
        ASSERT_EQ(static_cast<int64_t>(got.size()), c.frames);
        // A wrong packing order decodes to noise; the right one follows
        // the tone closely after the codec's first frame.
        double sig = 0, err = 0;
        int32_t peak = 0;
        for (int64_t i = 0; i < c.frames; ++i) {
            EXPECT_EQ(got[static_cast<std::size_t>(i)] & 0xFFFF, 0);
            const double v = got[static_cast<std::size_t>(i)] / 65536.0;
            peak = std::max(peak, std::abs(got[static_cast<std::size_t>(i)] / 65536));
            if (i < 160) continue;
            sig += static_cast<double>(src[static_cast<std::size_t>(i)]) * src[static_cast<std::size_t>(i)];
            err += (v - src[static_cast<std::size_t>(i)]) * (v - src[static_cast<std::size_t>(i)]);
        }
        EXPECT_GT(10 * std::log10(sig / err), 6.0) << "signal to error ratio in dB";
        // The peak is that of the decoded samples, in 16-bit units.
        EXPECT_EQ(f.peak(), static_cast<double>(peak));
        EXPECT_NEAR(peak, 16000, 0.25 * 16000);
    }
}

TEST(Gsm610, SeekGivesTheSamplesOfAReadThrough) {
    temp_file t(gsm_wav(gsm_blocks(tone(3200))));
    opened f(t.path());
    ASSERT_NE(f.h, nullptr);
    const std::vector<int32_t> all = f.read_all();
    ASSERT_EQ(nb_seek(f.h, 1000), 1000);
    int32_t buf[50];
    ASSERT_EQ(nb_readf_int(f.h, buf, 50), 50);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(buf[i], all[1000 + static_cast<std::size_t>(i)]);
    EXPECT_EQ(nb_seek(f.h, 3201), -1);
}

TEST(Gsm610, DamagedFilesWarnOrFail) {
    const bytes blocks = gsm_blocks(tone(3200));
    {
        temp_file t(gsm_wav(blocks, -1, 2));
        opened f(t.path());
        EXPECT_EQ(f.h, nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find("GSM 6.10 data is mono"), std::string::npos) << nb_strerror(nullptr);
    }
    {
        temp_file t(gsm_wav(blocks, 5000));
        opened f(t.path());
        ASSERT_NE(f.h, nullptr);
        EXPECT_EQ(f.info.frames, 3200);
        EXPECT_NE(f.log().find("Warning : 'fact' gives 5000 frames, but the 10 blocks hold 3200"), std::string::npos)
            << f.log();
    }
    {
        temp_file t(gsm_wav(blocks, -1, 1, 64));
        opened f(t.path());
        ASSERT_NE(f.h, nullptr);
        EXPECT_NE(f.log().find("Warning : the block align is 64"), std::string::npos) << f.log();
        EXPECT_EQ(f.read_all().size(), 3200u);
    }
    // Cut inside the data: whole blocks are read, the rest is reported.
    const bytes whole = gsm_wav(blocks);
    for (std::size_t cut : {std::size_t{30}, std::size_t{60}, whole.size() - 650 + 100, whole.size() - 1}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
        opened f(t.path());
        if (f.h == nullptr) continue;
        const std::size_t got = f.read_all().size();
        EXPECT_EQ(static_cast<int64_t>(got), f.info.frames);
        EXPECT_EQ(got % 320, 0u);
        EXPECT_NE(f.log().find("Warning : "), std::string::npos) << f.log();
    }
}

}  // namespace
