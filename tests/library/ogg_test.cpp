// Reading Ogg Vorbis and Ogg Opus: fixtures made by oggenc and opusenc from
// WAVs of our own builder; decoded samples compared with the Debian
// decoders' output within a stated tolerance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "encoded.hpp"

using namespace fixture;
using encoded::opened;

namespace {

struct lossy_codec {
    const char* name;
    const char* encoder;
    const char* decoder;
    int32_t format;
    // Encoder command line: options, input, output.
    std::string (*encode)(const std::string& options, const std::string& in, const std::string& out);
    // Decoder command line to a WAV at the rate we read.
    std::string (*decode)(const std::string& in, const std::string& out);
    // Output rate for an input rate.
    int (*rate)(int input_rate);
    // Largest difference from the Debian decoder, in full-scale units.
    double tolerance;
    // Largest difference after a seek from reading through.
    double seek_tolerance;
};

const lossy_codec k_vorbis = {
    "Vorbis", "oggenc", "oggdec", NB_FORMAT_OGG | NB_FORMAT_VORBIS,
    [](const std::string& o, const std::string& in, const std::string& out) {
        return "oggenc -Q " + o + " -o '" + out + "' '" + in + "'";
    },
    // oggdec writes 16-bit samples: rounding gives half a step, and it
    // rounds where we keep the float.
    [](const std::string& in, const std::string& out) { return "oggdec -Q -o '" + out + "' '" + in + "'"; },
    [](int r) { return r; },
    1.01 / 32768,
    1e-6,
};

const lossy_codec k_opus = {
    "Opus", "opusenc", "opusdec", NB_FORMAT_OGG | NB_FORMAT_OPUS,
    [](const std::string& o, const std::string& in, const std::string& out) {
        return "opusenc --quiet " + o + " '" + in + "' '" + out + "'";
    },
    // Float output at 48 kHz from the same libopus: only rounding differs.
    [](const std::string& in, const std::string& out) {
        return "opusdec --quiet --rate 48000 --float '" + in + "' '" + out + "'";
    },
    [](int) { return 48000; },
    1e-4,
    // An Opus decoder restarted by a seek converges on the samples of a
    // continuous decode, but does not meet them exactly.
    0.1,
};

// The source signal of a case: mono or stereo at half of full scale.
struct source_file {
    std::vector<int32_t> samples;
    std::string path;
};

source_file make_source(const temp_dir& dir, const std::string& name, int channels, int rate, int64_t frames,
                        uint32_t seed = 1) {
    source_file s;
    s.samples = encoded::test_signal(channels, frames, 16, 0.5, seed);
    s.path = dir.file(name);
    write_file(s.path, pcm_wav(static_cast<uint16_t>(channels), static_cast<uint32_t>(rate), 16, s.samples));
    return s;
}

std::string encode(const lossy_codec& c, const std::string& options, const std::string& in, const std::string& out) {
    EXPECT_TRUE(encoded::run(c.encode(options, in, out))) << c.encode(options, in, out);
    return out;
}

struct lossy_case {
    const lossy_codec* codec;
    int channels;
    int rate;
};

std::string case_name(const ::testing::TestParamInfo<lossy_case>& i) {
    return std::string(i.param.codec->name) + (i.param.channels == 1 ? "_mono_" : "_stereo_") + std::to_string(i.param.rate);
}

class LossyRead : public ::testing::TestWithParam<lossy_case> {};

TEST_P(LossyRead, InfoPeakAndSamplesAgreeWithTheDebianDecoder) {
    const lossy_case& c = GetParam();
    NB_REQUIRE_TOOL(c.codec->encoder);
    NB_REQUIRE_TOOL(c.codec->decoder);
    temp_dir dir;
    const int64_t frames = c.rate / 2;
    const source_file src = make_source(dir, "in.wav", c.channels, c.rate, frames);
    const std::string path = encode(*c.codec, "", src.path, dir.file("out.ogg"));
    opened f(path);
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr) << "\n" << encoded::failed_open_log();
    EXPECT_EQ(f.info.format, c.codec->format);
    EXPECT_EQ(f.info.channels, c.channels);
    EXPECT_EQ(f.info.samplerate, c.codec->rate(c.rate));
    EXPECT_EQ(f.info.frames, frames * c.codec->rate(c.rate) / c.rate);
    EXPECT_NE(f.info.seekable, 0);

