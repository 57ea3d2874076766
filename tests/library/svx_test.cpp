// Reading IFF 8SVX and 16SV files: mono and stereo bodies, Fibonacci-delta
// coding, the text chunks, and broken files.
#include <gtest/gtest.h>

#include "cases.hpp"

using namespace fixture;

namespace {

// Defaults describe a mono, uncompressed, one-octave voice at 8363 Hz. The volume is fixed point
// with 0x10000 as 1.0, so 0x8000 is logged as 0.5000.
struct vhdr_fields {
    uint32_t one_shot = 0, repeat = 0, per_cycle = 0;
    uint16_t rate = 8363;
    uint8_t octaves = 1, compression = 0;
    uint32_t volume = 0x10000;
};

// The order of the writes is the layout of the chunk: three 32-bit counts, a 16-bit rate, two
// bytes and the 32-bit volume, 20 bytes in all. A changed field order or width here would break
// every file built below.
bytes vhdr(const vhdr_fields& v) {
    builder b(true);
    b.u32(v.one_shot).u32(v.repeat).u32(v.per_cycle).u16(v.rate).u8(v.octaves).u8(v.compression).u32(v.volume);
    return chunk("VHDR", b.b, true);
}

bytes chan(uint32_t v) {
    builder b(true);
    b.u32(v);
    return chunk("CHAN", b.b, true);
}

// With size_override the chunk header claims a length other than that of the bytes given, which is
// how a body running past the end of the file is made. -1 keeps the true length.
bytes body(const bytes& d, int64_t size_override = -1) { return chunk("BODY", d, true, size_override); }

bytes text_chunk(const char* id, const std::string& s) { return chunk(id, bytes(s.begin(), s.end()), true); }

// Joins the chunks in the order given. The FORM size counts the four bytes of the type as well as
// the chunks, hence the + 4, but not the "FORM" id or the size field itself.
bytes form(const char* type, std::initializer_list<bytes> chunks, int64_t size_override = -1) {
    bytes inner;
    for (const auto& c : chunks) inner.insert(inner.end(), c.begin(), c.end());
    builder b(true);
    b.id("FORM").u32(static_cast<uint32_t>(size_override >= 0 ? size_override : static_cast<int64_t>(inner.size() + 4)));
    b.id(type).data(inner);
    return b.b;
}

// n counts samples of one channel: a stereo body of six bytes goes with frames(3). The repeat part
// stays 0, so one_shot alone is the declared length.
vhdr_fields frames(uint32_t n, uint8_t compression = 0) {
    vhdr_fields v;
    v.one_shot = n;
    v.compression = compression;
    return v;
}

// The cast keeps the low 16 bits, so negative values come out in two's complement: -2 is stored as
// FF FE.
bytes be16(std::initializer_list<int32_t> v) {
    builder b(true);
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

// 8-bit samples are expected at the top of the 32-bit value, so 127 becomes 0x7F000000.
std::vector<int32_t> s8(std::initializer_list<int32_t> v) { return shifted(v, 24); }

// The samples are interleaved 32-bit values, while the peak is on the scale of the coding: plain
// 8-bit data peaks at up to 128, Fibonacci data in 16-bit units, such as 22 * 256.
struct svx_case {
    const char* name;
    bytes file;
    int32_t format;
    int channels;
    double peak;
    std::vector<int32_t> samples;
};

}  // namespace

TEST(SvxRead, EveryLayoutAndCoding) {
    // Fibonacci delta: start 10; 0x9A gives +1 +2, 0x70 -1 -34, 0xF8 +21 +0.
    const bytes coded{0x00, 10, 0x9A, 0x70, 0xF8};
    // A coded body starts with a pad byte and the start value, which is not itself a sample; each
    // later byte gives two, high nibble first. From 10 the deltas lead to 11, 13, 12, -22, -1, -1.
    // Stereo bodies hold the whole left half before the right, and when coded each half has its
    // own two leading bytes: the left goes 1, 2, 4 and the right -1, -2, -36.
    const std::vector<svx_case> cases = {
        {"8SVX mono", form("8SVX", {vhdr(frames(3)), body({0x7F, 0x80, 0x01})}), 0x060001, 1, 128, s8({127, -128, 1})},
        {"8SVX stereo halves", form("8SVX", {vhdr(frames(3)), chan(6), body({1, 2, 3, 0xFF, 0xFE, 0xFD})}), 0x060001, 2, 3,
         s8({1, -1, 2, -2, 3, -3})},
        {"16SV mono", form("16SV", {vhdr(frames(2)), body(be16({0x1234, -2}))}), 0x060002, 1, 0x1234, shifted({0x1234, -2}, 16)},
        {"16SV stereo halves", form("16SV", {vhdr(frames(2)), chan(6), body(be16({100, 200, -100, -200}))}), 0x060002, 2, 200,
         shifted({100, -100, 200, -200}, 16)},
        {"8SVX Fibonacci delta", form("8SVX", {vhdr(frames(6, 1)), body(coded)}), 0x060050, 1, 22 * 256,
         s8({11, 13, 12, -22, -1, -1})},
        // The value wraps at 8 bits: 120 + 21 is -115.
        {"8SVX Fibonacci delta wraps", form("8SVX", {vhdr(frames(2, 1)), body({0, 120, 0xF8})}), 0x060050, 1, 115 * 256,
         s8({-115, -115})},
        {"8SVX Fibonacci delta stereo", form("8SVX", {vhdr(frames(2, 1)), chan(6), body({0, 1, 0x9A, 0, 0xFF, 0x70})}), 0x060050,
         2, 36 * 256, s8({2, -2, 4, -36})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file, ".8svx");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, 8363);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.frames, static_cast<int64_t>(c.samples.size()) / c.channels);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        // Taken after the peak on purpose: the scan must leave the read position at frame 0, or
        // samples would be missing here.
        EXPECT_EQ(f.read_all(7), c.samples);
        // The seek counts frames, so one whole frame, c.channels values, is dropped from the
        // expectation. In the Fibonacci cases frame 1 comes out right only if the delta before it
        // has been added.
        ASSERT_EQ(nb_seek(f.h, 1), 1);
        EXPECT_EQ(f.read_all(7), std::vector<int32_t>(c.samples.begin() + c.channels, c.samples.end()));
    }
}

