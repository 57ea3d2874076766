// Copying sample data between open files, against the stand-in library.

#include "nbe.h"
#include "stand_in.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using stand_in::call;
using stand_in::lib;
using stand_in::op;

// An input of `frames` frames whose samples all differ, so that a lost,
// repeated or reordered sample shows.
void load_input(int channels, std::int64_t frames, double scale = 1.0)
{
    stand_in::reset();
    lib.channels = channels;
    // The values run from -500 to 499 times scale and then start over. Since 4096 is not a
    // multiple of 1000, the cycle stands at another point at the start of the next chunk, so
    // writing one chunk twice still shows. At scale 1 they are whole numbers, which a double holds
    // exactly.
    for (std::int64_t i = 0; i < frames * channels; ++i)
        lib.samples.push_back(scale * static_cast<double>((i % 1000) - 500));
}

std::vector<std::int64_t> asked(op what)
{
    std::vector<std::int64_t> n;
    for (const call *c : stand_in::calls_of(what))
        n.push_back(c->frames_asked);
    return n;
}

// A read may deliver fewer frames than it asked for, so the tests compare this for the reads with
// asked() for the writes: the routine must write what came in, 1808 frames at the end of an input
// of 10000, not another full chunk.
std::vector<std::int64_t> given(op what)
{
    std::vector<std::int64_t> n;
    for (const call *c : stand_in::calls_of(what))
        n.push_back(c->frames_done);
    return n;
}

// Tells the two handles apart, as the copy routines take the output first and the input second.
// With no calls of either kind it passes, so the tests check the counts as well.
void expect_handles(op read, op write)
{
    for (const call *c : stand_in::calls_of(read))
        EXPECT_EQ(c->file, stand_in::input());
    for (const call *c : stand_in::calls_of(write))
        EXPECT_EQ(c->file, stand_in::output());
}

using counts = std::vector<std::int64_t>;

