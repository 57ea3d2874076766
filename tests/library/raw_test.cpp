// Headerless files: read as the caller describes them in nb_info, written
// in every codec a headerless file can hold, and clear errors for what the
// caller left out. Also the Dialogic/OKI (Vox) coder, which lives in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "codecs/vox.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Opens a file for reading with the caller's description and owns the handle until the object goes
// out of scope. A refused open leaves h null, so a test checks h before it calls read_all or peak.
struct raw_file {
    nb_info info{};
    nb_handle h = nullptr;
    raw_file(const std::string& path, int32_t format, int channels, int rate) {
        info.format = format;
        info.channels = channels;
        info.samplerate = rate;
        h = nb_open(path.c_str(), NB_MODE_READ, &info);
    }
    ~raw_file() { nb_close(h); }
    std::vector<int32_t> read_all() {
        std::vector<int32_t> out, buf(4096);
        // Whole frames that fit the buffer: 4096 for mono, 1365 for three channels, where one int
        // stays unused. The division needs info.channels to be at least 1.
        const int64_t per = static_cast<int64_t>(buf.size()) / info.channels;
        // A count of 0 or less ends the loop, so a read error looks like the end of the data and
        // shows up as a short result.
        for (int64_t n; (n = nb_readf_int(h, buf.data(), per)) > 0;)
            out.insert(out.end(), buf.begin(), buf.begin() + n * info.channels);
        return out;
    }
    double peak() {
        // No peak is negative, so a -1 left in p tells a command that stored nothing from a silent
        // file.
        double p = -1;
        nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &p, sizeof p);
        return p;
    }
};

// The format carries the container too, so the Vox test can write a WAV file through this helper
// as well. A failing ASSERT returns from the helper alone; the calling test goes on.
void write_raw(const std::string& path, int32_t format, int channels, const std::vector<int32_t>& samples) {
    nb_info w{};
    w.format = format;
    w.channels = channels;
    w.samplerate = 8000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &w);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const int64_t frames = static_cast<int64_t>(samples.size()) / channels;
    EXPECT_EQ(nb_writef_int(h, samples.data(), frames), frames);
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
}

std::vector<int32_t> tone(std::size_t n, int channels, double level = 0.5) {
    std::vector<int32_t> v(n * channels);
    // n counts frames. Channel c advances by 0.05 * (c + 1) radians a frame, so the channels
    // differ and swapping them would show. The wave starts at 0, where an adaptive coder's signal
    // starts as well.
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            v[i * channels + c] = static_cast<int32_t>(level * 2147483647.0 * std::sin(0.05 * (c + 1) * static_cast<double>(i)));
    return v;
}

}  // namespace

TEST(RawRead, PlainCodecsAsTheCallerStatesThem) {
    struct raw_case {
        const char* name;
        int32_t format;
        int channels;
        bytes data;
        int64_t frames;
        std::vector<int32_t> samples;
    };
    // Expected samples are left-aligned in 32 bits. Little-endian 00 40 is 0x4000 and gives
    // 0x40000000; FF FF is -1 and gives -65536. The 24-bit bytes 1, 2, 3 make 0x030201, so
    // 0x03020100, and the fourth byte is too little for a frame. Unsigned 8-bit data has its zero
    // at 0x80, so 0xC0 is 0x40 above it.
    const std::vector<raw_case> cases = {
        {"16-bit little-endian by default", NB_FORMAT_RAW | NB_FORMAT_PCM_16, 2, {0x00, 0x40, 0xFF, 0xFF}, 1, {0x40000000, -65536}},
        {"16-bit big-endian", NB_FORMAT_RAW | NB_FORMAT_PCM_16 | NB_ENDIAN_BIG, 1, {0x40, 0x00, 0xFF, 0xFF}, 2, {0x40000000, -65536}},
        {"24-bit, partial frame ignored", NB_FORMAT_RAW | NB_FORMAT_PCM_24, 1, {1, 2, 3, 4}, 1, {0x03020100}},
        {"unsigned 8-bit", NB_FORMAT_RAW | NB_FORMAT_PCM_U8, 1, {0x80, 0xC0}, 2, {0, 0x40000000}},
        {"u-law", NB_FORMAT_RAW | NB_FORMAT_ULAW, 1, {0xFF}, 1, {0}},
        {"empty: no samples, no error", NB_FORMAT_RAW | NB_FORMAT_PCM_16, 1, {}, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.data, ".raw");
        raw_file f(t.path(), c.format, c.channels, 8000);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_EQ(f.info.samplerate, 8000);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.read_all(), c.samples);
    }
}