TEST(SvxRead, LongFibonacciBodyReadsAcrossBuffers) {
    // 0x98 codes +1 then 0, so sample k is the start + k / 2 + 1, wrapped.
    const int coded = 10000;
    bytes d{0, 0};
    // Two leading zero bytes and 10000 code bytes of two samples each give 20000 frames.
    d.insert(d.end(), coded, 0x98);
    temp_file t(form("8SVX", {vhdr(frames(2 * coded, 1)), body(d)}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    ASSERT_EQ(f.info.frames, 2 * coded);
    const std::vector<int32_t> all = f.read_all(7);
    ASSERT_EQ(all.size(), static_cast<std::size_t>(2 * coded));
    // Looks at both ends and around sample 8192. Sample 8191 is 4096 wrapped to 0, samples 8192
    // and 8193 are 4097 wrapped to 1, and the last is 10000 wrapped to 16.
    for (int k : {0, 1, 2, 8191, 8192, 8193, 19999})
        EXPECT_EQ(all[k], static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(k / 2 + 1)) << 24)) << k;
    // The rising value wraps through -128, the largest magnitude 8 bits can hold.
    EXPECT_DOUBLE_EQ(f.peak(), 128 * 256);
    ASSERT_EQ(nb_seek(f.h, 9001), 9001);
    int32_t one = 0;
    ASSERT_EQ(nb_readf_int(f.h, &one, 1), 1);
    // 9001 / 2 + 1 is 4501, which wraps to 149, or -107 as a signed byte. A decoder that restarted
    // from the start value at the seek would give 1.
    EXPECT_EQ(one, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(9001 / 2 + 1)) << 24));
}