TEST(CopyDataInt, Chunks)
{
    struct {
        int channels;
        std::int64_t frames;
        // A chunk is 4096 samples, cut down to whole frames: 4096 / 3 gives 1365 frames, or 4095
        // samples, and 4096 channels leave one frame a read.
        std::int64_t per_read;
        counts reads;  // frames given by each read, and so written by each write
    } const cases[] = {
        {1, 2 * 4096 + 1808, 4096, {4096, 4096, 1808, 0}},
        {2, 4096, 2048, {2048, 2048, 0}},
        {3, 3000, 1365, {1365, 1365, 270, 0}},
        {6, 700, 682, {682, 18, 0}},
        {4096, 2, 1, {1, 1, 0}},
        {2, 0, 2048, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        load_input(c.channels, c.frames);
        nbe_copy_data_int(stand_in::output(), stand_in::input(), c.channels);

        EXPECT_EQ(given(op::read_int), c.reads);
        // Each read asks for a full chunk, even the last one that gives nothing. A read of zero
        // frames ends the copy, and only after a write of zero frames.
        EXPECT_EQ(asked(op::read_int), counts(c.reads.size(), c.per_read));
        EXPECT_EQ(asked(op::write_int), c.reads);
        expect_handles(op::read_int, op::write_int);
        EXPECT_EQ(stand_in::written(), lib.samples);
        EXPECT_EQ(lib.calls.size(), 2 * c.reads.size());
        // Reads and writes alternate: each chunk is written before the next read.
        for (std::size_t i = 0; i < lib.calls.size(); ++i)
            EXPECT_EQ(lib.calls[i].what, i % 2 == 0 ? op::read_int : op::write_int);
    }
}

TEST(CopyDataInt, IntegersPassUnchanged)
{
    load_input(2, 3);
    // Six values, as three frames of two channels need. A double holds every 32-bit integer
    // exactly, so the extremes can be compared without tolerance.
    lib.samples = {INT32_MIN, INT32_MAX, -1, 0, 1 << 16, 123456789};
    nbe_copy_data_int(stand_in::output(), stand_in::input(), 2);
    EXPECT_EQ(stand_in::written(), lib.samples);
}

TEST(CopyDataInt, ChannelCountsWithoutChunks)
{
    // Above 4096 channels a chunk has no room for one frame, and zero or negative counts make no
    // chunk either. The integer copy then returns before its first read.
    for (int channels : {4097, 100000, 0, -1, -4096, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(channels);
        load_input(1, 10);
        nbe_copy_data_int(stand_in::output(), stand_in::input(), channels);
        EXPECT_TRUE(lib.calls.empty());
    }
}

// The samples of the input divided by divisor.
std::vector<double> divided(double divisor)
{
    std::vector<double> out;
    // Divides just as the routine is expected to. The results are compared with ==, and
    // multiplying by 1 / divisor could round differently in the last bit.
    for (double s : lib.samples)
        out.push_back(s / divisor);
    return out;
}

// Looks for the command anywhere in the record and checks its arguments on the way. A failed
// EXPECT does not stop it, so the answer still says whether the command was sent.
bool scaling_switched_off()
{
    for (const call *c : stand_in::calls_of(op::command))
        if (c->cmd == NB_CMD_SET_DOUBLE_SCALING) {
            EXPECT_EQ(c->file, stand_in::input());
            EXPECT_EQ(c->cmd_data, nullptr);
            EXPECT_EQ(c->cmd_size, 0);
            return true;
        }
    return false;
}

// The first call asks for the input's peak.
void expect_peak_asked()
{
    ASSERT_FALSE(lib.calls.empty());
    const call &first = lib.calls.front();
    EXPECT_EQ(first.what, op::command);
    EXPECT_EQ(first.file, stand_in::input());
    EXPECT_EQ(first.cmd, NB_CMD_CALC_SIGNAL_MAX);
    EXPECT_NE(first.cmd_data, nullptr);
    EXPECT_EQ(first.cmd_size, 8);
}

TEST(CopyDataFp, PlainOrScaledByPeak)
{
    struct {
        double peak;
        int normalize;
        // True when the flag is nonzero or the peak is 1.0 or more; 0.999999 with flag 0 passes
        // through, 1.0 is divided by itself.
        bool scaled;
    } const cases[] = {
        {0.5, 0, false},
        {DBL_MIN, 0, false},                   // smallest normal peak
        {0.999999, 0, false},
        {1.0, 0, true},
        {2.0, 0, true},
        {0.5, 1, true},
        {0.5, -7, true},                       // any nonzero flag
        {32767.0, 0, true},                    // PCM peak in integer units
        {DBL_MAX, 0, true},                    // largest finite peak
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.peak);
        SCOPED_TRACE(c.normalize);
        load_input(2, 5000, c.peak / 500.0);   // the largest sample is the peak
        lib.peak = c.peak;

        EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 2, c.normalize), 0);

        expect_peak_asked();
        EXPECT_EQ(scaling_switched_off(), c.scaled);
        EXPECT_EQ(given(op::read_double), (counts{2048, 2048, 904, 0}));
        EXPECT_EQ(asked(op::write_double), (counts{2048, 2048, 904, 0}));
        expect_handles(op::read_double, op::write_double);
        if (c.scaled) {
            EXPECT_EQ(lib.calls[1].cmd, NB_CMD_SET_DOUBLE_SCALING);  // before any read
            EXPECT_EQ(stand_in::written(), divided(c.peak));
        } else {
            EXPECT_EQ(stand_in::written(), lib.samples);
        }
    }
}

TEST(CopyDataFp, PeakTwoHalvesAndHalfPeakDoubles)
{
    load_input(1, 3);
    lib.samples = {2.0, -1.0, 0.5};
    lib.peak = 2.0;
    EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 1, 0), 0);
    EXPECT_EQ(stand_in::written(), (std::vector<double>{1.0, -0.5, 0.25}));

    load_input(1, 3);
    lib.samples = {0.5, -0.25, 0.125};
    lib.peak = 0.5;
    EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 1, 1), 0);
    EXPECT_EQ(stand_in::written(), (std::vector<double>{1.0, -0.5, 0.25}));
}

