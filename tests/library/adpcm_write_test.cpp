// Writing IMA ADPCM (RIFF/WAVE blocks, Apple 'ima4' packets in AIFC and
// CAF) and Microsoft ADPCM (RIFF/WAVE): the file's layout is what readers
// expect ('fmt ' with the frames per block and the coefficient pairs,
// 'fact', AIFC's packet count, CAF's 'pakt'), the samples come back within
// the codec's error, and sfinfo/sfconvert read the files as the library
// does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/adpcm.hpp"
#include "encoded.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "write_support.hpp"

using namespace fixture;
using namespace write_support;

namespace {

std::vector<int32_t> signal16(int channels, int64_t frames) {
    std::vector<int32_t> s = encoded::test_signal(channels, frames, 16, 0.5);
    for (auto& x : s) x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
    return s;
}

// The body of the first chunk of the id at or after `from`, found by
// walking a RIFF file's chunks.
bytes riff_chunk_body(const bytes& f, const char* id) {
    for (std::size_t at = 12; at + 8 <= f.size();) {
        const std::size_t n = f[at + 4] | f[at + 5] << 8 | f[at + 6] << 16 | static_cast<std::size_t>(f[at + 7]) << 24;
        if (std::memcmp(f.data() + at, id, 4) == 0) return bytes(f.begin() + static_cast<long>(at + 8),
                                                                 f.begin() + static_cast<long>(std::min(f.size(), at + 8 + n)));
        at += 8 + n + (n & 1);
    }
    return {};
}

uint32_t le(const bytes& b, std::size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[at + static_cast<std::size_t>(i)];
    return v;
}

struct adpcm_case {
    const char* name;
    int format;
    int channels;
    int rate;
    int64_t frames;
    int64_t frames_read;  // AIFC counts whole packets of 64
    double snr;           // lowest signal to error ratio, dB
    bool sfinfo;          // sfinfo reads it (it takes 1 or 2 channels)
};

TEST(AdpcmWrite, RoundTripsWithinTheCodecsError) {
    const adpcm_case cases[] = {
        {"WAV IMA mono 8 kHz", NB_FORMAT_WAV | NB_FORMAT_IMA_ADPCM, 1, 8000, 10007, 10007, 35, true},
        {"WAV IMA stereo 44.1 kHz", NB_FORMAT_WAV | NB_FORMAT_IMA_ADPCM, 2, 44100, 10007, 10007, 35, true},
        {"WAV IMA 6 channels", NB_FORMAT_WAV | NB_FORMAT_IMA_ADPCM, 6, 48000, 5000, 5000, 35, false},
        {"RF64 IMA", NB_FORMAT_RF64 | NB_FORMAT_IMA_ADPCM, 1, 22050, 3000, 3000, 35, false},
        {"WAV MS mono 8 kHz", NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM, 1, 8000, 10007, 10007, 40, true},
        {"WAV MS stereo 44.1 kHz", NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM, 2, 44100, 10007, 10007, 40, true},
        {"WAV MS 6 channels", NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM, 6, 48000, 5000, 5000, 40, false},
        // Each 'ima4' packet starts from a predictor of 9 bits.
        {"AIFC ima4 mono", NB_FORMAT_AIFF | NB_FORMAT_IMA_ADPCM, 1, 44100, 10007, 10048, 28, true},
        {"AIFC ima4 stereo", NB_FORMAT_AIFF | NB_FORMAT_IMA_ADPCM, 2, 44100, 6400, 6400, 28, true},
        {"CAF ima4 mono", NB_FORMAT_CAF | NB_FORMAT_IMA_ADPCM, 1, 44100, 10007, 10007, 28, true},
        {"CAF ima4 stereo, little-endian asked", NB_FORMAT_CAF | NB_FORMAT_IMA_ADPCM | NB_ENDIAN_LITTLE, 2, 32000, 6401,
         6401, 28, true},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("x.snd");
        const std::vector<int32_t> s = signal16(c.channels, c.frames);
        const written w = write_file_of(path, c.format, c.channels, c.rate, s);
        ASSERT_EQ(w.closed, 0) << w.error;
        nb_info info{};
        const std::vector<int32_t> back = read_all(path, info);
        EXPECT_EQ(info.format, c.format & ~NB_FORMAT_ENDIAN_MASK);
        EXPECT_EQ(info.frames, c.frames_read);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, c.rate);
        ASSERT_EQ(back.size(), static_cast<std::size_t>(c.frames_read * c.channels));
        EXPECT_GT(snr_db(s, back), c.snr);
        if (!c.sfinfo || !encoded::have_tool("sfinfo")) continue;
        const std::string out = command_output("sfinfo '" + path + "'");
        char want[64];
        std::snprintf(want, sizeof want, "%d channel%s, %lld frames", c.channels, c.channels == 1 ? "" : "s",
                      static_cast<long long>(c.frames_read));
        EXPECT_NE(out.find(want), std::string::npos) << out;
        const std::string copy = dir.file("copy.wav");
        int status = -1;
        const std::string conv = command_output("sfconvert '" + path + "' '" + copy + "' format wave", &status);
        ASSERT_EQ(status, 0) << conv;
        nb_info ci{};
        const std::vector<int32_t> theirs = read_all(copy, ci);
        // IMA ADPCM decodes alike everywhere; Microsoft ADPCM decoders
        // round the prediction their own way.
        if ((c.format & 0xFFFF) == NB_FORMAT_IMA_ADPCM) {
            EXPECT_EQ(theirs, back);
        } else {
            ASSERT_EQ(theirs.size(), back.size());
            EXPECT_GT(snr_db(back, theirs), 50.0);
        }
    }
}

