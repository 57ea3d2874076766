// Writing Ogg Vorbis: every frame comes back close to what went in, the
// last page's granule position is the number of frames written, the
// Debian tools accept the stream, and the quality setting, the comments
// and the channel order are what the caller asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "encoded.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "write_support.hpp"

using namespace fixture;
using namespace write_support;

namespace {

constexpr int k_vorbis = NB_FORMAT_OGG | NB_FORMAT_VORBIS;

// The granule position of the file's last Ogg page, and whether that page
// is marked as the end of the stream.
struct last_page {
    int64_t granule = -1;
    bool eos = false;
};
last_page last_page_of(const bytes& b) {
    last_page p;
    for (std::size_t at = 0; at + 27 <= b.size();) {
        if (std::memcmp(b.data() + at, "OggS", 4) != 0) break;
        const std::size_t segs = b[at + 26];
        if (at + 27 + segs > b.size()) break;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segs; ++i) body += b[at + 27 + i];
        int64_t g = 0;
        for (int i = 7; i >= 0; --i) g = g << 8 | b[at + 6 + static_cast<std::size_t>(i)];
        p.granule = g;
        p.eos = (b[at + 5] & 4) != 0;
        at += 27 + segs + body;
    }
    return p;
}

std::vector<int32_t> signal16(int channels, int64_t frames) {
    std::vector<int32_t> s = encoded::test_signal(channels, frames, 16, 0.5);
    for (auto& x : s) x = static_cast<int32_t>(static_cast<uint32_t>(x) << 16);
    return s;
}

TEST(VorbisWriter, RoundTripsWithTheCountInTheLastGranule) {
    struct shape {
        int channels, rate;
        int64_t frames;
    };
    const shape cases[] = {{1, 8000, 12345}, {2, 44100, 44100}, {6, 48000, 4801}, {255, 22050, 700}, {2, 44100, 0}};
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels at " + std::to_string(c.rate));
        const std::string path = dir.file("x.ogg");
        const std::vector<int32_t> s = signal16(c.channels, c.frames);
        const written w = write_file_of(path, k_vorbis, c.channels, c.rate, s);
        ASSERT_EQ(w.closed, 0) << w.error;
        const last_page lp = last_page_of(read_file(path));
        EXPECT_EQ(lp.granule, c.frames);
        EXPECT_TRUE(lp.eos);
        nb_info info{};
        const std::vector<int32_t> back = read_all(path, info);
        EXPECT_EQ(info.format, k_vorbis);
        EXPECT_EQ(info.frames, c.frames);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.samplerate, c.rate);
        ASSERT_EQ(back.size(), s.size());
        if (c.frames > 0 && c.channels <= 8) {
            EXPECT_GT(snr_db(s, back), 15.0);
        }
        if (encoded::have_tool("ogginfo")) {
            int status = -1;
            const std::string out = command_output("ogginfo '" + path + "'", &status);
            EXPECT_EQ(status, 0) << out;
            EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
        }
        if (encoded::have_tool("oggdec") && c.frames > 0) {
            const std::string wav = dir.file("dec.wav");
            int status = -1;
            const std::string out = command_output("oggdec -Q -o '" + wav + "' '" + path + "'", &status);
            ASSERT_EQ(status, 0) << out;
            nb_info di{};
            const std::vector<int32_t> dec = read_all(wav, di);
            EXPECT_EQ(di.frames, c.frames);
            EXPECT_EQ(di.channels, c.channels);
            // oggdec puts more channels into the WAVE order.
            if (c.channels <= 2) {
                EXPECT_GT(snr_db(s, dec), 15.0);
            }
        }
    }
}

