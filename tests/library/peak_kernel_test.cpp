// The codecs' peak kernels (vectorised where the processor allows) against
// a plain reference built on the codecs' own sample conversion: every codec,
// both byte orders, lengths from 0 to a few vector steps, unaligned data,
// and the extreme sample first, last or among NaNs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "codecs/codec.hpp"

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
    std::vector<uint8_t> buf;  // one byte of lead, so that the data is unaligned
    samples(const nb::codec_ops& codec, bool big_endian, std::size_t n)
        : c(codec), be(big_endian), buf(1 + n * codec.bytes_per_sample) {}
    uint8_t* at(std::size_t i) { return buf.data() + 1 + i * c.bytes_per_sample; }
    void put_int(std::size_t i, int32_t v) { c.from_int(&v, 1, be, at(i)); }
    // Integer codecs take a value normalised to +-1; float codecs store it.
    void put_double(std::size_t i, double v) { c.from_double(&v, 1, be, at(i)); }
};

}  // namespace

TEST(PeakKernels, MatchTheReferenceForEveryCodecOrderAndLength) {
    uint32_t x = 12345;
    auto next = [&] { return x = x * 1664525u + 1013904223u; };
    for (uint16_t id : k_codecs) {
        const nb::codec_ops& c = *nb::find_codec(id);
        for (bool be : {false, true}) {
            for (std::size_t n = 0; n <= 100; ++n) {
                for (int where = 0; where < 4; ++where) {  // extreme first, last, nowhere, in random bytes
                    SCOPED_TRACE(testing::Message() << "codec 0x" << std::hex << id << std::dec << (be ? " BE" : " LE")
                                                    << " n " << n << " case " << where);
                    samples s(c, be, n);
                    for (std::size_t i = 0; i < n; ++i) {
                        if (where == 3) {
                            for (std::size_t b = 0; b < c.bytes_per_sample; ++b) s.at(i)[b] = static_cast<uint8_t>(next() >> 24);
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
                    EXPECT_EQ(c.peak(raw, n, be), reference_peak(c, raw, n, be));
                }
            }
        }
    }
}

TEST(PeakKernels, FloatPeaksLeaveNaNsOutAndKeepInfinity) {
    for (uint16_t id : {uint16_t{0x0006}, uint16_t{0x0007}}) {
        const nb::codec_ops& c = *nb::find_codec(id);
        for (bool be : {false, true}) {
            for (std::size_t n : {1u, 7u, 8u, 9u, 33u, 64u}) {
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