// The WAVE layout: the common block sizes, the frames per block in 'fmt '
// (and Microsoft ADPCM's seven standard pairs), the average byte rate, the
// true count in 'fact', and whole blocks in 'data'.
TEST(AdpcmWrite, WaveFormatChunkAsReadersExpectIt) {
    struct layout_case {
        int codec, channels, rate;
        uint32_t block_align, per_block;
    };
    const layout_case cases[] = {
        {NB_FORMAT_IMA_ADPCM, 1, 8000, 256, 505},
        {NB_FORMAT_IMA_ADPCM, 2, 22050, 1024, 1017},
        {NB_FORMAT_IMA_ADPCM, 2, 44100, 2048, 2041},
        {NB_FORMAT_MS_ADPCM, 1, 11025, 256, 500},
        {NB_FORMAT_MS_ADPCM, 2, 44100, 2048, 2036},
        // 1024 bytes a channel would pass the 16-bit block align.
        {NB_FORMAT_IMA_ADPCM, 100, 48000, 65200, 1297},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " " + std::to_string(c.channels) + " " + std::to_string(c.rate));
        const std::string path = dir.file("x.wav");
        const int64_t frames = 1234;
        ASSERT_EQ(write_file_of(path, NB_FORMAT_WAV | c.codec, c.channels, c.rate, signal16(c.channels, frames)).closed, 0);
        const bytes f = read_file(path);
        const bytes fmt = riff_chunk_body(f, "fmt ");
        const bool ms = c.codec == NB_FORMAT_MS_ADPCM;
        ASSERT_EQ(fmt.size(), ms ? 50u : 20u);
        EXPECT_EQ(le(fmt, 0, 2), ms ? 2u : 0x11u);
        EXPECT_EQ(le(fmt, 2, 2), static_cast<uint32_t>(c.channels));
        EXPECT_EQ(le(fmt, 4, 4), static_cast<uint32_t>(c.rate));
        EXPECT_EQ(le(fmt, 8, 4), (static_cast<uint64_t>(c.rate) * c.block_align + c.per_block / 2) / c.per_block);
        EXPECT_EQ(le(fmt, 12, 2), c.block_align);
        EXPECT_EQ(le(fmt, 14, 2), 4u);
        EXPECT_EQ(le(fmt, 16, 2), ms ? 32u : 2u);
        EXPECT_EQ(le(fmt, 18, 2), c.per_block);
        if (ms) {
            EXPECT_EQ(le(fmt, 20, 2), 7u);
            for (int i = 0; i < 7; ++i) {
                EXPECT_EQ(static_cast<int16_t>(le(fmt, 22 + 4 * i, 2)), nb::k_ms_default_coefs[i].c1);
                EXPECT_EQ(static_cast<int16_t>(le(fmt, 24 + 4 * i, 2)), nb::k_ms_default_coefs[i].c2);
            }
        }
        const bytes fact = riff_chunk_body(f, "fact");
        ASSERT_EQ(fact.size(), 4u);
        EXPECT_EQ(le(fact, 0, 4), 1234u);
        const std::size_t blocks = (1234 + c.per_block - 1) / c.per_block;
        EXPECT_EQ(riff_chunk_body(f, "data").size(), blocks * c.block_align);
    }
}