    // The peak is the largest decoded sample, in 16-bit units; lossy coding
    // moves it only a little from the source's.
    int32_t src_peak = 0;
    for (int32_t v : src.samples) src_peak = std::max(src_peak, std::abs(v));
    const double peak = f.peak();
    EXPECT_NEAR(peak, src_peak, 0.1 * src_peak);

    const std::vector<double> ours = f.read_all_double();
    ASSERT_EQ(static_cast<int64_t>(ours.size()), f.info.frames * c.channels);
    double biggest = 0;
    for (double v : ours) biggest = std::max(biggest, std::fabs(v));
    EXPECT_DOUBLE_EQ(peak, biggest * 32768);

    // The Debian decoder's output, read back through our WAV reader.
    const std::string ref_path = dir.file("ref.wav");
    ASSERT_TRUE(encoded::run(c.codec->decode(path, ref_path)));
    opened ref(ref_path);
    ASSERT_NE(ref.h, nullptr) << encoded::failed_open_log();
    const std::vector<double> theirs = ref.read_all_double();
    ASSERT_EQ(theirs.size(), ours.size());
    double worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i] - theirs[i]));
    EXPECT_LE(worst, c.codec->tolerance);

    // Integers are the same samples, left-justified.
    ASSERT_EQ(nb_seek(f.h, 0), 0);
    const std::vector<int32_t> ints = f.read_all(333);
    ASSERT_EQ(ints.size(), ours.size());
    for (std::size_t i = 0; i < ints.size(); i += 97) EXPECT_NEAR(ints[i] / 2147483648.0, ours[i], 1e-9) << i;

    // Seeking lands on the same frame as reading through: of the nearby
    // offsets, 0 matches best, and closely.
    const int64_t at = frames / 3;
    const int64_t n = 1000;
    ASSERT_EQ(nb_seek(f.h, at), at);
    std::vector<double> part(static_cast<std::size_t>(n * c.channels));
    ASSERT_EQ(nb_readf_double(f.h, part.data(), n), n);
    int best_lag = 99;
    double best = 1e300, worst_at_0 = 0;
    for (int lag = -3; lag <= 3; ++lag) {
        double ssd = 0;
        for (int64_t i = 0; i < n * c.channels; ++i) {
            const double d = part[static_cast<std::size_t>(i)] - ours[static_cast<std::size_t>((at + lag) * c.channels + i)];
            ssd += d * d;
            if (lag == 0) worst_at_0 = std::max(worst_at_0, std::fabs(d));
        }
        if (ssd < best) best = ssd, best_lag = lag;
    }
    EXPECT_EQ(best_lag, 0);
    EXPECT_LE(worst_at_0, c.codec->seek_tolerance);
}

std::vector<lossy_case> lossy_cases() {
    return {{&k_vorbis, 1, 44100}, {&k_vorbis, 2, 44100}, {&k_vorbis, 2, 22050},
            {&k_opus, 1, 48000},   {&k_opus, 2, 44100},   {&k_opus, 2, 22050}};
}

INSTANTIATE_TEST_SUITE_P(Codecs, LossyRead, ::testing::ValuesIn(lossy_cases()), case_name);

