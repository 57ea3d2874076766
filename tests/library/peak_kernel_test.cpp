// The codecs' peak kernels (vectorised where the processor allows) against
// a plain reference built on the codecs' own sample conversion: every codec,
// both byte orders, every vector unit the processor has, lengths from 0 to
// a few rounds of the widest kernel, unaligned data with full-scale guard
// samples after it, and the extreme sample first, last or among NaNs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "codecs/codec.hpp"
#include "codecs/peak_vectors.hpp"

namespace {

const uint16_t k_codecs[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0010, 0x0011};

// The largest magnitude of the decoded samples, NaNs left out.
double reference_peak(const nb::codec_ops& c, const uint8_t* raw, std::size_t n, bool be) {
    if (n == 0) return 0;
    std::vector<double> v(n);
    c.to_double(raw, n, be, 1.0, v.data());
    double mx = 0;
    for (double x : v)
        if (std::fabs(x) > mx) mx = std::fabs(x);
    return mx;
}

struct samples {
    const nb::codec_ops& c;
    bool be;
    // One byte of lead, so that the data is unaligned, and guard samples
    // after the n of the data.
    std::vector<uint8_t> buf;
    static constexpr std::size_t k_guard = 4;
    samples(const nb::codec_ops& codec, bool big_endian, std::size_t n)
        : c(codec), be(big_endian), buf(1 + (n + k_guard) * codec.bytes_per_sample) {
        // The guards are at full scale (or beyond it, for floats), so that
        // a kernel that reads past the data gives another peak.
        for (std::size_t i = n; i < n + k_guard; ++i) {
            if (c.unit_bits == 0)
                put_double(i, i % 2 ? -1e6 : 1e6);
            else
                put_int(i, i % 2 ? INT32_MIN : INT32_MAX);
        }
    }
    uint8_t* at(std::size_t i) { return buf.data() + 1 + i * c.bytes_per_sample; }
    void put_int(std::size_t i, int32_t v) { c.from_int(&v, 1, be, at(i)); }
    // Integer codecs take a value normalised to +-1; float codecs store it.
    void put_double(std::size_t i, double v) { c.from_double(&v, 1, be, at(i)); }
};

}  // namespace

// Every vector unit the processor has, the widest first.
std::vector<nb::peak_vectors::unit> units() {
    using nb::peak_vectors::unit;
    std::vector<unit> out;
    for (unit u : {unit::avx512, unit::avx2, unit::none})
        if (static_cast<int>(u) <= static_cast<int>(nb::peak_vectors::active())) out.push_back(u);
    return out;
}

// Runs body once for each vector unit, with the kernels kept to it.
template <class Body>
void for_each_unit(Body body) {
    for (nb::peak_vectors::unit u : units()) {
        SCOPED_TRACE(testing::Message() << "vector unit " << static_cast<int>(u));
        const nb::peak_vectors::unit old = nb::peak_vectors::limit(u);
        body();
        nb::peak_vectors::limit(old);
    }
}

// 0 to 100, and one either side of every multiple of 64 up to 1088: the
// widest kernels take 32 to 256 samples a round.
std::vector<std::size_t> lengths() {
    std::vector<std::size_t> out;
    for (std::size_t n = 0; n <= 100; ++n) out.push_back(n);
    for (std::size_t n = 127; n <= 1089; n += 64)
        for (std::size_t k : {n, n + 1, n + 2}) out.push_back(k);
    return out;
}

TEST(PeakKernels, MatchTheReferenceForEveryCodecOrderAndLength) {
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for_each_unit([&] {
        for (uint16_t id : k_codecs) {
            const nb::codec_ops& c = *nb::find_codec(id);
            for (bool be : {false, true}) {
                for (std::size_t n : lengths()) {
                    for (int where = 0; where < 4; ++where) {  // extreme first, last, nowhere, in random bytes
                        SCOPED_TRACE(testing::Message() << "codec 0x" << std::hex << id << std::dec
                                                        << (be ? " BE" : " LE") << " n " << n << " case " << where);
                        samples s(c, be, n);
                        for (std::size_t i = 0; i < n; ++i) {
                            if (where == 3) {
                                for (std::size_t b = 0; b < c.bytes_per_sample; ++b)
                                    s.at(i)[b] = static_cast<uint8_t>(next() >> 24);
                            } else {
                                s.put_double(i, (static_cast<int>(next() >> 24) - 128) / 2000.0);
                            }
                        }
                        if (n > 0 && where < 2) {
                            const std::size_t i = where == 0 ? 0 : n - 1;
                            if (c.unit_bits == 0) {
                                s.put_double(i, -3.5e3);
                            } else {
                                s.put_int(i, (next() & 1) ? INT32_MIN : INT32_MAX);
                            }
                        }
                        const uint8_t* raw = s.at(0);
                        ASSERT_EQ(c.peak(raw, n, be), reference_peak(c, raw, n, be));
                    }
                }
            }
        }
    });
}

