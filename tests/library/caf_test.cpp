// Reading Apple Core Audio Format files.
#include <gtest/gtest.h>

#include "adpcm_reference.hpp"
#include "containers.hpp"
#include "cases.hpp"

using namespace fixture;

namespace {

// Takes raw bit patterns, `width` bytes each, so a negative sample is given as its two's
// complement (0x8000 for -32768) and a float as its bits.
bytes samples(int width, std::initializer_list<uint64_t> values, bool little = false) {
    builder b(!little);
    for (uint64_t v : values) little ? b.raw_le(v, width) : b.raw_be(v, width);
    return b.b;
}

// Uncompressed audio has one frame in a packet, so the bytes per packet are width * channels: 4
// for 16-bit stereo. In `flags`, 1 marks floating point and 2 little-endian, and 3 is both; `data`
// must be in the matching byte order. The extra chunks go between 'desc' and 'data'.
bytes lpcm(uint32_t flags, uint32_t width, uint32_t channels, const bytes& data, std::vector<bytes> extra = {}) {
    std::vector<bytes> chunks{caf_chunk("desc", caf_desc(44100, "lpcm", flags, width * channels, 1, channels, 8 * width))};
    for (auto& c : extra) chunks.push_back(c);
    chunks.push_back(caf_chunk("data", caf_data(data)));
    return caf_file(chunks);
}

}  // namespace

TEST(CafRead, EveryFormat) {
    const float fv = 0.5f;
    uint32_t fb;
    // Copies the bits, since a cast to an integer would turn 0.5 into 0.
    std::memcpy(&fb, &fv, 4);
    const double dv = -0.25;
    uint64_t dbits;
    std::memcpy(&dbits, &dv, 8);
    struct caf_case {
        const char* name;
        bytes file;
        int32_t format;
        int64_t frames;
        int32_t first;
        double peak;
    };
    // `first` is the first sample scaled to 32 bits: 0.5 gives 0x40000000 and -0.25 gives
    // -0x20000000. The peak keeps the units of the file, and covers all channels: in the first
    // case it comes from the right one, 0x8000. A data size of -1 means that the chunk runs to the
    // end of the file.
    const std::vector<caf_case> cases = {
        {"16-bit big-endian", lpcm(0, 2, 2, samples(2, {0x4000, 0x8000})), 0x180002, 1, 0x40000000, 32768},
        {"16-bit little-endian", lpcm(2, 2, 1, samples(2, {0x1234}, true)), 0x10180002, 1, 0x12340000, 0x1234},
        {"8-bit signed", lpcm(0, 1, 1, samples(1, {0x80, 0x10})), 0x180001, 2, INT32_MIN, 128},
        {"24-bit", lpcm(0, 3, 1, samples(3, {0x400000})), 0x180003, 1, 0x40000000, 0x400000},
        {"32-bit little-endian", lpcm(2, 4, 1, samples(4, {0x40000000}, true)), 0x10180004, 1, 0x40000000, 1073741824.0},
        {"float", lpcm(1, 4, 1, samples(4, {fb})), 0x180006, 1, 0x40000000, 0.5},
        {"double little-endian", lpcm(3, 8, 1, samples(8, {dbits}, true)), 0x10180007, 1, -0x20000000, 0.25},
        {"u-law", caf_file({caf_chunk("desc", caf_desc(8000, "ulaw", 0, 1, 1, 1, 8)), caf_chunk("data", caf_data(bytes{0xFF, 0x80}))}),
         0x180010, 2, 0, 32124},
        {"A-law", caf_file({caf_chunk("desc", caf_desc(8000, "alaw", 0, 1, 1, 1, 8)), caf_chunk("data", caf_data(bytes{0xD5}))}),
         0x180011, 1, 8 << 16, 8},
        {"data to the end of the file",
         caf_file({caf_chunk("desc", caf_desc(8000, "lpcm", 0, 2, 1, 1, 16)), caf_chunk("data", caf_data(samples(2, {5, 6, 7})), -1)}),
         0x180002, 3, 5 << 16, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file, ".caf");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.frames, c.frames);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        // One frame is read, which needs room for a sample of every channel. The read comes after
        // `peak()`, so measuring the peak must not move the read position.
        std::vector<int32_t> s(f.info.channels);
        ASSERT_EQ(nb_readf_int(f.h, s.data(), 1), 1);
        EXPECT_EQ(s[0], c.first);
    }
}