// The quality setting (0 to 1, before the first samples) changes the size;
// the text items set before the samples are the stream's comments.
TEST(VorbisWriter, QualitySettingAndComments) {
    temp_dir dir;
    const std::vector<int32_t> s = signal16(2, 44100);
    std::vector<uintmax_t> sizes;
    for (const double q : {0.1, 0.9}) {
        SCOPED_TRACE(q);
        const std::string path = dir.file("q.ogg");
        const written w = write_file_of(path, k_vorbis, 2, 44100, s, {}, [&](nb_handle h) {
            double v = q;
            EXPECT_EQ(nb_command(h, NB_CMD_SET_VBR_QUALITY, &v, sizeof v), 1);
            double bad = 1.5;
            EXPECT_EQ(nb_command(h, NB_CMD_SET_VBR_QUALITY, &bad, sizeof bad), 0);
            double level = 0.5;
            EXPECT_EQ(nb_command(h, NB_CMD_SET_COMPRESSION_LEVEL, &level, sizeof level), 0);
            EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Vorbis title"), 0);
            EXPECT_EQ(nb_set_string(h, NB_STR_ARTIST, "Someone"), 0);
        });
        ASSERT_EQ(w.closed, 0) << w.error;
        sizes.push_back(std::filesystem::file_size(path));
        opened r(path);
        ASSERT_NE(r.h, nullptr);
        EXPECT_EQ(r.text(NB_STR_TITLE), "Vorbis title");
        EXPECT_EQ(r.text(NB_STR_ARTIST), "Someone");
        if (encoded::have_tool("ogginfo")) {
            const std::string out = command_output("ogginfo '" + path + "'");
            EXPECT_NE(out.find("TITLE=Vorbis title"), std::string::npos) << out;
        }
    }
    EXPECT_LT(sizes[0] * 2, sizes[1]);

    // After the first samples, the setting and text items are refused.
    nb_info info{};
    info.format = k_vorbis;
    info.channels = 1;
    info.samplerate = 16000;
    nb_handle h = nb_open(dir.file("late.ogg").c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(nb_writef_int(h, s.data(), 100), 100);
    double v = 0.5;
    EXPECT_EQ(nb_command(h, NB_CMD_SET_VBR_QUALITY, &v, sizeof v), 0);
    EXPECT_NE(nb_set_string(h, NB_STR_TITLE, "late"), 0);
    EXPECT_EQ(nb_close(h), 0);
}

// A 5.1 file in the WAVE order (FL FR FC LFE BL BR) copied into Vorbis has
// its channels put into the Vorbis order (FL FC FR BL BR LFE): each speaker
// keeps its own signal.
TEST(VorbisWriter, SpeakersOfAWaveFileKeepTheirSignals) {
    temp_dir dir;
    const int64_t frames = 8000;
    // Channel c of the WAV carries a tone of amplitude 0.8 / 2^c, low
    // enough for the low-frequency channel, which Vorbis codes narrowly.
    std::vector<int32_t> wave(static_cast<std::size_t>(frames * 6));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < 6; ++c)
            wave[static_cast<std::size_t>(i * 6 + c)] =
                static_cast<int32_t>(std::lround(std::sin(0.005 * static_cast<double>(i)) * 0.8 / (1 << c) * 32767));
    bytes data;
    for (int32_t v : wave) data.push_back(static_cast<uint8_t>(v)), data.push_back(static_cast<uint8_t>(v >> 8));
    const std::string src_path = dir.file("in.wav");
    write_file(src_path, riff_wave({chunk("fmt ", fmt_extensible_body(1, 6, 48000, 16, 16, 0x3F)), chunk("data", data)}));
    opened src(src_path);
    ASSERT_NE(src.h, nullptr);

    const std::string path = dir.file("out.ogg");
    nb_info info{};
    info.format = k_vorbis;
    info.channels = 6;
    info.samplerate = 48000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    nb_handle from = src.h;
    ASSERT_EQ(nb_command(h, NB_CMD_COPY_RECORDS, &from, sizeof from), 1);
    std::vector<int32_t> s(wave.size());
    ASSERT_EQ(nb_readf_int(src.h, s.data(), frames), frames);
    ASSERT_EQ(nb_writef_int(h, s.data(), frames), frames);
    ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);

    opened r(path);
    ASSERT_NE(r.h, nullptr);
    EXPECT_EQ(r.channel_map(), (std::vector<int32_t>{NB_CHANNEL_MAP_FRONT_LEFT, NB_CHANNEL_MAP_FRONT_CENTER,
                                                      NB_CHANNEL_MAP_FRONT_RIGHT, NB_CHANNEL_MAP_REAR_LEFT,
                                                      NB_CHANNEL_MAP_REAR_RIGHT, NB_CHANNEL_MAP_LFE}));
    const std::vector<int32_t> back = r.read_all();
    ASSERT_EQ(back.size(), wave.size());
    // The WAV channel each Vorbis channel must carry.
    const int from_wave[6] = {0, 2, 1, 4, 5, 3};
    for (int c = 0; c < 6; ++c) {
        double sum = 0;
        for (int64_t i = 0; i < frames; ++i) sum += std::pow(back[static_cast<std::size_t>(i * 6 + c)] / 2147483648.0, 2);
        const double rms = std::sqrt(sum / static_cast<double>(frames));
        const double want = 0.8 / (1 << from_wave[c]) / std::sqrt(2.0);
        SCOPED_TRACE(c);
        EXPECT_NEAR(std::log2(rms / want), 0.0, 0.3);  // the next amplitude is 1 away
    }
}