// For each sign of each G.711 law, every code as the loudest one: the
// kernels take the two halves of the code space apart.
TEST(PeakKernels, EveryG711CodeIsTheLoudestOfABlock) {
    for_each_unit([&] {
        for (uint16_t id : {uint16_t{0x0010}, uint16_t{0x0011}}) {
            const nb::codec_ops& c = *nb::find_codec(id);
            std::vector<double> units(256);
            for (int code = 0; code < 256; ++code) {
                const auto b = static_cast<uint8_t>(code);
                c.to_double(&b, 1, false, 1.0, &units[code]);
            }
            for (int loud = 0; loud < 256; ++loud) {
                // 600 codes no louder than it, of either sign, then it
                // (at its place in the last round or after it).
                std::vector<uint8_t> raw;
                for (int code = 0; raw.size() < 600; code = (code + 97) % 256)
                    if (std::fabs(units[code]) <= std::fabs(units[loud])) raw.push_back(static_cast<uint8_t>(code));
                for (std::size_t at : {std::size_t{0}, std::size_t{300}, std::size_t{599}}) {
                    SCOPED_TRACE(testing::Message() << "codec 0x" << std::hex << id << " code 0x" << loud << std::dec
                                                    << " at " << at);
                    std::vector<uint8_t> r = raw;
                    r[at] = static_cast<uint8_t>(loud);
                    ASSERT_EQ(c.peak(r.data(), r.size(), false), std::fabs(units[loud]));
                }
            }
        }
    });
}

TEST(PeakKernels, FloatPeaksLeaveNaNsOutAndKeepInfinity) {
    for_each_unit([&] {
        for (uint16_t id : {uint16_t{0x0006}, uint16_t{0x0007}}) {
            const nb::codec_ops& c = *nb::find_codec(id);
            for (bool be : {false, true}) {
                for (std::size_t n : {1u, 7u, 8u, 9u, 33u, 64u, 65u, 255u, 256u, 257u}) {
                    SCOPED_TRACE(testing::Message() << id << (be ? " BE " : " LE ") << n);
                    samples s(c, be, n);
                    for (std::size_t i = 0; i < n; ++i) s.put_double(i, i % 2 ? std::nan("") : 0.25);
                    if (n > 1) s.put_double(n - 2, -0.75);
                    EXPECT_EQ(c.peak(s.at(0), n, be), n > 2 ? 0.75 : 0.25);
                    s.put_double(n - 1, -std::numeric_limits<double>::infinity());
                    EXPECT_EQ(c.peak(s.at(0), n, be), std::numeric_limits<double>::infinity());
                }
            }
        }
    });
}

// The block conversions (vectorised for some widths) give what converting
// one sample at a time gives, and write nothing past the last sample.
TEST(ConversionKernels, BlocksMatchOneSampleAtATime) {
    uint32_t x = 777;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (uint16_t id : k_codecs) {
        const nb::codec_ops& c = *nb::find_codec(id);
        const std::size_t width = c.bytes_per_sample;
        for (bool be : {false, true}) {
            for (std::size_t n = 0; n <= 100; ++n) {
                SCOPED_TRACE(testing::Message() << "codec 0x" << std::hex << id << std::dec << (be ? " BE" : " LE")
                                                << " n " << n);
                // One byte of lead for unaligned data, and guard bytes after it.
                std::vector<uint8_t> raw(1 + n * width + 16);
                for (auto& b : raw) b = static_cast<uint8_t>(next() >> 24);
                std::vector<int32_t> block(n + 8, 0x5A5A5A5A), single(n + 8, 0x5A5A5A5A);
                c.to_int(raw.data() + 1, n, be, block.data());
                for (std::size_t i = 0; i < n; ++i) c.to_int(raw.data() + 1 + i * width, 1, be, &single[i]);
                EXPECT_EQ(block, single);

                std::vector<int32_t> in(n);
                for (auto& v : in) v = static_cast<int32_t>(next());
                if (n > 0) in[0] = INT32_MIN;
                if (n > 1) in[n - 1] = INT32_MAX;
                std::vector<uint8_t> out_block(1 + n * width + 16, 0xA5), out_single(out_block);
                c.from_int(in.data(), n, be, out_block.data() + 1);
                for (std::size_t i = 0; i < n; ++i) c.from_int(&in[i], 1, be, out_single.data() + 1 + i * width);
                EXPECT_EQ(out_block, out_single);
            }
        }
    }
}