TEST(CafRead, InfoChanAndPakt) {
    builder info(true);
    // The count is of key and value pairs, 3 for the six strings below, each written with its NUL.
    info.u32(3);
    for (const char* s : {"title", "Song", "artist", "Band", "tempo", "120"}) info.b.insert(info.b.end(), s, s + std::strlen(s) + 1);
    builder chan(true);
    // The low half of the layout tag is its number of channels, 2; the test expects it to become
    // left and right.
    chan.u32(101u << 16 | 2).u32(0).u32(0);
    builder pakt(true);
    // The table declares 3 valid frames while the data holds 8 samples / 2 channels = 4, so the
    // last frame must be left out.
    pakt.u64(0).u64(3).u32(0).u32(0);
    temp_file t(lpcm(0, 2, 2, samples(2, {1, 2, 3, 4, 5, 6, 7, 8}),
                     {caf_chunk("info", info.b), caf_chunk("chan", chan.b), caf_chunk("free", bytes(7, 0)), caf_chunk("pakt", pakt.b)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.text(NB_STR_TITLE), "Song");
    EXPECT_EQ(f.text(NB_STR_ARTIST), "Band");
    EXPECT_EQ(f.channel_map(), (std::vector<int32_t>{NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT}));
    EXPECT_EQ(f.info.frames, 3);  // the packet table's valid frames
    const std::string log = f.log();
    EXPECT_TRUE(contains(log, "'desc' at offset 8, 32 bytes")) << log;
    EXPECT_TRUE(contains(log, "    tempo: 120")) << log;
    EXPECT_TRUE(contains(log, "Valid frames    : 3")) << log;
    EXPECT_TRUE(contains(log, "free space")) << log;
}

TEST(CafRead, Ima4WithPacketTable) {
    // One coder state for each channel, kept outside the loop because the prediction carries on
    // from one packet to the next. `decoded` collects the reference output of all three packets.
    std::vector<ref_adpcm::ima> st(2);
    std::vector<int16_t> decoded;
    bytes data;
    for (int p = 0; p < 3; ++p) {
        bytes pk = ref_adpcm::ima4_packets(ref_adpcm::signal(64, 2, 64 * p), 2, st, decoded);
        data.insert(data.end(), pk.begin(), pk.end());
    }
    builder pakt(true);
    // Three packets of 64 frames make 192; less the 42 remainder frames, that leaves the 150
    // declared valid. The three bytes at the end are the packet sizes, 34 bytes for each of two
    // channels.
    pakt.u64(3).u64(150).u32(0).u32(42).u8(68).u8(68).u8(68);
    temp_file t(caf_file({caf_chunk("desc", caf_desc(22050, "ima4", 0, 68, 64, 2, 0)), caf_chunk("pakt", pakt.b),
                          caf_chunk("data", caf_data(data))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.format, 0x180012);
    EXPECT_EQ(f.info.frames, 150);
    const auto got = f.read_all();
    ASSERT_EQ(got.size(), 300u);
    // Compares the 150 valid frames of two channels, 300 samples, though the reference holds 384.
    // The factor 65536 moves a 16-bit value to the top of 32 bits.
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], decoded[i] * 65536) << i;
}

TEST(CafRead, BrokenFiles) {
    const bytes desc = caf_chunk("desc", caf_desc(8000, "lpcm", 0, 2, 1, 1, 16));
    const bytes data = caf_chunk("data", caf_data(bytes(8, 0)));
    // The last number is the frames expected, or -1 where opening must fail. Too large a size is
    // tolerated only for 'data', where the 8 bytes present still give 4 frames; on a chunk before
    // it, the audio cannot be reached. INT64_MAX also tests that adding the size to an offset does
    // not overflow.
    const std::vector<open_case> cases = {
        {"no desc", caf_file({data}), "no 'desc' chunk", -1},
        {"no data", caf_file({desc}), "no 'data' chunk", -1},
        {"short desc", caf_file({caf_chunk("desc", bytes(20, 0)), data}), "fewer than its 32", -1},
        {"zero channels", caf_file({caf_chunk("desc", caf_desc(8000, "lpcm", 0, 2, 1, 0, 16)), data}), "0 channels", -1},
        {"zero rate", caf_file({caf_chunk("desc", caf_desc(0, "lpcm", 0, 2, 1, 1, 16)), data}), "not usable", -1},
        {"NaN rate", caf_file({caf_chunk("desc", caf_desc(NAN, "lpcm", 0, 2, 1, 1, 16)), data}), "not usable", -1},
        {"zero bytes per packet", caf_file({caf_chunk("desc", caf_desc(8000, "lpcm", 0, 0, 1, 1, 16)), data}), "not usable", -1},
        {"AAC", caf_file({caf_chunk("desc", caf_desc(8000, "aac ", 0, 0, 1024, 2, 0)), data}), "'aac ' is not one", -1},
        {"negative chunk size", caf_file({desc, caf_chunk("free", {}, -5), data}), "gives the size -5", -1},
        {"data claims too much", caf_file({desc, caf_chunk("data", caf_data(bytes(8, 0)), 1ll << 40)}), "claims 1099511627776", 4},
        {"huge chunk before data", caf_file({desc, caf_chunk("free", bytes(4, 0), INT64_MAX), data}), "claims 9223372036854775807", -1},
    };
    expect_outcomes(cases);
}
