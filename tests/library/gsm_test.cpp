// GSM 06.10 in RIFF/WAVE (WAV49 blocks) and in headerless files (plain
// 33-byte frames): reading fixtures encoded in the test with libgsm and
// wrapped by our own RIFF builder, or made by toast; and writing both,
// checked against toast and against each other.
#include <gtest/gtest.h>

#include <gsm.h>

#include <algorithm>
#include <cmath>

#include "encoded.hpp"
#include "write_support.hpp"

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

// The tone as the writers take it: 16-bit samples left-justified.
std::vector<int32_t> tone32(std::size_t n) {
    std::vector<int32_t> s;
    for (int16_t v : tone(n)) s.push_back(static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16));
    return s;
}

std::vector<int32_t> read_raw_gsm(const std::string& path, int64_t& frames) {
    nb_info info{};
    info.format = NB_FORMAT_RAW | NB_FORMAT_GSM610;
    info.channels = 1;
    info.samplerate = 8000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    if (h == nullptr) return {};
    frames = info.frames;
    EXPECT_EQ(info.format, NB_FORMAT_RAW | NB_FORMAT_GSM610);
    std::vector<int32_t> s(static_cast<std::size_t>(info.frames) + 1);
    s.resize(static_cast<std::size_t>(nb_readf_int(h, s.data(), info.frames + 1)));
    nb_close(h);
    return s;
}

// toast's own decoding of a file of plain frames, as left-justified samples.
std::vector<int32_t> toast_decode(const std::string& gsm, const temp_dir& dir) {
    const std::string raw = dir.file("toast.raw");
    EXPECT_TRUE(encoded::run("sh -c \"toast -d -l -c '" + gsm + "' > '" + raw + "'\""));
    const bytes b = read_file(raw);
    std::vector<int32_t> s;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        s.push_back(static_cast<int32_t>(static_cast<uint32_t>(b[i] | b[i + 1] << 8) << 16));
    return s;
}

// A headerless file of toast's frames reads as toast decodes it; one cut
// inside a frame reads its whole frames and says so.
TEST(Gsm610, HeaderlessFramesReadAsToastDecodesThem) {
    NB_REQUIRE_TOOL("toast");
    temp_dir dir;
    const std::vector<int16_t> src = tone(1600 + 37);
    bytes raw;
    for (int16_t v : src) raw.push_back(static_cast<uint8_t>(v)), raw.push_back(static_cast<uint8_t>(v >> 8));
    const std::string pcm = dir.file("tone.raw"), gsm = dir.file("tone.raw.gsm");
    write_file(pcm, raw);
    ASSERT_TRUE(encoded::run("sh -c \"toast -l -c '" + pcm + "' > '" + gsm + "'\""));
    ASSERT_EQ(read_file(gsm).size(), 11u * 33);  // the last frame filled with silence
    int64_t frames = 0;
    const std::vector<int32_t> ours = read_raw_gsm(gsm, frames);
    EXPECT_EQ(frames, 11 * 160);
    EXPECT_EQ(ours, toast_decode(gsm, dir));

    bytes cut = read_file(gsm);
    cut.resize(cut.size() - 5);
    write_file(gsm, cut);
    nb_info info{};
    info.format = NB_FORMAT_RAW | NB_FORMAT_GSM610;
    info.channels = 1;
    info.samplerate = 8000;
    opened f(gsm);
    EXPECT_EQ(f.h, nullptr);  // nothing stated: a headerless file needs its format
    nb_handle h = nb_open(gsm.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(info.frames, 10 * 160);
    char log[65536];
    nb_command(h, NB_CMD_GET_LOG_TEXT, log, sizeof log);
    EXPECT_NE(std::string(log).find("Warning : the last 28 bytes are not a whole GSM 06.10 frame"), std::string::npos) << log;
    nb_close(h);
    info.channels = 2;
    EXPECT_EQ(nb_open(gsm.c_str(), NB_MODE_READ, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("GSM 06.10 data is mono"), std::string::npos);
}

// Written as WAV49 blocks and as plain frames, the same samples code to the
// same frames: both files decode alike, toast decodes the plain ones as the
// library does, and the WAV states its true count in 'fact'.
TEST(Gsm610, WrittenAsWav49AndAsPlainFrames) {
    temp_dir dir;
    const std::vector<int32_t> s = tone32(3000);  // 9 blocks of 320, the last one short
    const std::string wav = dir.file("x.wav"), gsm = dir.file("x.gsm");
    write_support::written w = write_support::write_file_of(wav, NB_FORMAT_WAV | NB_FORMAT_GSM610, 1, 8000, s);
    ASSERT_EQ(w.closed, 0) << w.error;
    w = write_support::write_file_of(gsm, NB_FORMAT_RAW | NB_FORMAT_GSM610, 1, 8000, s);
    ASSERT_EQ(w.closed, 0) << w.error;

    const bytes file = read_file(wav);
    // 'fmt ': tag 0x31, mono, 8000 Hz, 1625 bytes a second, blocks of 65,
    // 320 samples per block; 'fact' 3000; 'data' 10 blocks.
    const bytes fmt = gsm_fmt();
    EXPECT_NE(std::search(file.begin(), file.end(), fmt.begin(), fmt.end()), file.end());
    const bytes fact = chunk("fact", builder().u32(3000).b);
    EXPECT_NE(std::search(file.begin(), file.end(), fact.begin(), fact.end()), file.end());
    EXPECT_EQ(read_file(gsm).size(), 19u * 33);

    nb_info info{};
    const std::vector<int32_t> from_wav = write_support::read_all(wav, info);
    EXPECT_EQ(info.format, NB_FORMAT_WAV | NB_FORMAT_GSM610);
    EXPECT_EQ(info.frames, 3000);
    int64_t frames = 0;
    const std::vector<int32_t> from_raw = read_raw_gsm(gsm, frames);
    EXPECT_EQ(frames, 19 * 160);
    ASSERT_EQ(from_wav.size(), 3000u);
    EXPECT_TRUE(std::equal(from_wav.begin(), from_wav.end(), from_raw.begin()));
    // After the codec's first frame the tone comes back.
    const std::vector<int32_t> head(s.begin() + 160, s.end()), back(from_wav.begin() + 160, from_wav.end());
    EXPECT_GT(write_support::snr_db(head, back), 6.0);
    if (encoded::have_tool("toast")) {
        EXPECT_EQ(toast_decode(gsm, dir), from_raw);
    }
}

// GSM 6.10 is mono: more channels fail the open and make no file, and the
// format check says the same.
TEST(Gsm610, WritersRefuseMoreThanOneChannel) {
    temp_dir dir;
    for (const int container : {NB_FORMAT_WAV, NB_FORMAT_RAW, NB_FORMAT_WAVEX}) {
        SCOPED_TRACE(container);
        nb_info info{};
        info.format = container | NB_FORMAT_GSM610;
        info.channels = 2;
        info.samplerate = 8000;
        EXPECT_EQ(nb_open(dir.file("no").c_str(), NB_MODE_WRITE, &info), nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(container == NB_FORMAT_WAVEX ? "plain WAVE format" : "mono only"),
                  std::string::npos)
            << nb_strerror(nullptr);
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 0);
        info.channels = 1;
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), container == NB_FORMAT_WAVEX ? 0 : 1);
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
