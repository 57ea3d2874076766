// Every codec turns the samples it reads back into the same bytes: raw ->
// int32 -> raw and raw -> double -> raw, for every 8-bit code and for the
// edges of the wider formats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "codecs/codec.hpp"

namespace {

using bytes = std::vector<uint8_t>;

// Raw samples that cover a codec: all codes of 8-bit codecs, and for wider
// ones the extremes, the values next to zero and a sweep across the range.
bytes raw_samples(uint16_t codec, unsigned width) {
    bytes raw;
    auto put = [&](uint64_t v) {
        for (unsigned i = 0; i < width; ++i) raw.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    if (width == 1) {
        for (int c = 0; c < 256; ++c) put(static_cast<uint64_t>(c));
        return raw;
    }
    if (codec == 0x0006) {
        const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -0.25f, 1e-30f, -3.5f, 1e-45f, INFINITY, -INFINITY};
        for (float f : values) { uint32_t u; std::memcpy(&u, &f, 4); put(u); }
        return raw;
    }
    if (codec == 0x0007) {
        const double values[] = {0.0, -0.0, 1.0, -1.0, 0.1, -0.3, 1e-300, -7.0, 5e-324, INFINITY, -INFINITY};
        for (double d : values) { uint64_t u; std::memcpy(&u, &d, 8); put(u); }
        return raw;
    }
    const uint64_t span = uint64_t{1} << (8 * width);
    const uint64_t top = span / 2;  // the most negative value, as unsigned
    for (uint64_t v : {uint64_t{0}, uint64_t{1}, span - 1, top, top - 1, top + 1}) put(v);
    for (uint64_t v = 0; v < span; v += span / 4099 + 1) put(v);
    return raw;
}

struct codec_case {
    const char* name;
    uint16_t codec;
    bool through_int;  // float codecs are exact only through doubles
};

TEST(CodecRoundTrip, ReadThenWriteGivesTheSameBytes) {
    const codec_case cases[] = {
        {"signed 8-bit", 0x0001, true}, {"16-bit", 0x0002, true}, {"24-bit", 0x0003, true},
        {"32-bit", 0x0004, true},       {"unsigned 8-bit", 0x0005, true}, {"float", 0x0006, false},
        {"double", 0x0007, false},      {"u-law", 0x0010, true},   {"A-law", 0x0011, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const nb::codec_ops* ops = nb::find_codec(c.codec);
        ASSERT_NE(ops, nullptr);
        for (bool be : {false, true}) {
            SCOPED_TRACE(be ? "big-endian" : "little-endian");
            const bytes raw = raw_samples(c.codec, ops->bytes_per_sample);
            const std::size_t n = raw.size() / ops->bytes_per_sample;
            bytes back(raw.size(), 0xEE);
            if (c.through_int) {
                std::vector<int32_t> ints(n);
                ops->to_int(raw.data(), n, be, ints.data());
                ops->from_int(ints.data(), n, be, back.data());
                EXPECT_EQ(back, raw) << "through int32";
            }
            // The normalised doubles that nb_readf_double gives.
            const double scale = ops->unit_bits ? std::ldexp(1.0, 1 - ops->unit_bits) : 1.0;
            std::vector<double> doubles(n);
            ops->to_double(raw.data(), n, be, scale, doubles.data());
            std::fill(back.begin(), back.end(), 0xEE);
            ops->from_double(doubles.data(), n, be, back.data());
            EXPECT_EQ(back, raw) << "through double";
        }
    }
}

}  // namespace