TEST(CopyDataFp, PeakNotNormalCopiesNothing)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // None of these is a normal number: zeros, values below DBL_MIN, infinities and NaN. The flag
    // makes no difference.
    for (double peak : {0.0, -0.0, DBL_MIN / 2, std::numeric_limits<double>::denorm_min(), inf, -inf, nan})
        for (int normalize : {0, 1}) {
            SCOPED_TRACE(peak);
            SCOPED_TRACE(normalize);
            load_input(1, 100, 0.0);
            lib.peak = peak;
            EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 1, normalize), 1);
            expect_peak_asked();
            EXPECT_EQ(lib.calls.size(), 1u);
        }
}

// A peak the library never wrote is no peak: the copy fails even right
// after a call that had a good one.
TEST(CopyDataFp, PeakLeftUnwrittenFails)
{
    load_input(1, 10);
    lib.peak = 0.5;
    ASSERT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 1, 0), 0);

    // Loading again clears the record, so the count of one below belongs to the second copy alone.
    load_input(1, 10);
    lib.writes_peak = false;
    EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 1, 0), 1);
    EXPECT_EQ(lib.calls.size(), 1u);
}

TEST(CopyDataFp, NonFiniteQuotientStopsBeforeItsChunk)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct {
        double peak;
        int normalize;
        double bad_sample;  // placed in the second chunk
    } const cases[] = {
        {2.0, 0, nan},
        {2.0, 0, -inf},
        {0.5, 1, DBL_MAX},  // overflows when divided by 0.5
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bad_sample);
        load_input(1, 3 * 4096, 0.001);
        // Index 4113 lies in the second of three chunks. That chunk is read and then dropped as a
        // whole, the 17 good samples before the bad one too, and the third is never read.
        lib.samples[4096 + 17] = c.bad_sample;
        lib.peak = c.peak;

        EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 1, c.normalize), 1);
        EXPECT_EQ(given(op::read_double), (counts{4096, 4096}));
        EXPECT_EQ(asked(op::write_double), (counts{4096}));
        std::vector<double> first_chunk = divided(c.peak);
        first_chunk.resize(4096);
        EXPECT_EQ(stand_in::written(), first_chunk);
    }
}

TEST(CopyDataFp, ChannelCountsWithoutChunks)
{
    for (int channels : {4097, 0, -1, INT_MIN, INT_MAX})
        for (double peak : {0.5, 2.0, 0.0}) {
            SCOPED_TRACE(channels);
            SCOPED_TRACE(peak);
            load_input(1, 10);
            lib.peak = peak;
            const int result = nbe_copy_data_fp(stand_in::output(), stand_in::input(), channels, 0);
            // The peak is judged before the channel count: a zero peak fails with 1, while a good
            // peak and a count without chunks return 0 with nothing copied. At peak 2.0 the
            // scaling command has gone out by then.
            EXPECT_EQ(result, peak == 0.0 ? 1 : 0);
            expect_peak_asked();
            EXPECT_EQ(scaling_switched_off(), peak >= 1.0);
            EXPECT_TRUE(stand_in::calls_of(op::read_double).empty());
            EXPECT_TRUE(stand_in::calls_of(op::write_double).empty());
        }
}

TEST(CopyDataFp, NoFramesLeft)
{
    for (double peak : {0.5, 2.0}) {
        load_input(3, 0);
        lib.peak = peak;
        EXPECT_EQ(nbe_copy_data_fp(stand_in::output(), stand_in::input(), 3, 0), 0);
        // 4096 / 3 is 1365. The loop writes before it looks at the count, so an empty input still
        // gets one write, of zero frames.
        EXPECT_EQ(asked(op::read_double), (counts{1365}));
        EXPECT_EQ(given(op::read_double), (counts{0}));
        EXPECT_EQ(asked(op::write_double), (counts{0}));
    }
}

} // namespace