// Loud input: decoded floats beyond full scale are clipped for integer
// reads but counted as they are in the peak.
TEST(Vorbis, ClipsIntegersButNotThePeak) {
    NB_REQUIRE_TOOL("oggenc");
    temp_dir dir;
    std::vector<int32_t> square;
    for (int i = 0; i < 44100; ++i) square.push_back((i / 50) % 2 ? 32767 : -32768);
    write_file(dir.file("in.wav"), pcm_wav(1, 44100, 16, square));
    opened f(encode(k_vorbis, "-q 0", dir.file("in.wav"), dir.file("out.ogg")));
    ASSERT_NE(f.h, nullptr);
    const double peak = f.peak();
    EXPECT_GT(peak, 32768.0);  // a square wave overshoots once coded
    const std::vector<int32_t> ints = f.read_all();
    EXPECT_NE(std::find(ints.begin(), ints.end(), INT32_MAX), ints.end());
    nb_command(f.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
    ASSERT_EQ(nb_seek(f.h, 0), 0);
    double biggest = 0;
    for (double v : f.read_all_double()) biggest = std::max(biggest, std::fabs(v));
    EXPECT_DOUBLE_EQ(biggest, peak);  // unscaled doubles are in 16-bit units
}

TEST(Vorbis, LogShowsTheStreamAndItsComments) {
    NB_REQUIRE_TOOL("oggenc");
    temp_dir dir;
    const source_file src = make_source(dir, "in.wav", 2, 44100, 20000);
    opened f(encode(k_vorbis, "-s 305419896 -b 128 -t 'Night Walk' -a Someone -c 'GENRE=Field recording'", src.path,
                    dir.file("out.ogg")));
    ASSERT_NE(f.h, nullptr);
    const std::string log = f.log();
    for (const char* want : {"Ogg stream serial 0x12345678, first page at offset 0: Vorbis",
                             "Vorbis stream serial 0x12345678, link 1 of 1", "Channels        : 2",
                             "Sample rate     : 44100", "Bitrate         : nominal 128000 bit/s", "Frames          : 20000",
                             "Vendor          : Xiph.Org libVorbis", "Comments        : 3", "title           : Night Walk",
                             "GENRE           : Field recording"})
        EXPECT_NE(log.find(want), std::string::npos) << "missing: " << want << "\n" << log;
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_TITLE), "Night Walk");
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_GENRE), "Field recording");
}

// Two files one after another make a chain of two links.
TEST(Vorbis, ChainsAreReadWholeWhenTheLinksAgree) {
    NB_REQUIRE_TOOL("oggenc");
    temp_dir dir;
    const source_file a = make_source(dir, "a.wav", 2, 44100, 10000, 1);
    const source_file b = make_source(dir, "b.wav", 2, 44100, 7000, 2);
    const source_file m = make_source(dir, "m.wav", 1, 44100, 5000, 3);
    const bytes la = read_file(encode(k_vorbis, "-s 1", a.path, dir.file("a.ogg")));
    const bytes lb = read_file(encode(k_vorbis, "-s 2", b.path, dir.file("b.ogg")));
    const bytes lm = read_file(encode(k_vorbis, "-s 3", m.path, dir.file("m.ogg")));
    {
        bytes chain = la;
        chain.insert(chain.end(), lb.begin(), lb.end());
        temp_file t(chain, ".ogg");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        EXPECT_EQ(f.info.frames, 17000);
        EXPECT_NE(f.log().find("link 2 of 2"), std::string::npos);
        EXPECT_NE(f.log().find("The file is a chain of 2 links"), std::string::npos);
        EXPECT_EQ(f.read_all().size(), 17000u * 2);
    }
    {
        bytes chain = la;
        chain.insert(chain.end(), lm.begin(), lm.end());
        temp_file t(chain, ".ogg");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        EXPECT_EQ(f.info.frames, 10000);
        EXPECT_EQ(f.info.channels, 2);
        EXPECT_NE(f.log().find("Warning : the 2 links of the chain differ"), std::string::npos) << f.log();
        EXPECT_EQ(f.read_all().size(), 10000u * 2);
    }
}

