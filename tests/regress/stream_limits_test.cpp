// The sample streams against decoders and containers that misbehave:
// counts that are wrong, decoders that fail, block aligns that do not fit
// the samples. A stream stays inside its buffers and its bytes, and stops.
#include <gtest/gtest.h>

#include <vector>

#include "codecs/codec.hpp"
#include "io/source.hpp"
#include "streams/stream.hpp"

namespace {

// A decoder of a fixed number of frames (sample i of frame f is f << 16)
// that can be told to fail or to report more frames than it was asked for.
class scripted_stream final : public nb::block_stream {
public:
    scripted_stream(int channels, int64_t frames) : block_stream(channels, 16), frames_(frames) {}
    int64_t fail_at = -1;      // decode returns -1 from this frame on
    int64_t overcount = 0;     // added to every count decode returns
    bool restart_fails = false;
    int fail_pass = -1;        // decode fails after this many restarts

protected:
    int64_t decode(int32_t* out, int64_t frames) override {
        if ((fail_at >= 0 && at_ >= fail_at) || pass_ == fail_pass) return -1;
        int64_t n = std::min(frames, frames_ - at_);
        if (fail_at >= 0) n = std::min(n, fail_at - at_);
        for (int64_t f = 0; f < n; ++f)
            for (int c = 0; c < channels_; ++c) out[f * channels_ + c] = static_cast<int32_t>((at_ + f) << 16);
        at_ += n;
        return n > 0 ? n + overcount : 0;
    }
    bool restart() override {
        if (restart_fails) return false;
        at_ = 0;
        ++pass_;
        return true;
    }

private:
    int64_t frames_;
    int64_t at_ = 0;
    int pass_ = 0;
};

}  // namespace

TEST(BlockStream, FailingDecoderStopsEveryLoop) {
    scripted_stream s(2, 1000);
    s.fail_at = 10;
    std::vector<int32_t> buf(2 * 64);
    EXPECT_EQ(s.read_int(buf.data(), 8), 8);
    EXPECT_EQ(s.read_int(buf.data(), 8), 2);
    EXPECT_EQ(s.read_int(buf.data(), 8), 0);
    std::vector<double> d(2 * 64);
    EXPECT_EQ(s.read_double(d.data(), 64, true), 0);
    EXPECT_EQ(s.seek(500), -1);  // the decoder cannot get there
    double peak = -1;
    EXPECT_TRUE(s.peak(peak));
    EXPECT_DOUBLE_EQ(peak, 9.0);  // frames 0 to 9 decoded
}

TEST(BlockStream, CountAboveTheRequestIsCut) {
    scripted_stream s(1, 30000);
    s.overcount = 5000;  // a decoder that claims far more than it wrote
    std::vector<int32_t> buf(16);
    EXPECT_EQ(s.read_int(buf.data(), 16), 16);
    std::vector<double> d(16);
    EXPECT_EQ(s.read_double(d.data(), 16, true), 16);
    EXPECT_DOUBLE_EQ(d[0], 16.0 / 32768.0);  // frame 16, after the first 16
    double peak = 0;
    EXPECT_TRUE(s.peak(peak));
    EXPECT_DOUBLE_EQ(peak, 29999.0);
    EXPECT_EQ(s.tell(), 32);  // position kept across the scan
}

TEST(BlockStream, PeakKeepsThePositionOrFallsBackToTheStart) {
    scripted_stream s(1, 50);
    std::vector<int32_t> buf(8);
    ASSERT_EQ(s.read_int(buf.data(), 5), 5);
    double peak = 0;
    ASSERT_TRUE(s.peak(peak));
    EXPECT_DOUBLE_EQ(peak, 49.0);
    ASSERT_EQ(s.read_int(buf.data(), 1), 1);
    EXPECT_EQ(buf[0], 5 << 16);

    // A decoder that cannot start at all: no peak, the position stays.
    scripted_stream t(1, 50);
    ASSERT_EQ(t.read_int(buf.data(), 8), 8);
    t.restart_fails = true;
    EXPECT_FALSE(t.peak(peak));
    EXPECT_EQ(t.tell(), 8);

    // A decoder that scans but cannot return to the old position: the
    // scan fails, and the stream is back at the start.
    scripted_stream u(1, 50);
    ASSERT_EQ(u.read_int(buf.data(), 8), 8);
    u.fail_pass = 2;  // the scan is pass 1, the way back pass 2
    EXPECT_FALSE(u.peak(peak));
    EXPECT_EQ(u.tell(), 0);
    ASSERT_EQ(u.read_int(buf.data(), 2), 2);
    EXPECT_EQ(buf[1], 1 << 16);
}

TEST(PcmStream, BlockAlignBelowTheSamplesStaysInsideTheData) {
    // 3 frames of stereo 16-bit in a block of exactly their size.
    std::vector<uint8_t> bytes(12);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    auto src = nb::source::from_memory(bytes.data(), bytes.size());
    const nb::codec_ops& s16 = *nb::find_codec(0x0002);
    for (uint32_t block : {0u, 1u, 3u}) {
        SCOPED_TRACE(block);
        nb::pcm_stream s(*src, s16, false, 2, 0, 1000, block);
        std::vector<int32_t> out(2 * 8);
        EXPECT_EQ(s.read_int(out.data(), 8), 3);
        EXPECT_EQ(out[2], 0x0504 << 16);
        double peak = 0;
        EXPECT_TRUE(s.peak(peak));
        EXPECT_DOUBLE_EQ(peak, 0x0B0A);
    }
}

TEST(PcmStream, FrameCountIsBoundByTheBytesThere) {
    std::vector<uint8_t> bytes(10, 0);
    auto src = nb::source::from_memory(bytes.data(), bytes.size());
    const nb::codec_ops& s16 = *nb::find_codec(0x0002);
    // A count that would take the offset arithmetic past 2^64.
    nb::pcm_stream s(*src, s16, false, 1, 2, INT64_MAX, 2);
    EXPECT_EQ(s.seek(5), -1);
    EXPECT_EQ(s.seek(4), 4);
    std::vector<int32_t> out(8);
    EXPECT_EQ(s.read_int(out.data(), 8), 0);
    ASSERT_EQ(s.seek(0), 0);
    EXPECT_EQ(s.read_int(out.data(), 8), 4);
}
