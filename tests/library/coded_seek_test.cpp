// Seeks in sample-by-sample coded data (Vox, G.72x, DWVW), whose decoders
// carry their state from sample to sample: a seek resumes from a saved
// state and must land on exactly the samples a straight read gives, in any
// order, before and after a peak scan, with the saved states bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "codecs/coder.hpp"
#include "fixture.hpp"
#include "io/source.hpp"
#include "nimbrel.h"
#include "streams/coded_stream.hpp"

using namespace fixture;

namespace {

// Speech-like: a tone whose level comes and goes, with noise, so that the
// coders' adaptation keeps moving.
std::vector<int32_t> signal(std::size_t frames, int channels) {
    std::vector<int32_t> v(frames * channels);
    // The fixed seed gives the same signal on every run. One generator runs through all channels,
    // so each channel gets its own noise.
    uint32_t x = 5;
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            const double level = 0.4 + 0.35 * std::sin(0.0007 * static_cast<double>(i));
            // The level runs from 0.05 to 0.75 and the noise adds at most 0.01 either way, so s
            // stays within about 0.76 of full scale and the cast to int32_t below cannot overflow.
            const double s = level * std::sin(0.031 * (c + 1) * static_cast<double>(i)) +
                             0.02 * (static_cast<double>(x >> 8) / 16777216.0 - 0.5);
            v[i * channels + c] = static_cast<int32_t>(s * 2147483647.0);
        }
    return v;
}

// Reads on from the current position until the wanted frames are there. A short count is not the
// end, so it asks again for the rest; zero or a negative count stops it. The result is cut to the
// frames that came, so callers check its size to notice a short read.
std::vector<int32_t> read_frames(nb_handle h, int channels, int64_t frames) {
    std::vector<int32_t> out(static_cast<std::size_t>(frames) * channels);
    int64_t done = 0;
    while (done < frames) {
        const int64_t n = nb_readf_int(h, out.data() + done * channels, frames - done);
        if (n <= 0) break;
        done += n;
    }
    out.resize(static_cast<std::size_t>(done) * channels);
    return out;
}

// Seek targets: forward, backward, the same twice, the first and last
// frames, and a spread over the whole stream.
std::vector<int64_t> targets(int64_t frames) {
    // Needs at least 700 frames, or frames - 700 would be negative. With 400001 frames the list
    // starts 200000, 3, 400000, 0, 133333, 133333. The repeated target is a step back by the time
    // it comes again, because the caller reads on after each seek.
    std::vector<int64_t> t = {frames / 2, 3, frames - 1, 0, frames / 3, frames / 3, frames - 700, 1, frames / 2 + 1};
    uint32_t x = 77;
    for (int i = 0; i < 12; ++i) {
        x = x * 1664525u + 1013904223u;
        // The remainder keeps each target below frames, so the seek must succeed and at least one
        // frame is left to read.
        t.push_back(static_cast<int64_t>(x % static_cast<uint32_t>(frames)));
    }
    return t;
}

// The vector straight holds the interleaved samples from frame 0 on, and its size sets the length
// of the stream. The handle may stand anywhere on entry and is left after the last frames read.
void expect_seeks_land_exactly(nb_handle h, int channels, const std::vector<int32_t>& straight) {
    const int64_t frames = static_cast<int64_t>(straight.size()) / channels;
    for (int64_t t : targets(frames)) {
        SCOPED_TRACE(t);
        ASSERT_EQ(nb_seek(h, t), t);
        // Near the end fewer than 700 frames remain: for t = frames - 1 just one is wanted. This
        // also keeps the comparison inside straight.
        const int64_t want = std::min<int64_t>(700, frames - t);
        const std::vector<int32_t> got = read_frames(h, channels, want);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(want) * channels);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), straight.begin() + t * channels)) << "samples differ after the seek";
    }
}

struct coded_case {
    const char* name;
    int32_t format;
    int channels;
};

}  // namespace