// Cut and damaged files: a clear open error, or reads that end (with a
// warning for damage); never a crash or a hang.
void damage_sweep(const lossy_codec& c) {
    temp_dir dir;
    const source_file src = make_source(dir, "in.wav", 2, 44100, 60000);
    const bytes whole = read_file(encode(c, "", src.path, dir.file("out.ogg")));
    for (std::size_t cut : {std::size_t{10}, std::size_t{60}, std::size_t{300}, whole.size() / 2, whole.size() - 5}) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), ".ogg");
        opened f(t.path());
        if (f.h == nullptr) {
            EXPECT_NE(encoded::failed_open_log().find("Error : "), std::string::npos);
            continue;
        }
        const std::size_t got = f.read_all().size() / 2;
        EXPECT_LT(got, 60000u);
        EXPECT_LE(static_cast<int64_t>(got), f.info.frames);
        if (cut > 300) {
            EXPECT_NE(f.log().find("Warning : the last Ogg page"), std::string::npos) << f.log();
        }
    }
    for (std::size_t at : {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4}) {
        SCOPED_TRACE("bytes flipped at " + std::to_string(at));
        temp_file t(encoded::flipped(whole, at, 20), ".ogg");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        const std::size_t got = f.read_all().size() / 2;
        EXPECT_GT(got, 15000u);
        EXPECT_LE(got, 60000u);
        // The page check reports the damage even where the decoder hides it.
        EXPECT_NE(f.log().find("Warning : the Ogg page at offset"), std::string::npos) << f.log();
        EXPECT_GE(f.peak(), 0.0);
    }
}

TEST(Vorbis, TruncatedAndCorruptedStreams) {
    NB_REQUIRE_TOOL("oggenc");
    damage_sweep(k_vorbis);
}

TEST(Opus, LogShowsTheHeaderAndComments) {
    NB_REQUIRE_TOOL("opusenc");
    temp_dir dir;
    const source_file src = make_source(dir, "in.wav", 2, 44100, 20000);
    opened f(encode(k_opus, "--bitrate 96 --title 'Night Walk' --artist Someone --comment 'GENRE=Field recording'", src.path,
                    dir.file("out.opus")));
    ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
    const std::string log = f.log();
    for (const char* want : {": Opus", "link 1 of 1", "Channels        : 2", "Original rate   : 44100 (decoded at 48000)",
                             "Pre-skip        : 312 samples", "Output gain     : 0.00 dB",
                             "Mapping family  : 0 (mono or stereo), 1 streams, 1 coupled", "Frames          : 21769",
                             "Vendor          : libopus", "title           : Night Walk", "GENRE           : Field recording"})
        EXPECT_NE(log.find(want), std::string::npos) << "missing: " << want << "\n" << log;
    EXPECT_EQ(f.info.frames, 21769);  // 20000 frames at 44.1 kHz make 21768.7 at 48 kHz
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_ARTIST), "Someone");
}

TEST(Opus, ChainsAndSurround) {
    NB_REQUIRE_TOOL("opusenc");
    temp_dir dir;
    const source_file a = make_source(dir, "a.wav", 2, 48000, 9600, 1);
    const source_file b = make_source(dir, "b.wav", 2, 48000, 4800, 2);
    bytes chain = read_file(encode(k_opus, "", a.path, dir.file("a.opus")));
    const bytes lb = read_file(encode(k_opus, "", b.path, dir.file("b.opus")));
    chain.insert(chain.end(), lb.begin(), lb.end());
    temp_file t(chain, ".opus");
    opened f(t.path());
    ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
    EXPECT_EQ(f.info.frames, 14400);
    EXPECT_NE(f.log().find("The file is a chain of 2 links"), std::string::npos) << f.log();
    EXPECT_EQ(f.read_all().size(), 14400u * 2);

    // Six channels: mapping family 1, several coded streams.
    const source_file s6 = make_source(dir, "six.wav", 6, 48000, 4800, 4);
    opened g(encode(k_opus, "", s6.path, dir.file("six.opus")));
    ASSERT_NE(g.h, nullptr) << encoded::failed_open_log();
    EXPECT_EQ(g.info.channels, 6);
    EXPECT_EQ(g.info.frames, 4800);
    EXPECT_NE(g.log().find("Mapping family  : 1 (Vorbis channel order), 4 streams, 2 coupled"), std::string::npos) << g.log();
    EXPECT_EQ(g.read_all().size(), 4800u * 6);
}

TEST(Opus, TruncatedAndCorruptedStreams) {
    NB_REQUIRE_TOOL("opusenc");
    damage_sweep(k_opus);
}