// Microsoft ADPCM picks its predictor per block: a smooth signal is coded
// with the pairs that follow a slope, not with pair 0 (the last sample
// alone), and a long silence with a small first scale.
TEST(AdpcmWrite, MsAdpcmChoosesThePairAndScalePerBlock) {
    temp_dir dir;
    const std::string path = dir.file("ms.wav");
    std::vector<int32_t> s(256 * 500, 0);  // 256 blocks of 500 frames at 11025 Hz, mono
    for (std::size_t i = 0; i < 128 * 500; ++i)
        s[i] = static_cast<int32_t>(std::lround(std::sin(0.01 * static_cast<double>(i)) * 0.7 * 2147483647.0));
    ASSERT_EQ(write_file_of(path, NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM, 1, 11025, s).closed, 0);
    const bytes data = riff_chunk_body(read_file(path), "data");
    ASSERT_EQ(data.size(), 256u * 256);
    int slope_pairs = 0, small_scale = 0;
    for (std::size_t b = 0; b < 256; ++b) {
        const uint8_t pair = data[b * 256];
        const auto delta = static_cast<int16_t>(le(data, b * 256 + 1, 2));
        EXPECT_LT(pair, 7);
        if (b < 128 && pair != 0 && pair != 2) ++slope_pairs;
        if (b >= 129 && delta == 16) ++small_scale;
    }
    EXPECT_GT(slope_pairs, 100);
    EXPECT_EQ(small_scale, 127);
    nb_info info{};
    EXPECT_GT(snr_db(s, read_all(path, info)), 45.0);
}

// The silence that fills a short last block does not count in the choice
// of its pair and scale: its own frames come back as well as the others.
TEST(AdpcmWrite, MsAdpcmCodesALastBlockForItsOwnFrames) {
    temp_dir dir;
    const std::string path = dir.file("ms.wav");
    std::vector<int32_t> s(2036 + 300);  // one block at 44.1 kHz and 300 frames of the next
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int32_t>(std::lround(std::sin(0.01 * static_cast<double>(i) + 1.5) * 0.5 * 2147483647.0));
    ASSERT_EQ(write_file_of(path, NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM, 1, 44100, s).closed, 0);
    nb_info info{};
    const std::vector<int32_t> back = read_all(path, info);
    ASSERT_EQ(back.size(), s.size());
    const std::vector<int32_t> first(s.begin(), s.begin() + 2036), first_back(back.begin(), back.begin() + 2036);
    const std::vector<int32_t> last(s.begin() + 2036, s.end()), last_back(back.begin() + 2036, back.end());
    EXPECT_GT(snr_db(last, last_back), snr_db(first, first_back) - 6);
}

// Shapes the ADPCM writers cannot store fail at the open and make no
// file; the format check gives the same answers.
TEST(AdpcmWrite, RefusedShapesCreateNoFile) {
    struct refused {
        const char* name;
        int format, channels;
        const char* error;
    };
    const refused cases[] = {
        {"WAV IMA, 257 channels", NB_FORMAT_WAV | NB_FORMAT_IMA_ADPCM, 257, "1 to 256"},
        {"WAV MS, 0 channels", NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM, 0, "at least 1"},
        {"extensible IMA", NB_FORMAT_WAVEX | NB_FORMAT_IMA_ADPCM, 2, "plain WAVE format"},
        {"AIFC ima4, 300 channels", NB_FORMAT_AIFF | NB_FORMAT_IMA_ADPCM, 300, "1 to 256"},
        {"CAF ima4, 257 channels", NB_FORMAT_CAF | NB_FORMAT_IMA_ADPCM, 257, "1 to 256"},
        {"AIFF MS ADPCM", NB_FORMAT_AIFF | NB_FORMAT_MS_ADPCM, 1, "Microsoft ADPCM"},
        {"Wave64 IMA", NB_FORMAT_W64 | NB_FORMAT_IMA_ADPCM, 1, "IMA ADPCM"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        info.format = c.format;
        info.channels = c.channels;
        info.samplerate = 44100;
        EXPECT_EQ(nb_open(dir.file("no").c_str(), NB_MODE_WRITE, &info), nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    for (const int format : {NB_FORMAT_WAV | NB_FORMAT_IMA_ADPCM, NB_FORMAT_WAV | NB_FORMAT_MS_ADPCM,
                             NB_FORMAT_AIFF | NB_FORMAT_IMA_ADPCM, NB_FORMAT_CAF | NB_FORMAT_IMA_ADPCM}) {
        nb_info info{};
        info.format = format;
        info.channels = 256;
        info.samplerate = 44100;
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 1) << format;
    }
}

}  // namespace
