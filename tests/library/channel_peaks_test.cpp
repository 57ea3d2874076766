// NB_CMD_READ_CHANNEL_PEAKS against what a loop of nb_readf_double gives:
// the same peak for each channel, bit for bit, the same frames, the same
// position and error afterwards. Raw sample words of every PCM width,
// float and G.711 in both byte orders, 1 to 8 channels and more, lengths
// around the vector rounds with full-scale samples in the first and last
// frames, under every vector unit; codecs the library decodes; reads cut
// short by damage.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codecs/codec.hpp"
#include "codecs/peak_vectors.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "write_support.hpp"

using namespace fixture;

namespace {

struct peaks {
    std::vector<double> level;
    int64_t frames = 0;
    int error = 0;
    std::string why;
};

// A loop of nb_readf_double from the position on.
peaks by_reading(nb_handle h, int channels) {
    peaks p;
    p.level.assign(static_cast<std::size_t>(channels), 0.0);
    std::vector<double> buf(static_cast<std::size_t>(channels) * 1000);
    for (int64_t n; (n = nb_readf_double(h, buf.data(), 1000)) > 0;) {
        for (int64_t i = 0; i < n * channels; ++i) {
            const double v = std::fabs(buf[static_cast<std::size_t>(i)]);
            double& l = p.level[static_cast<std::size_t>(i % channels)];
            if (v > l) l = v;  // NaNs never count
        }
        p.frames += n;
    }
    p.error = nb_error(h);
    p.why = nb_strerror(h);
    return p;
}

peaks by_command(nb_handle h, int channels, int* result = nullptr) {
    peaks p;
    p.level.assign(static_cast<std::size_t>(channels), -1.0);
    nb_channel_peaks c;
    std::memset(&c, 0, sizeof c);
    c.peaks = p.level.data();
    c.channels = channels;
    const int r = nb_command(h, NB_CMD_READ_CHANNEL_PEAKS, &c, sizeof c);
    if (result) *result = r;
    p.frames = c.frames;
    p.error = nb_error(h);
    p.why = nb_strerror(h);
    return p;
}

struct open_file {
    nb_info info{};
    nb_handle h = nullptr;
    explicit open_file(const std::string& path, int raw_format = 0, int channels = 0) {
        info.format = raw_format;
        info.channels = channels;
        info.samplerate = 8000;
        h = nb_open(path.c_str(), NB_MODE_READ, &info);
        EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    }
    ~open_file() { nb_close(h); }
};

// The command and the read loop on two opens of one file, with doubles
// normalised or (unscaled) in the codec's units.
void expect_same(const std::string& path, int raw_format = 0, int channels = 0) {
    for (bool scaled : {true, false}) {
        SCOPED_TRACE(scaled ? "normalised" : "integer units");
        open_file a(path, raw_format, channels), b(path, raw_format, channels);
        if (a.h == nullptr || b.h == nullptr) return;
        if (!scaled) {
            nb_command(a.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
            nb_command(b.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
        }
        int result = -1;
        const peaks got = by_command(a.h, a.info.channels, &result);
        const peaks want = by_reading(b.h, b.info.channels);
        ASSERT_EQ(got.level.size(), want.level.size());
        for (std::size_t c = 0; c < got.level.size(); ++c)
            EXPECT_EQ(got.level[c], want.level[c]) << "channel " << c;
        EXPECT_EQ(got.frames, want.frames);
        EXPECT_EQ(got.error, want.error);
        EXPECT_EQ(got.why, want.why);
        EXPECT_EQ(result, want.error ? 0 : 1);
        // Both are at the end.
        double more[64];
        EXPECT_EQ(nb_readf_double(a.h, more, 1), 0);
    }
}

// The vector units the kernels may use, the widest first.
template <class Body>
void under_each_unit(Body body) {
    using nb::peak_vectors::unit;
    for (unit u : {unit::avx512, unit::avx2, unit::none}) {
        if (static_cast<int>(u) > static_cast<int>(nb::peak_vectors::active())) continue;
        SCOPED_TRACE(testing::Message() << "vector unit " << static_cast<int>(u));
        const unit old = nb::peak_vectors::limit(u);
        body();
        nb::peak_vectors::limit(old);
    }
}

struct raw_codec {
    int codec;
    bool both_orders;
};
const raw_codec k_raw_codecs[] = {
    {NB_FORMAT_PCM_S8, false}, {NB_FORMAT_PCM_U8, false}, {NB_FORMAT_PCM_16, true}, {NB_FORMAT_PCM_24, true},
    {NB_FORMAT_PCM_32, true},  {NB_FORMAT_FLOAT, true},   {NB_FORMAT_DOUBLE, true}, {NB_FORMAT_ULAW, false},
    {NB_FORMAT_ALAW, false},
};

// Interleaved samples whose channels peak at different levels, with the
// most negative value of one channel in the first frame and the largest
// of another in the last; float data also holds NaNs, infinities and
// values past full scale.
bytes raw_samples(const nb::codec_ops& c, bool be, int channels, int frames, uint32_t& seed) {
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const std::size_t w = c.bytes_per_sample;
    bytes b(static_cast<std::size_t>(channels) * frames * w);
    auto at = [&](int f, int ch) { return b.data() + (static_cast<std::size_t>(f) * channels + ch) * w; };
    for (int f = 0; f < frames; ++f)
        for (int ch = 0; ch < channels; ++ch) {
            // Channel ch keeps within (ch + 1) / (channels + 1) of full scale.
            const double level = (ch + 1.0) / (channels + 1.0);
            const double v = level * ((static_cast<int>(next() >> 16) - 32768) / 32768.0);
            c.from_double(&v, 1, be, at(f, ch));
        }
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    c.from_int(&lo, 1, be, at(0, frames % channels));
    c.from_int(&hi, 1, be, at(frames - 1, (frames + 1) % channels));
    if (c.unit_bits == 0 && frames > 2) {
        const double odd[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -2.5,
                              -std::numeric_limits<double>::quiet_NaN()};
        for (int k = 0; k < 4; ++k) {
            const int f = static_cast<int>(next() % static_cast<uint32_t>(frames));
            const int ch = static_cast<int>(next() % static_cast<uint32_t>(channels));
            c.from_double(&odd[k], 1, be, at(f, ch));
        }
    }
    return b;
}

}  // namespace

TEST(ChannelPeaks, RawWordsGiveThePeaksOfTheDecodedSamples) {
    temp_dir dir;
    const std::string path = dir.file("samples.raw");
    uint32_t seed = 2024;
    under_each_unit([&] {
        for (const raw_codec& rc : k_raw_codecs) {
            const nb::codec_ops& c = *nb::find_codec(static_cast<uint16_t>(rc.codec));
            for (bool be : {false, true}) {
                if (be && !rc.both_orders) continue;
                for (int channels : {1, 2, 3, 4, 5, 6, 7, 8, 11}) {
                    for (int frames : {1, 2, 3, 31, 33, 129, 130, 1000, 4099}) {
                        SCOPED_TRACE(testing::Message() << "codec 0x" << std::hex << rc.codec << std::dec
                                                        << (be ? " BE " : " LE ") << channels << " channels, "
                                                        << frames << " frames");
                        write_file(path, raw_samples(c, be, channels, frames, seed));
                        const int format = NB_FORMAT_RAW | rc.codec | (be ? NB_ENDIAN_BIG : NB_ENDIAN_LITTLE);
                        expect_same(path, format, channels);
                        if (HasFatalFailure()) return;
                    }
                }
            }
        }
    });
}

// u-law's negative zero (0x7F) reads as -0.0: silence, whatever its
// integer reading says.
TEST(ChannelPeaks, SilenceOfUlawNegativeZero) {
    temp_dir dir;
    const std::string path = dir.file("zero.raw");
    write_file(path, bytes(300, 0x7F));
    open_file f(path, NB_FORMAT_RAW | NB_FORMAT_ULAW, 3);
    const peaks p = by_command(f.h, 3);
    EXPECT_EQ(p.level, (std::vector<double>{0.0, 0.0, 0.0}));
    EXPECT_EQ(p.frames, 100);
}

// Codecs without raw sample words take the decoded ones, with the result a
// read loop gives: block decoders (FLAC, Apple Lossless, IMA ADPCM), float
// decoders (Vorbis) and planar data (MATLAB).
TEST(ChannelPeaks, DecodedCodecsGiveTheSamePeaks) {
    struct row {
        const char* name;
        int format;
        int channels;
    };
    const row rows[] = {
        {"x.flac", NB_FORMAT_FLAC | NB_FORMAT_PCM_16, 1},  {"x.flac", NB_FORMAT_FLAC | NB_FORMAT_PCM_24, 6},
        {"x.caf", NB_FORMAT_CAF | NB_FORMAT_ALAC_16, 2},   {"x.caf", NB_FORMAT_CAF | NB_FORMAT_ALAC_24, 3},
        {"x.wav", NB_FORMAT_WAV | NB_FORMAT_IMA_ADPCM, 2}, {"x.ogg", NB_FORMAT_OGG | NB_FORMAT_VORBIS, 2},
        {"x.mat", NB_FORMAT_MAT5 | NB_FORMAT_PCM_16, 4},   {"x.wav", NB_FORMAT_WAV | NB_FORMAT_PCM_24, 8},
    };
    temp_dir dir;
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const int frames = 5003;
        std::vector<int32_t> s(static_cast<std::size_t>(frames) * r.channels);
        for (std::size_t i = 0; i < s.size(); ++i) {
            const int ch = static_cast<int>(i % r.channels);
            s[i] = static_cast<int32_t>(std::sin(0.001 * static_cast<double>(i) * (ch + 1)) * 2147483647.0 * (ch + 1) /
                                        (r.channels + 1));
        }
        s[0] = INT32_MIN + 65536;
        s.back() = INT32_MAX;
        const std::string path = dir.file(r.name);
        const write_support::written w = write_support::write_file_of(path, r.format, r.channels, 44100, s);
        ASSERT_EQ(w.closed, 0) << w.error;
        expect_same(path);
    }
}

// The command reads like nb_readf_double: from the position on, and a
// read that fails part way stops where the loop would, with its error.
TEST(ChannelPeaks, ReadsFromThePositionAndStopsWhereReadingFails) {
    temp_dir dir;
    const int frames = 300000;  // beyond what is read whole at the open
    std::vector<int32_t> s(2 * frames);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = (static_cast<int32_t>(i * 2654435761u & 0x3FFF0000u) - 0x20000000) / (i % 2 ? 4 : 1);
    s[2 * 50] = INT32_MIN;  // before the position: not counted
    const std::string path = dir.file("x.flac");
    ASSERT_EQ(write_support::write_file_of(path, NB_FORMAT_FLAC | NB_FORMAT_PCM_16, 2, 8000, s).closed, 0);
    {
        open_file a(path), b(path);
        double skip[2 * 100];
        ASSERT_EQ(nb_readf_double(a.h, skip, 100), 100);
        ASSERT_EQ(nb_readf_double(b.h, skip, 100), 100);
        const peaks got = by_command(a.h, 2), want = by_reading(b.h, 2);
        EXPECT_EQ(got.frames, frames - 100);
        EXPECT_EQ(got.level, want.level);
        EXPECT_EQ(got.level[0], 0.25);
    }
    // A file cut short after the open (as by another program): the reads
    // fail where the bytes end, PCM words and decoded frames alike. (How
    // close to the end they get depends on the size of the reads.)
    std::vector<int32_t> words(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) words[i] = s[i] >> 16;
    write_file(dir.file("x.wav"), pcm_wav(2, 8000, 16, words));
    for (const char* name : {"x.flac", "x.wav"}) {
        SCOPED_TRACE(name);
        open_file a(dir.file(name)), r(dir.file(name));
        ASSERT_EQ(::truncate(dir.file(name).c_str(), static_cast<off_t>(read_file(dir.file(name)).size() / 2)), 0);
        int result = -1;
        const peaks got = by_command(a.h, 2, &result), want = by_reading(r.h, 2);
        EXPECT_EQ(want.error, 1);
        EXPECT_EQ(got.error, 1);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(got.why, want.why);
        EXPECT_GT(got.frames, 0);
        EXPECT_LE(got.frames, want.frames);
        EXPECT_LT(want.frames, frames);
        for (int c = 0; c < 2; ++c) EXPECT_LE(got.level[c], want.level[c]);
    }
}

// A stored MD5 of the data is checked by the command's pass, as by a read
// to the end.
TEST(ChannelPeaks, VerifiesAStoredChecksum) {
    temp_dir dir;
    const std::string path = dir.file("md5.wav");
    int on = 1;
    std::vector<int32_t> s(2 * 3000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int32_t>(i * 40503u) << 16;
    const auto embed = [&](nb_handle w) { ASSERT_EQ(nb_command(w, NB_CMD_SET_EMBED_CHECKSUM, &on, sizeof on), 1); };
    ASSERT_EQ(write_support::write_file_of(path, NB_FORMAT_WAV | NB_FORMAT_PCM_16, 2, 8000, s, {}, embed).closed, 0);
    for (bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "damaged" : "intact");
        if (damaged) {
            bytes b = read_file(path);
            b[100] ^= 1;
            write_file(path, b);
        }
        open_file f(path);
        nb_command(f.h, NB_CMD_SET_VERIFY_CHECKSUMS, &on, sizeof on);
        by_command(f.h, 2);
        nb_checksum c{};
        ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CHECKSUM, &c, sizeof c), 1);
        EXPECT_EQ(c.status, damaged ? NB_CHECKSUM_MISMATCH : NB_CHECKSUM_MATCH);
    }
}