// Granule positions that disagree with the packets: the last one overstates
// or understates what decodes (encoders that trimmed wrongly or never), or
// one in the middle is wrong. The frame count is what a read from the
// start gives, the log says what disagreed, and a seek lands on the frame
// a read from the start reaches, exactly.
void misplaced_granules(const lossy_codec& c, const std::string& options) {
    temp_dir dir;
    const int64_t frames = 20 * 48000;
    const source_file src = make_source(dir, "in.wav", 2, 48000, frames);
    const bytes whole = read_file(encode(c, options, src.path, dir.file("out.ogg")));
    ASSERT_GT(whole.size(), 96u * 1024) << "long enough that only the end of a sound stream is checked at open";
    struct granule_case {
        const char* name;
        std::size_t from_end;
        int64_t delta;
        const char* warning;  // null: none
    };
    const granule_case cases[] = {
        {"as encoded", 0, 0, nullptr},
        {"last overstates", 0, 20000, "granule positions give"},
        {"last understates", 0, -20000, "granule positions give"},
        {"one in the middle", 4, 5000, "granule positions disagree with its packets from frame"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        temp_file t(encoded::with_granule_moved(whole, k.from_end, k.delta), ".ogg");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        const std::string log = f.log();
        if (k.warning == nullptr)
            EXPECT_EQ(log.find("Warning : "), std::string::npos) << log;
        else
            EXPECT_NE(log.find(k.warning), std::string::npos) << log;
        const std::vector<double> through = f.read_all_double();
        ASSERT_EQ(static_cast<int64_t>(through.size()), f.info.frames * 2) << log;
        EXPECT_NEAR(static_cast<double>(f.info.frames), static_cast<double>(frames), 2000.0);
        // The samples sought are the ones read through: exactly where the
        // positions cannot be trusted (the seek decodes up to the frame).
        const double tolerance = k.warning == nullptr ? c.seek_tolerance : 0.0;
        for (int64_t at : {f.info.frames / 3, f.info.frames - 3000, f.info.frames - 1, f.info.frames / 5}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(nb_seek(f.h, at), at);
            std::vector<double> part(200 * 2);
            const int64_t n = nb_readf_double(f.h, part.data(), 200);
            ASSERT_EQ(n, std::min<int64_t>(200, f.info.frames - at));
            double worst = 0;
            for (int64_t i = 0; i < n * 2; ++i)
                worst = std::max(worst, std::fabs(part[static_cast<std::size_t>(i)] - through[static_cast<std::size_t>(at * 2 + i)]));
            EXPECT_LE(worst, tolerance);
        }
        double peak = -1;
        ASSERT_NE(nb_seek(f.h, 1234), -1);
        EXPECT_NE(nb_command(f.h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak), 0);
        EXPECT_EQ(f.read_all_double().size(), through.size() - 1234 * 2) << "the peak scan keeps the position";
    }
}

TEST(Vorbis, GranulePositionsThatDisagreeWithThePackets) {
    NB_REQUIRE_TOOL("oggenc");
    misplaced_granules(k_vorbis, "-q 6");
}

TEST(Opus, GranulePositionsThatDisagreeWithThePackets) {
    NB_REQUIRE_TOOL("opusenc");
    misplaced_granules(k_opus, "--bitrate 128");
}

TEST(Ogg, UnknownCodecFailsClearly) {
    // One Ogg page whose only packet is a Speex header.
    builder b;
    b.text("OggS", 4).u8(0).u8(2).u64(0).u32(99).u32(0).u32(0).u8(1).u8(80).text("Speex   ", 8).zeros(72);
    temp_file t(b.b, ".ogg");
    opened f(t.path());
    EXPECT_EQ(f.h, nullptr);
    const std::string log = encoded::failed_open_log();
    EXPECT_NE(log.find("Ogg stream serial 0x00000063, first page at offset 0: Speex"), std::string::npos) << log;
    EXPECT_NE(log.find("Error : "), std::string::npos) << log;
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("no FLAC, Vorbis or Opus stream"), std::string::npos)
        << nb_strerror(nullptr);
}

}  // namespace
