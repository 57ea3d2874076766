// IMA/DVI and Microsoft ADPCM in RIFF/WAVE: files made with the tests' own
// reference encoder, decoded by the library, compared sample for sample
// with the reference decoder and within the coding error with the signal.
#include <gtest/gtest.h>

#include <cstdlib>

#include "adpcm_reference.hpp"
#include "codecs/adpcm.hpp"
#include "fixture.hpp"
#include "cases.hpp"

using namespace fixture;

namespace {

// Builds WAVE files block by block with the reference encoder and checks that the library opens
// them with the right frame count and decodes them to exactly the reference samples. A file
// builder returns the file together with the source signal and the expected output, and
// expect_decodes compares all three, then seeks. The remaining tests change the 'fact' frame
// count, leave out the coefficients or damage the layout, and look for the matching log text or
// open error. The last one calls the block decoder directly.
struct adpcm_file {
    bytes file;
    std::vector<int16_t> source;   // the signal encoded
    std::vector<int16_t> decoded;  // what a decoder must give
};

// The extra bytes follow the common fields, preceded by their own 16-bit length, which is written
// even when there are none.
bytes adpcm_fmt(uint16_t tag, uint16_t ch, uint16_t block, const bytes& extra) {
    builder f;
    f.data(fmt_body(tag, ch, 22050, 4, false, block, 22050 * block / 505));
    f.u16(static_cast<uint16_t>(extra.size())).data(extra);
    return f.b;
}

// IMA: whole blocks of 505 frames, then a cut-off block of tail_groups
// 8-frame groups; fact gives the frames unless it is -1.
adpcm_file ima_file(int ch, int blocks, int tail_groups, bool fact, int64_t fact_override = -1) {
    adpcm_file a;
    const uint16_t block = static_cast<uint16_t>(256 * ch);
    // A block has 256 bytes per channel: a 4-byte header with one frame, then 63 groups of 4 bytes
    // with 8 frames each, 1 + 63 * 8 = 505.
    const std::size_t per = 505;
    std::vector<ref_adpcm::ima> st(ch);
    bytes data;
    std::size_t at = 0;
    for (int b = 0; b <= blocks; ++b) {
        // The pass after the last whole block makes the tail: 5 groups give 41 frames, and 0
        // groups end the loop.
        const std::size_t frames = b < blocks ? per : (tail_groups ? 1 + 8 * tail_groups : 0);
        if (frames == 0) break;
        auto s = ref_adpcm::signal(frames, ch, at);
        a.source.insert(a.source.end(), s.begin(), s.end());
        bytes blk = ref_adpcm::ima_wave_block(s, ch, st, a.decoded);
        data.insert(data.end(), blk.begin(), blk.end());
        at += frames;
    }
    builder extra;
    extra.u16(static_cast<uint16_t>(per));
    std::vector<bytes> chunks{chunk("fmt ", adpcm_fmt(0x0011, static_cast<uint16_t>(ch), block, extra.b))};
    if (fact) {
        builder fb;
        // Without an override the chunk gives the true count, which at has summed over the blocks.
        fb.u32(static_cast<uint32_t>(fact_override >= 0 ? fact_override : static_cast<int64_t>(at)));
        chunks.push_back(chunk("fact", fb.b));
    }
    chunks.push_back(chunk("data", data));
    a.file = riff_wave(chunks);
    return a;
}

// Pairs are written in table order, because a block names its pair by index.
bytes ms_extra(uint16_t per_block, int pairs) {
    builder e;
    e.u16(per_block).u16(static_cast<uint16_t>(pairs));
    for (int k = 0; k < pairs; ++k) e.u16(static_cast<uint16_t>(ref_adpcm::k_ms_coef1[k])).u16(static_cast<uint16_t>(ref_adpcm::k_ms_coef2[k]));
    return e.b;
}

// Microsoft ADPCM: blocks of 500 frames, each with the next predictor pair,
// then a cut-off block of tail_frames (even, >= 2).
adpcm_file ms_file(int ch, int blocks, int tail_frames, bool fact, int pairs = 7) {
    adpcm_file a;
    const uint16_t block = static_cast<uint16_t>(256 * ch);
    // Per channel, 7 header bytes hold two frames and 249 bytes hold 498 codes, 500 frames in 256
    // bytes.
    const std::size_t per = 500;
    bytes data;
    std::size_t at = 0;
    for (int b = 0; b <= blocks; ++b) {
        const std::size_t frames = b < blocks ? per : static_cast<std::size_t>(tail_frames);
        if (frames == 0) break;
        auto s = ref_adpcm::signal(frames, ch, at);
        a.source.insert(a.source.end(), s.begin(), s.end());
        // Eight whole blocks go through all seven pairs and start over with pair 0.
        bytes blk = ref_adpcm::ms_block(s, ch, b % 7, a.decoded);
        if (b < blocks) {
            EXPECT_EQ(blk.size(), block);
        }
        data.insert(data.end(), blk.begin(), blk.end());
        at += frames;
    }
    std::vector<bytes> chunks{chunk("fmt ", adpcm_fmt(0x0002, static_cast<uint16_t>(ch), block, pairs ? ms_extra(per, pairs) : bytes{}))};
    if (fact) {
        builder fb;
        fb.u32(static_cast<uint32_t>(at));
        chunks.push_back(chunk("fact", fb.b));
    }
    chunks.push_back(chunk("data", data));
    a.file = riff_wave(chunks);
    return a;
}

// A failed ASSERT leaves only this function, so the calling test still goes on to its next file.
void expect_decodes(const adpcm_file& a, int32_t format, int ch, double max_rms) {
    temp_file t(a.file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.format, format);
    EXPECT_EQ(f.info.channels, ch);
    EXPECT_EQ(f.info.frames, static_cast<int64_t>(a.decoded.size() / ch)) << f.log();
    const std::vector<int32_t> got = f.read_all();
    ASSERT_EQ(got.size(), a.decoded.size());
    double sq = 0;
    int peak = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        // Integer reads carry the 16-bit sample in the upper half of the 32-bit value.
        ASSERT_EQ(got[i], a.decoded[i] * 65536) << "sample " << i;
        // One factor is made a double first, as the square of a large 16-bit difference can
        // overflow an int.
        sq += (a.decoded[i] - a.source[i]) * static_cast<double>(a.decoded[i] - a.source[i]);
        peak = std::max(peak, std::abs(static_cast<int>(a.decoded[i])));
    }
    EXPECT_LE(std::sqrt(sq / static_cast<double>(got.size())), max_rms);
    EXPECT_DOUBLE_EQ(f.peak(), peak);
    // Seeks land inside a block and read on from there.
    const int64_t frame = static_cast<int64_t>(a.decoded.size() / ch) - 77;
    // 77 frames before the end is past the start of a block in every file used here: with 1010
    // frames it is frame 933, the 429th of the second block.
    ASSERT_EQ(nb_seek(f.h, frame), frame);
    std::vector<int32_t> one(ch);
    ASSERT_EQ(nb_readf_int(f.h, one.data(), 1), 1);
    EXPECT_EQ(one[0], a.decoded[static_cast<std::size_t>(frame) * ch] * 65536);
    // With scaling off, doubles come back in 16-bit sample units, so they compare directly with
    // decoded.
    nb_command(f.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
    std::vector<double> d(ch);
    // This seek goes backwards, to a frame just after the two a Microsoft header stores, so it has
    // to be decoded from codes.
    ASSERT_EQ(nb_seek(f.h, 3), 3);
    ASSERT_EQ(nb_readf_double(f.h, d.data(), 1), 1);
    EXPECT_EQ(d[0], a.decoded[3 * ch]);
}

}  // namespace