TEST(RawRead, AnUnsetOrImpossibleDescriptionIsAClearError) {
    temp_file t(bytes(64, 0), ".raw");
    struct bad {
        const char* name;
        int32_t format;
        int channels;
        int rate;
        const char* error;
    };
    // The data is the same 64 zero bytes in each case, so the description alone decides the error.
    // Rows differ from a usable description in one respect, which keeps one check from hiding
    // another.
    const std::vector<bad> cases = {
        {"no codec", NB_FORMAT_RAW, 1, 8000, "needs the codec"},
        {"no channels", NB_FORMAT_RAW | NB_FORMAT_PCM_16, 0, 8000, "1 to 1024 channels in nb_info, not 0"},
        {"too many channels", NB_FORMAT_RAW | NB_FORMAT_PCM_16, 5000, 8000, "not 5000"},
        {"no rate", NB_FORMAT_RAW | NB_FORMAT_PCM_16, 1, 0, "sample rate of at least 1"},
        {"unknown codec", NB_FORMAT_RAW | 0x0099, 1, 8000, "0x0099 names no codec"},
        {"codec needing a header", NB_FORMAT_RAW | NB_FORMAT_VORBIS, 1, 8000, "cannot be read from a headerless file"},
        {"GSM in stereo", NB_FORMAT_RAW | NB_FORMAT_GSM610, 2, 8000, "GSM 06.10 data is mono"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        raw_file f(t.path(), c.format, c.channels, c.rate);
        EXPECT_EQ(f.h, nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
    }
    // A zeroed nb_info still means "find out from the content".
    nb_info info{};
    // With format 0 the library has to recognise the content, and 64 zero bytes match no
    // container. The error therefore differs from those above, which complain about the
    // description.
    EXPECT_EQ(nb_open(t.c_str(), NB_MODE_READ, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("not a sound file"), std::string::npos) << nb_strerror(nullptr);
}

TEST(RawWrite, EveryWritableCodecReadsBack) {
    temp_dir d;
    struct write_case {
        int32_t codec;
        int channels;
        double tolerance;  // of a sample, as a fraction of full scale
    };
    // A tolerance of 0 asks for the very same samples back. Other values bound the error of a
    // lossy codec, or of one narrower than the input.
    const std::vector<write_case> cases = {
        {NB_FORMAT_PCM_16 | NB_ENDIAN_BIG, 2, 0},
        {NB_FORMAT_PCM_24, 1, 0},
        {NB_FORMAT_PCM_32, 3, 0},
        {NB_FORMAT_FLOAT, 1, 0},
        {NB_FORMAT_ALAW, 1, 0.03},
        {NB_FORMAT_VOX_ADPCM, 1, 0.05},
        {NB_FORMAT_VOX_ADPCM, 2, 0.05},
        {NB_FORMAT_G721_32, 2, 0.05},
        {NB_FORMAT_DWVW_12, 1, 0.001},
        {NB_FORMAT_DWVW_16, 1, 0},
        {NB_FORMAT_DWVW_24, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string path = d.file("out.raw");
        std::vector<int32_t> in = tone(3001, c.channels);
        // The exact cases need input that the codec can hold without rounding. The & 0xFFFF drops
        // the byte order and container bits, so the big-endian PCM_16 case matches too.
        if (c.tolerance == 0 && (c.codec & 0xFFFF) == NB_FORMAT_PCM_16)
            for (auto& v : in) v &= ~0xFFFF;  // exact only at the codec's width
        if ((c.codec & 0xFFFF) == NB_FORMAT_PCM_24 || (c.codec & 0xFFFF) == NB_FORMAT_DWVW_24)
            for (auto& v : in) v &= ~0xFF;
        // Float has a 24-bit significand, so samples with 16 significant bits pass through it
        // unchanged.
        if ((c.codec & 0xFFFF) == NB_FORMAT_DWVW_16 || (c.codec & 0xFFFF) == NB_FORMAT_FLOAT)
            for (auto& v : in) v &= ~0xFFFF;
        write_raw(path, NB_FORMAT_RAW | c.codec, c.channels, in);
        raw_file f(path, NB_FORMAT_RAW | c.codec, c.channels, 8000);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        // Vox packs two 4-bit codes a byte. In mono 3001 codes take 1501 bytes, which read back as
        // 3002 frames; in stereo 6002 codes fill 3001 bytes exactly, so no frame is added.
        EXPECT_EQ(f.info.frames, 3001 + ((c.codec & 0xFFFF) == NB_FORMAT_VOX_ADPCM && c.channels == 1 ? 1 : 0));
        const std::vector<int32_t> out = f.read_all();
        ASSERT_GE(out.size(), in.size());
        double worst = 0;
        // Adaptive coders need a few samples to reach the signal's level.
        for (std::size_t i = 64 * c.channels; i < in.size(); ++i)
            worst = std::max(worst, std::abs(static_cast<double>(out[i]) - in[i]) / 2147483648.0);
        // The exact comparison covers the start of the signal too, which the loop above skips, and
        // leaves out any padding frame at the end of out.
        if (c.tolerance == 0)
            EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + static_cast<long>(in.size())), in);
        else
            EXPECT_LT(worst, c.tolerance);
    }
}

TEST(Vox, DecoderFollowsTheStepTable) {
    // From rest: code 7 adds 2 + 16 + 8 + 4 = 30 and moves the step index
    // by 8 (to 34); code 15 then takes 34 / 8 + 34 + 17 + 8 = 63 off.
    nb::vox_state s;
    EXPECT_EQ(nb::vox_decode(s, 7), 30);
    EXPECT_EQ(s.index, 8);
    EXPECT_EQ(nb::vox_decode(s, 15), 30 - 63);
    EXPECT_EQ(s.index, 16);
    // Small codes bring the step back down, never below the first.
    for (int i = 0; i < 40; ++i) nb::vox_decode(s, 0);
    // The index stood at 16, so 40 small codes are more than enough to reach 0 and then try to go
    // below it.
    EXPECT_EQ(s.index, 0);
    // The signal saturates at 12 bits.
    for (int i = 0; i < 100; ++i) nb::vox_decode(s, 7);
    EXPECT_EQ(s.signal, 2047);
    // The same state goes on from +2047, so these codes cross the whole range before they meet the
    // lower limit.
    for (int i = 0; i < 100; ++i) nb::vox_decode(s, 15);
    EXPECT_EQ(s.signal, -2048);
}

TEST(Vox, RawFileDecodesHighNibbleFirst) {
    temp_file t(bytes{0x7F, 0x00}, ".vox");
    raw_file f(t.path(), NB_FORMAT_RAW | NB_FORMAT_VOX_ADPCM, 1, 8000);
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
    // Two bytes hold four codes: 7, 15, 0, 0. The first two give 30 and -33 as in the test above.
    // The 12-bit results are shifted up by 20 to fill 32 bits, or by 4 for the 16-bit units of the
    // peak. The two zero codes only move the signal back towards 0, so 33 stays the largest
    // magnitude.
    EXPECT_EQ(f.info.frames, 4);
    const std::vector<int32_t> s = f.read_all();
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0], 30 << 20);
    EXPECT_EQ(s[1], -33 * (1 << 20));
    EXPECT_EQ(f.peak(), 33 * 16);  // 16-bit units
}

