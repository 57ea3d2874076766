// Reading Akai MPC 2000 samples.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "nimbrel.h"
#include "cases.hpp"

using namespace fixture;

namespace {

// The defaults describe a plain mono sample without a loop, so each test sets only the fields it
// is about.
struct mpc_fields {
    std::string name = "KICK 1";
    uint8_t level = 100;
    int8_t tune = 0;
    bool stereo = false;
    // The header has no field for where the loop begins: it is loop_end minus loop_length.
    uint32_t start = 0, loop_end = 0, end = 0, loop_length = 0;
    uint8_t loop_mode = 0, beats = 4;
    uint16_t rate = 44100;
    // Zero or more is written as the end frame; a negative number writes the true frame count.
    int64_t end_override = -1;
};

// samples: mono, or the left channel then the right channel.
bytes mpc(mpc_fields m, const std::vector<int16_t>& samples) {
    // Frames are counted per channel, so 6 samples are 3 stereo frames.
    const uint32_t frames = static_cast<uint32_t>(samples.size() / (m.stereo ? 2 : 1));
    builder b;
    // The header comes to 42 bytes, with the name in a fixed field of 17. The samples follow
    // directly.
    b.u8(1).u8(4).text(m.name, 17).u8(m.level).u8(static_cast<uint8_t>(m.tune)).u8(m.stereo ? 1 : 0);
    b.u32(m.start).u32(m.loop_end).u32(m.end_override >= 0 ? static_cast<uint32_t>(m.end_override) : frames);
    b.u32(m.loop_length).u8(m.loop_mode).u8(m.beats).u16(m.rate);
    for (int16_t s : samples) b.u16(static_cast<uint16_t>(s));
    return b.b;
}

}  // namespace

TEST(Mpc2kRead, MonoAndPlanarStereo) {
    {
        temp_file t(mpc({}, {100, -200, 300}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, 0x210002);
        EXPECT_EQ(f.info.samplerate, 44100);
        EXPECT_EQ(f.info.channels, 1);
        EXPECT_EQ(f.info.frames, 3);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), 300);
        // The negative sample is multiplied because shifting a negative number left is undefined
        // before C++20.
        EXPECT_EQ(f.read_all(), (std::vector<int32_t>{100 << 16, -200 * 65536, 300 << 16}));
        EXPECT_TRUE(contains(f.log(), "Name            : KICK 1")) << f.log();
        nb_instrument in{};
        ASSERT_TRUE(f.instrument(in));
        // With loop mode 0 the instrument is still filled in, but it has no loop.
        EXPECT_EQ(in.loop_count, 0);
    }
    {
        mpc_fields m;
        m.stereo = true;
        // Left 1 2 3, right -1 -2 -32768.
        temp_file t(mpc(m, {1, 2, 3, -1, -2, -32768}));
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.channels, 2);
        EXPECT_EQ(f.info.frames, 3);
        EXPECT_DOUBLE_EQ(f.peak(), 32768);
        EXPECT_EQ(f.read_all(), (std::vector<int32_t>{1 << 16, -1 * 65536, 2 << 16, -2 * 65536, 3 << 16, INT32_MIN}));
        // The channels lie one after the other, so frame 2 is gathered from samples 2 and 5 of the
        // file. A seek that treated the data as interleaved would return other values.
        ASSERT_EQ(nb_seek(f.h, 2), 2);
        int32_t frame[2];
        ASSERT_EQ(nb_readf_int(f.h, frame, 1), 1);
        EXPECT_EQ(frame[0], 3 << 16);
        EXPECT_EQ(frame[1], INT32_MIN);
    }
}

TEST(Mpc2kRead, LoopFillsTheInstrument) {
    mpc_fields m;
    m.loop_mode = 1;
    m.loop_end = 7;
    m.loop_length = 5;
    temp_file t(mpc(m, std::vector<int16_t>(8, 0)));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    nb_instrument in{};
    ASSERT_TRUE(f.instrument(in));
    EXPECT_EQ(in.base_note, 60);
    EXPECT_EQ(in.key_lo, 0);
    EXPECT_EQ(in.key_hi, 127);
    ASSERT_EQ(in.loop_count, 1);
    EXPECT_EQ(in.loops[0].mode, NB_LOOP_FORWARD);
    // The start is derived: 7 - 5 = 2.
    EXPECT_EQ(in.loops[0].start, 2);
    EXPECT_EQ(in.loops[0].end, 7);
    EXPECT_EQ(in.loops[0].count, 0);
}

TEST(Mpc2kRead, InconsistentHeadersAreWarnings) {
    mpc_fields lying_end;
    lying_end.end_override = 1000;
    mpc_fields long_loop;
    long_loop.loop_mode = 1;
    long_loop.loop_end = 3;
    // 3 - 9 would put the start before the sample, so the loop is expected to start at frame 0.
    long_loop.loop_length = 9;
    mpc_fields past_end;
    past_end.loop_mode = 1;
    past_end.loop_end = 50;
    past_end.loop_length = 1;
    mpc_fields odd_stereo;
    odd_stereo.stereo = true;
    bytes odd = mpc(odd_stereo, {1, 2, 3, 4});
    // Four samples are two whole stereo frames of 4 bytes each; this ninth byte belongs to none.
    odd.push_back(9);
    expect_warned({
        {"end past the data", mpc(lying_end, {1, 2}), "end frame 1000 differs from the 2 frames", 2},
        {"loop longer than its end", mpc(long_loop, {1, 2, 3, 4}), "loop starts at frame 0", 4},
        {"loop past the data", mpc(past_end, {1, 2}), "past the 2 frames", 2},
        {"partial stereo frame", odd, "last 1 bytes are ignored", 2},
    });
    mpc_fields no_rate;
    no_rate.rate = 0;
    expect_refused({{"zero rate", mpc(no_rate, {1}), "sample rate of 0"}});
}

TEST(Mpc2kRead, TruncatedAtEveryByte) {
    mpc_fields m;
    m.stereo = true;
    m.loop_mode = 1;
    m.loop_end = 3;
    m.loop_length = 2;
    // The file is 58 bytes, 42 of header and 16 of samples, and holds 4 stereo frames.
    truncation_sweep(mpc(m, {1, 2, 3, 4, 5, 6, 7, 8}), 4);
}
