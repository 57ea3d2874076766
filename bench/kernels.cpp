// Throughput of the sample codecs' peak and conversion kernels, one buffer
// in cache-sized blocks, independent of any file. The peaks run once for
// each vector unit the processor has (the argument: 0 none, 1 AVX2,
// 2 AVX-512BW).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codecs/codec.hpp"
#include "codecs/peak_vectors.hpp"

namespace {

// Looks up a codec's table of functions by format code and times one of them over a buffer of
// pseudo-random bytes, the whole buffer per iteration. noise makes the same bytes on each call, as
// its generator starts from 1, and takes the top byte of each step because the low bits of such a
// generator repeat after short periods. peak also sets a limit on the vector unit for its run and
// puts the old one back.
std::vector<uint8_t> noise(std::size_t bytes) {
    std::vector<uint8_t> v(bytes);
    uint32_t x = 1;
    for (auto& b : v) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

void peak(benchmark::State& state, uint16_t codec, bool be) {
    const nb::codec_ops* ops = nb::find_codec(codec);
    const std::size_t samples = 1 << 18;
    auto raw = noise(samples * ops->bytes_per_sample);
    if (codec == 0x0006 || codec == 0x0007) {
        // Finite values: NaNs would send the kernel down its slow path.
        for (std::size_t i = 0; i < samples; ++i) {
            // Reads the slot's first byte before from_double overwrites the slot. The byte, taken
            // as signed, gives -1 to 127/128: 0xC0 is -64, so -0.5.
            const double v = static_cast<int8_t>(raw[i * ops->bytes_per_sample]) / 128.0;
            ops->from_double(&v, 1, be, raw.data() + i * ops->bytes_per_sample);
        }
    }
    const auto unit = static_cast<nb::peak_vectors::unit>(state.range(0));
    // Relies on the units being numbered in rising order. Skipping keeps a lesser unit's speed
    // from being shown under a greater one's number.
    if (static_cast<int>(unit) > static_cast<int>(nb::peak_vectors::active())) {
        state.SkipWithError("the processor lacks this vector unit");
        return;
    }
    const nb::peak_vectors::unit old = nb::peak_vectors::limit(unit);
    for (auto _ : state) benchmark::DoNotOptimize(ops->peak(raw.data(), samples, be));
    nb::peak_vectors::limit(old);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

// Counts the bytes read, not the integers written. Float input is plain noise here, so unlike in
// peak it may hold NaNs and infinities.
void to_int(benchmark::State& state, uint16_t codec) {
    const nb::codec_ops* ops = nb::find_codec(codec);
    const std::size_t samples = 1 << 16;
    auto raw = noise(samples * ops->bytes_per_sample);
    std::vector<int32_t> out(samples);
    for (auto _ : state) {
        ops->to_int(raw.data(), samples, false, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

}  // namespace

BENCHMARK_CAPTURE(peak, pcm_s8, 0x0001, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_u8, 0x0005, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_16le, 0x0002, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_16be, 0x0002, true)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_24le, 0x0003, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_24be, 0x0003, true)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_32le, 0x0004, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, pcm_32be, 0x0004, true)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, float_le, 0x0006, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, float_be, 0x0006, true)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, double_le, 0x0007, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, double_be, 0x0007, true)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, ulaw, 0x0010, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(peak, alaw, 0x0011, false)->DenseRange(0, 2);
BENCHMARK_CAPTURE(to_int, pcm_16, 0x0002);
BENCHMARK_CAPTURE(to_int, pcm_24, 0x0003);
BENCHMARK_CAPTURE(to_int, float, 0x0006);

BENCHMARK_MAIN();