TEST(Vox, WaveFilesHoldTheSameCodesAsHeaderlessOnes) {
    // RIFF/WAVE tags Dialogic/OKI ADPCM 0x0017 (Dialogic's) or 0x0010; the
    // codes are those of a .vox file, high nibble first.
    temp_dir d;
    const std::vector<int32_t> in = tone(5001, 2, 0.4);
    const std::string vox = d.file("ref.vox");
    write_raw(vox, NB_FORMAT_RAW | NB_FORMAT_VOX_ADPCM, 2, in);
    // A headerless file holds nothing but the codes, so its bytes can serve directly as the data
    // chunk of a WAV file. 5001 stereo frames are 10002 codes, or 5001 bytes.
    const bytes codes = read_file(vox);
    raw_file ref(vox, NB_FORMAT_RAW | NB_FORMAT_VOX_ADPCM, 2, 8000);
    ASSERT_NE(ref.h, nullptr);
    const std::vector<int32_t> want = ref.read_all();
    for (uint16_t tag : {0x0017, 0x0010}) {
        SCOPED_TRACE(tag);
        builder fmt;
        // After the tag come 2 channels, the rate, the bytes a second, the block size, the bits a
        // sample and no extra bytes. One frame is two 4-bit codes, so a block is 1 byte and 8000
        // frames a second take 8000 bytes.
        fmt.u16(tag).u16(2).u32(8000).u32(8000).u16(1).u16(4).u16(0);
        temp_file t(riff_wave({chunk("fmt ", fmt.b), chunk("data", codes)}));
        nb_info r{};
        nb_handle h = nb_open(t.c_str(), NB_MODE_READ, &r);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(r.format, NB_FORMAT_WAV | NB_FORMAT_VOX_ADPCM);
        EXPECT_EQ(r.channels, 2);
        EXPECT_EQ(r.frames, static_cast<int64_t>(codes.size()));  // two codes a byte, two channels
        std::vector<int32_t> got(want.size());
        EXPECT_EQ(nb_readf_int(h, got.data(), r.frames), r.frames);
        EXPECT_EQ(got, want);
        nb_close(h);
    }
    // Written with tag 0x0017 and a 'fact' count; read back as written.
    const std::string wav = d.file("vox.wav");
    write_raw(wav, NB_FORMAT_WAV | NB_FORMAT_VOX_ADPCM, 2, in);
    const bytes file = read_file(wav);
    // The whole run of codes must appear unbroken in the file, which also shows that the WAV
    // writer uses the same nibble order as the headerless one.
    const auto pos = std::search(file.begin(), file.end(), codes.begin(), codes.end());
    EXPECT_NE(pos, file.end()) << "the data chunk holds the .vox codes";
    nb_info r{};
    nb_handle h = nb_open(wav.c_str(), NB_MODE_READ, &r);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(r.format, NB_FORMAT_WAV | NB_FORMAT_VOX_ADPCM);
    EXPECT_EQ(r.frames, 5001);
    std::vector<int32_t> got(5001 * 2);
    EXPECT_EQ(nb_readf_int(h, got.data(), 5001), 5001);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin()));
    nb_close(h);
}