// Shapes the encoder cannot take fail at the open, and make no file.
TEST(VorbisWriter, RefusedShapes) {
    struct refused {
        int channels, rate;
        const char* error;
    };
    const refused cases[] = {
        {0, 44100, "1 to 255"},
        {256, 44100, "1 to 255"},
        {2, 0, "rate of 0"},
        {2, 384000, "no mode for 2 channels at 384000"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        nb_info info{};
        info.format = k_vorbis;
        info.channels = c.channels;
        info.samplerate = c.rate;
        EXPECT_EQ(nb_open(dir.file("no.ogg").c_str(), NB_MODE_WRITE, &info), nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
        EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &info, sizeof info), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
    nb_info ok{};
    ok.format = k_vorbis;
    ok.channels = 2;
    ok.samplerate = 44100;
    EXPECT_EQ(nb_command(nullptr, NB_CMD_CHECK_FORMAT, &ok, sizeof ok), 1);
}

// A NaN, an infinity or a huge value among the doubles is clipped at full
// scale (NaN is silence) before it reaches an encoder, where it would spoil
// the rest of the stream; FLAC stores NaN as silence too.
TEST(VorbisWriter, LossyEncodersTakeBoundedSamples) {
    temp_dir dir;
    const int64_t frames = 48000;
    std::vector<double> in(static_cast<std::size_t>(frames)), clipped(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double tone = 0.5 * std::sin(0.03 * static_cast<double>(i));
        in[i] = i % 1000 == 0 ? std::nan("") : i % 1000 == 500 ? HUGE_VAL : i % 1000 == 700 ? -1e30 : tone;
        clipped[i] = i % 1000 == 0 ? 0.0 : i % 1000 == 500 ? 1.0 : i % 1000 == 700 ? -1.0 : tone;
    }
    for (const int format : {k_vorbis, NB_FORMAT_OGG | NB_FORMAT_OPUS, NB_FORMAT_FLAC | NB_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        const std::string path = dir.file("x");
        nb_info info{};
        info.format = format;
        info.channels = 1;
        info.samplerate = 48000;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        ASSERT_EQ(nb_writef_double(h, in.data(), frames), frames);
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);
        opened r(path);
        ASSERT_NE(r.h, nullptr);
        const std::vector<double> back = r.read_all_double();
        ASSERT_EQ(back.size(), in.size());
        double sig = 0, err = 0;
        for (std::size_t i = 0; i < back.size(); ++i) {
            sig += clipped[i] * clipped[i];
            err += (back[i] - clipped[i]) * (back[i] - clipped[i]);
        }
        EXPECT_GT(10 * std::log10(sig / err), format == k_vorbis || (format & 0xFFFF) == NB_FORMAT_OPUS ? 10.0 : 80.0);
        if ((format & 0xFFFF) == NB_FORMAT_PCM_16) {
            EXPECT_EQ(back[0], 0.0);
        }
    }
}

}  // namespace