// Arguments it cannot take read nothing.
TEST(ChannelPeaks, RefusesWhatItCannotTake) {
    temp_dir dir;
    const std::string path = dir.file("x.wav");
    write_file(path, pcm_wav(3, 8000, 16, {1, 2, 3, 4, 5, 6}));
    open_file f(path);
    double room[3] = {-1, -1, -1};
    nb_channel_peaks c{};
    c.peaks = room;
    c.channels = 2;  // fewer than the file's
    EXPECT_EQ(nb_command(f.h, NB_CMD_READ_CHANNEL_PEAKS, &c, sizeof c), 0);
    c.channels = 3;
    EXPECT_EQ(nb_command(f.h, NB_CMD_READ_CHANNEL_PEAKS, &c, sizeof c - 1), 0);
    c.peaks = nullptr;
    EXPECT_EQ(nb_command(f.h, NB_CMD_READ_CHANNEL_PEAKS, &c, sizeof c), 0);
    EXPECT_EQ(nb_command(f.h, NB_CMD_READ_CHANNEL_PEAKS, nullptr, sizeof c), 0);
    EXPECT_EQ(nb_command(nullptr, NB_CMD_READ_CHANNEL_PEAKS, &c, sizeof c), 0);
    EXPECT_EQ(room[0], -1.0);
    // Nothing was read.
    int32_t first[3];
    EXPECT_EQ(nb_readf_int(f.h, first, 1), 1);
    EXPECT_EQ(first[2], 3 << 16);

    nb_info info{};
    info.format = NB_FORMAT_WAV | NB_FORMAT_PCM_16;
    info.channels = 1;
    info.samplerate = 8000;
    nb_handle w = nb_open(dir.file("w.wav").c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(w, nullptr);
    c.peaks = room;
    c.channels = 3;
    EXPECT_EQ(nb_command(w, NB_CMD_READ_CHANNEL_PEAKS, &c, sizeof c), 0);
    nb_close(w);
}