TEST(Adpcm, ImaMatchesTheReferenceDecoder) {
    for (int ch : {1, 2}) {
        SCOPED_TRACE(ch);
        // The first file has a cut-off block and a 'fact' chunk; the second has neither, so its
        // length must come from the blocks.
        expect_decodes(ima_file(ch, 3, 5, true), 0x010012, ch, 400);
        expect_decodes(ima_file(ch, 2, 0, false), 0x010012, ch, 400);
    }
}

TEST(Adpcm, MsMatchesTheReferenceDecoder) {
    for (int ch : {1, 2}) {
        SCOPED_TRACE(ch);
        expect_decodes(ms_file(ch, 8, 40, true), 0x010013, ch, 400);
        expect_decodes(ms_file(ch, 2, 0, false), 0x010013, ch, 400);
    }
}

TEST(Adpcm, FramesWithoutFactComeFromTheBlocks) {
    // Two whole blocks and one cut-off block of 3 groups: 2 * 505 + 25.
    temp_file t(ima_file(1, 2, 3, false).file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 2 * 505 + 25);
    EXPECT_TRUE(contains(f.log(), "no 'fact' chunk")) << f.log();
    EXPECT_TRUE(contains(f.log(), "last block is cut short")) << f.log();
}

TEST(Adpcm, FactBeyondTheBlocksIsAWarning) {
    temp_file t(ima_file(1, 2, 0, true, 5000).file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    // The smaller count wins: two blocks hold 1010 frames, whatever 'fact' says.
    EXPECT_EQ(f.info.frames, 2 * 505);
    EXPECT_TRUE(contains(f.log(), "Warning : 'fact' gives 5000 frames, the blocks hold only 1010")) << f.log();
}

TEST(Adpcm, FactShorterThanTheBlocksEndsTheStream) {
    temp_file t(ima_file(2, 2, 0, true, 600).file);
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    // 600 frames end inside the second block, 95 frames in, and the rest of that block must not be
    // returned.
    EXPECT_EQ(f.info.frames, 600);
    EXPECT_EQ(f.read_all().size(), 1200u);
}

TEST(Adpcm, MsWithoutCoefficientsUsesTheStandardPairs) {
    // With 0 pairs the extra part is empty, so the file lacks the frames per block as well as the
    // coefficients, yet its blocks still name pairs 0 to 3.
    const adpcm_file a = ms_file(1, 3, 10, true, 0);
    temp_file t(a.file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_TRUE(contains(f.log(), "using the 7 standard pairs")) << f.log();
    const auto got = f.read_all();
    ASSERT_EQ(got.size(), a.decoded.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], a.decoded[i] * 65536) << i;
}

TEST(Adpcm, BrokenLayoutsFailOrWarn) {
    struct bad {
        const char* name;
        bytes fmt;
        const char* text;  // error (nullptr opened) or warning
        bool opens;
    };
    builder big_spb;
    big_spb.u16(9999);
    // The extra part ends after these two numbers, so none of the 200 pairs it claims is there.
    builder lying_pairs;
    lying_pairs.u16(500).u16(200);
    // The least sizes are the block headers: 4 bytes per channel for IMA, so 6 is too few for
    // stereo, and 7 for mono Microsoft. A mono IMA block of 256 bytes holds 505 frames, not 9999.
    const std::vector<bad> cases = {
        {"IMA block align 0", adpcm_fmt(0x0011, 1, 0, big_spb.b), "too small", false},
        {"IMA block smaller than its headers", adpcm_fmt(0x0011, 2, 6, big_spb.b), "too small", false},
        {"MS block align 3", adpcm_fmt(0x0002, 1, 3, ms_extra(500, 7)), "too small", false},
        {"IMA frames per block too many", adpcm_fmt(0x0011, 1, 256, big_spb.b), "9999 frames per block do not fit", true},
        {"MS pairs beyond the extra bytes", adpcm_fmt(0x0002, 1, 256, lying_pairs.b), "claims 200 coefficient pairs", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(riff_wave({chunk("fmt ", c.fmt), chunk("data", bytes(1000, 0x11))}));
        opened f(t);
        if (!c.opens) {
            EXPECT_EQ(f.h, nullptr);
            // A failed open leaves no handle to ask, so the message is fetched with a null one.
            EXPECT_TRUE(contains(nb_strerror(nullptr), c.text)) << nb_strerror(nullptr);
            continue;
        }
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_TRUE(contains(f.log(), c.text)) << f.log();
        // The decoded values are not compared; reading and measuring the damaged data only has to
        // run to its end.
        f.read_all();
        f.peak();
    }
}

TEST(Adpcm, MsScaleThatKeepsGrowingStaysBounded) {
    // A damaged block: the largest starting scale, then codes whose
    // adaptation factor (614/256) makes it grow with every nibble.
    std::vector<uint8_t> block(7 + 2000, 0x77);
    block[0] = 0;                   // predictor index
    block[1] = 0xFF, block[2] = 0x7F;  // delta 32767
    block[3] = block[4] = block[5] = block[6] = 0;
    std::vector<int16_t> out(2 + 2 * 2000);
    const std::size_t frames =
        nb::ms_adpcm_decode_block(block.data(), block.size(), 1, out.size(), nb::k_ms_default_coefs, 7, out.data(), nullptr);
    // Two frames come from the header and two from each of the 2000 code bytes, 4002 in all. Left
    // to grow freely, the scale would pass the 32-bit range after 13 codes.
    EXPECT_EQ(frames, out.size());
    EXPECT_EQ(out.back(), 32767);  // clipped, not wrapped
}