TEST(CodedSeek, SeekThenReadEqualsAStraightRead) {
    const coded_case cases[] = {
        {"Vox mono", NB_FORMAT_RAW | NB_FORMAT_VOX_ADPCM, 1},
        {"G.721 mono", NB_FORMAT_RAW | NB_FORMAT_G721_32, 1},
        {"G.723 24 kbit/s stereo", NB_FORMAT_RAW | NB_FORMAT_G723_24, 2},
        {"G.723 40 kbit/s, three channels", NB_FORMAT_AU | NB_FORMAT_G723_40, 3},
        {"G.721 stereo in WAV", NB_FORMAT_WAV | NB_FORMAT_G721_32, 2},
        {"DWVW 16 in AIFC", NB_FORMAT_AIFF | NB_FORMAT_DWVW_16, 1},
        {"DWVW 24 in AIFC", NB_FORMAT_AIFF | NB_FORMAT_DWVW_24, 1},
        {"DWVW 12 stereo in AIFC", NB_FORMAT_AIFF | NB_FORMAT_DWVW_12, 2},
    };
    temp_dir d;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Long enough for many saved states (several hundred KiB of codes).
        const int64_t frames = 400001;
        const std::vector<int32_t> in = signal(static_cast<std::size_t>(frames), c.channels);
        const std::string path = d.file("coded.bin");
        nb_info w{};
        w.format = c.format;
        w.channels = c.channels;
        w.samplerate = 8000;
        nb_handle wh = nb_open(path.c_str(), NB_MODE_WRITE, &w);
        ASSERT_NE(wh, nullptr) << nb_strerror(nullptr);
        ASSERT_EQ(nb_writef_int(wh, in.data(), frames), frames);
        ASSERT_EQ(nb_close(wh), 0) << nb_strerror(nullptr);

        nb_info r{};
        // Raw data has no header to tell its format, channels and rate, so the reader gets them
        // from the writer's info; the other containers are opened with an empty one.
        if ((c.format & NB_FORMAT_CONTAINER_MASK) == NB_FORMAT_RAW) r = w;
        nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &r);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        // This read is the reference for all the seeks below. The input cannot serve, since these
        // coders do not give back the 32-bit samples they were fed.
        const std::vector<int32_t> straight = read_frames(h, c.channels, r.frames);
        // More frames than written are allowed: 400001 four-bit Vox codes end in half a byte,
        // whose other half can decode as one more frame.
        ASSERT_GE(static_cast<int64_t>(straight.size()) / c.channels, frames);
        {
            SCOPED_TRACE("after the read that took the saved states");
            expect_seeks_land_exactly(h, c.channels, straight);
        }
        {
            SCOPED_TRACE("after a peak scan");
            // A position away from both ends shows a scan that leaves the stream at its start or
            // its end.
            ASSERT_EQ(nb_seek(h, 12345), 12345);
            double peak = -1;
            ASSERT_EQ(nb_command(h, NB_CMD_CALC_SIGNAL_MAX, &peak, sizeof peak), 1);
            const std::vector<int32_t> next = read_frames(h, c.channels, 5);
            EXPECT_TRUE(std::equal(next.begin(), next.end(), straight.begin() + 12345 * c.channels))
                << "the peak scan moved the position";
            expect_seeks_land_exactly(h, c.channels, straight);
        }
        nb_close(h);

        // A fresh handle seeks before anything has been decoded.
        nb_info r2 = (c.format & NB_FORMAT_CONTAINER_MASK) == NB_FORMAT_RAW ? w : nb_info{};
        // This handle has done no straight read, so its first target, the middle of the stream,
        // cannot resume from a state saved by one.
        nb_handle h2 = nb_open(path.c_str(), NB_MODE_READ, &r2);
        ASSERT_NE(h2, nullptr);
        SCOPED_TRACE("on a fresh handle");
        expect_seeks_land_exactly(h2, c.channels, straight);
        nb_close(h2);
    }
}

TEST(CodedSeek, SavedStatesStayWithinTheirBounds) {
    // Small bounds, so that the states are thinned out many times over.
    const int channels = 2;
    const std::vector<int32_t> in = signal(300000, channels);
    struct codec_case {
        uint16_t codec;
        int ch;
    };
    for (const codec_case cc : {codec_case{NB_FORMAT_G721_32, channels}, codec_case{NB_FORMAT_G723_40, channels},
                                codec_case{NB_FORMAT_VOX_ADPCM, channels}, codec_case{NB_FORMAT_DWVW_16, 1}}) {
        SCOPED_TRACE(cc.codec);
        auto enc = nb::make_encoder(cc.codec, cc.ch);
        std::vector<uint8_t> data;
        // The signal has 600000 values: 300000 frames for the two-channel codecs, but 600000 for
        // DWVW, which takes them as one channel.
        enc->encode(in.data(), in.size() / cc.ch, data);
        // The encoder has to be finished before the source is given the pointer and size of data.
        enc->finish(data);
        auto src = nb::source::from_memory(data.data(), data.size());
        nb::checkpoint_limits limits;
        limits.spacing = 1000;
        limits.max_marks = 8;
        limits.max_state = 4096;
        nb::coded_stream s(*src, nb::make_decoder(cc.codec, cc.ch), cc.ch, 16, 0, data.size(), INT64_MAX, limits);
        std::vector<int32_t> straight(in.size() + 64);
        int64_t frames = 0;
        for (int64_t n; (n = s.read_int(straight.data() + frames * cc.ch, 999)) > 0;) frames += n;
        straight.resize(static_cast<std::size_t>(frames) * cc.ch);
        ASSERT_GE(frames, 300000 / (cc.ch == 1 ? 1 : 1) - 1);
        // Without a saved state the upper bound would hold trivially, and the seeks below could
        // pass by decoding from the start.
        EXPECT_GT(s.checkpoints(), 0u);
        EXPECT_LE(s.checkpoints(), 8u);
        for (int64_t t : targets(frames)) {
            SCOPED_TRACE(t);
            ASSERT_EQ(s.seek(t), t);
            std::vector<int32_t> got(64 * cc.ch);
            const int64_t n = s.read_int(got.data(), std::min<int64_t>(64, frames - t));
            ASSERT_EQ(n, std::min<int64_t>(64, frames - t));
            EXPECT_TRUE(std::equal(got.begin(), got.begin() + n * cc.ch, straight.begin() + t * cc.ch));
        }
        // Seeking and reading decode parts of the stream again, which must not push the count past
        // the limit.
        EXPECT_LE(s.checkpoints(), 8u);
        // Beyond the end is refused, and the position stays true.
        EXPECT_EQ(s.seek(frames + 1), -1);
        // Going back to frame 5 after the refusal shows that the stream still works: a decoder
        // left out of step would give other samples than straight holds from index 5 * cc.ch,
        // which is 10 in stereo.
        ASSERT_EQ(s.seek(5), 5);
        std::vector<int32_t> one(cc.ch);
        ASSERT_EQ(s.read_int(one.data(), 1), 1);
        EXPECT_TRUE(std::equal(one.begin(), one.end(), straight.begin() + 5 * cc.ch));
    }
}