TEST(SvxRead, TextChunksChannelMapAndLog) {
    vhdr_fields v = frames(2);
    v.repeat = 0;
    v.per_cycle = 32;
    v.volume = 0x8000;
    // VHDR comes first, so it lies at offset 12, after the FORM id, size and type. The two ANNO
    // chunks must be joined with a line break.
    temp_file t(form("8SVX", {vhdr(v), text_chunk("NAME", "Bell"), text_chunk("(c) ", "1989 Someone"),
                              text_chunk("AUTH", "A. Miga"), text_chunk("ANNO", "first"), text_chunk("ANNO", "second"),
                              chunk("ATAK", bytes(6, 0), true), chan(4), body({5, 6})}));
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.text(NB_STR_TITLE), "Bell");
    EXPECT_EQ(f.text(NB_STR_COPYRIGHT), "1989 Someone");
    EXPECT_EQ(f.text(NB_STR_ARTIST), "A. Miga");
    EXPECT_EQ(f.text(NB_STR_COMMENT), "first\nsecond");
    int32_t map[2] = {};
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CHANNEL_MAP, map, sizeof map), 1);
    EXPECT_EQ(map[0], NB_CHANNEL_MAP_RIGHT);
    const std::string log = f.log();
    for (const char* s : {"IFF FORM 8SVX (8-bit samples)", "'VHDR' at offset 12, 20 bytes", "One-shot samples: 2",
                          "Repeat samples  : 0", "Samples a cycle : 32", "Sample rate     : 8363", "Octaves         : 1",
                          "Compression     : 0 (none)", "Volume          : 0.5000 (0x00008000)", "Text            : 'Bell'",
                          "Envelope        : 6 bytes", "Channels        : 4 (right)", "'BODY' at offset"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    // Repeated ANNO chunks and an envelope are ordinary content, whereas a second NAME does draw a
    // warning.
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST(SvxRead, BrokenFilesFailClearly) {
    vhdr_fields zero_rate = frames(1);
    zero_rate.rate = 0;
    // Each file has a single fault, so the message can be tied to it. Compression 0 and 1 are the
    // known codings, which makes 2 the first unknown one, and Fibonacci coding is accepted for
    // 8SVX only.
    expect_refused({
        {"no VHDR", form("8SVX", {body({1})}), "no 'VHDR'"},
        {"no BODY", form("8SVX", {vhdr(frames(1))}), "no 'BODY'"},
        {"short VHDR", form("8SVX", {chunk("VHDR", bytes(12, 0), true), body({1})}), "fewer than the 20"},
        {"zero rate", form("8SVX", {vhdr(zero_rate), body({1})}), "sample rate of 0"},
        {"unknown compression", form("8SVX", {vhdr(frames(1, 2)), body({1})}), "compression 2"},
        {"16SV Fibonacci", form("16SV", {vhdr(frames(1, 1)), body({1, 2})}), "16SV file with Fibonacci"},
    });
}

TEST(SvxRead, ToleratedFaultsAreWarnings) {
    vhdr_fields octaves = frames(2);
    octaves.octaves = 2;
    // The last number is the frames still read, and it follows the bytes present rather than VHDR.
    // A stereo body claiming 8 bytes is split at 4, so with 6 present the right half has two
    // samples and two frames remain. Two octaves of a 2-sample voice take 2 + 4 bytes, read as 6
    // frames. A Fibonacci body of one byte lacks its start value and gives none.
    expect_warned({
        {"BODY past the end", form("8SVX", {vhdr(frames(4)), body({1, 2, 3, 4}, 400)}), "claims 400 bytes, the file has 4", 4},
        {"FORM size too big", form("8SVX", {vhdr(frames(2)), body({1, 2})}, 9999), "FORM size says", 2},
        {"stereo BODY cut short", form("8SVX", {vhdr(frames(4)), chan(6), body({1, 2, 3, 4, 5, 6}, 8)}), "right half", 2},
        {"odd stereo BODY", form("8SVX", {vhdr(frames(2)), chan(6), body({1, 2, 3, 4, 5})}), "odd size", 2},
        {"VHDR count wrong", form("8SVX", {vhdr(frames(99)), body({1, 2})}), "gives 99 samples", 2},
        {"unknown CHAN", form("8SVX", {vhdr(frames(2)), chan(3), body({1, 2})}), "not 2, 4 or 6", 2},
        {"short CHAN", form("8SVX", {vhdr(frames(2)), chunk("CHAN", {0, 6}, true), body({1, 2})}), "too short", 2},
        {"octaves", form("8SVX", {vhdr(octaves), body({1, 2, 3, 4, 5, 6})}), "2 octaves", 6},
        {"half a 16-bit sample", form("16SV", {vhdr(frames(1)), body({1, 2, 3})}), "half a 16-bit sample", 1},
        {"second NAME", form("8SVX", {vhdr(frames(1)), text_chunk("NAME", "a"), text_chunk("NAME", "b"), body({1})}),
         "first one is kept", 1},
        {"second VHDR", form("8SVX", {vhdr(frames(1)), vhdr(frames(1)), body({1})}), "second 'VHDR'", 1},
        {"Fibonacci BODY of one byte", form("8SVX", {vhdr(frames(5, 1)), body({7})}), "gives 5 samples", 0},
    });
}

TEST(SvxRead, TruncatedAtEveryByte) {
    // Cuts inside the stereo bodies leave the right half short or absent. In the coded one each
    // half is 5 bytes, two leading and three of codes, hence 6 frames.
    truncation_sweep(form("8SVX", {vhdr(frames(3)), text_chunk("NAME", "x"), chan(6), body({1, 2, 3, 4, 5, 6})}), 3);
    truncation_sweep(form("8SVX", {vhdr(frames(6, 1)), chan(6), body({0, 1, 0x9A, 0x70, 0xF8, 0, 2, 0x11, 0x22, 0x33})}),
                            6);
    truncation_sweep(form("16SV", {vhdr(frames(2)), body(be16({1, 2}))}), 2);
}
