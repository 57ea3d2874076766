// copy_data.cpp - copying the sample data of one open file into another.
//
// Frames go through static buffers of 4096 samples, one library read and
// one library write per chunk, until a read gives no frames. The buffers and
// the peak are shared by all calls, so these routines are not reentrant.

#include "nbe.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr int k_chunk_samples = 4096;

std::int32_t int_buffer[k_chunk_samples];
double double_buffer[k_chunk_samples];
double peak;

// Whole frames that fit in one chunk: 0 or less for more than 4096 channels
// or a negative count. A count of 0 has no chunk size and copies nothing.
int frames_per_chunk(int channels)
{
    return channels == 0 ? 0 : k_chunk_samples / channels;
}

} // namespace

extern "C" void nbe_copy_data_int(nb_handle output, nb_handle input, int channels)
{
    const int frames = frames_per_chunk(channels);
    if (frames <= 0)
        return;

    std::int64_t read_count;
    do {
        read_count = nb_readf_int(input, int_buffer, frames);
        // The last write, of 0 frames, lets the output see the end.
        nb_writef_int(output, int_buffer, read_count);
    } while (read_count > 0);
}

extern "C" int nbe_copy_data_fp(nb_handle output, nb_handle input, int channels, int normalize)
{
    // A library that does not write the peak leaves 0, which fails the test
    // below rather than reusing the peak of an earlier call.
    peak = 0.0;
    nb_command(input, NB_CMD_CALC_SIGNAL_MAX, &peak, static_cast<int>(sizeof peak));

    // Silence (peak 0) cannot be normalised, and a subnormal, infinite or
    // NaN peak gives no usable divisor.
    if (!std::isnormal(std::fabs(peak)))
        return 1;

    const int frames = frames_per_chunk(channels);
    std::int64_t read_count;

    if (normalize == 0 && peak < 1.0) {
        if (frames <= 0)
            return 0;
        do {
            read_count = nb_readf_double(input, double_buffer, frames);
            nb_writef_double(output, double_buffer, read_count);
        } while (read_count > 0);
        return 0;
    }

    // The peak is measured in the codec's own units; reading in the same
    // units makes sample / peak land in [-1, 1].
    nb_command(input, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
    if (frames <= 0)
        return 0;

    do {
        read_count = nb_readf_double(input, double_buffer, frames);
        const std::int64_t samples = read_count * static_cast<std::int64_t>(channels);
        for (std::int64_t i = 0; i < samples; ++i) {
            double_buffer[i] /= peak;
            if (!std::isfinite(double_buffer[i]))
                return 1;  // this chunk is dropped; earlier ones stay written
        }
        nb_writef_double(output, double_buffer, read_count);
    } while (read_count > 0);
    return 0;
}
