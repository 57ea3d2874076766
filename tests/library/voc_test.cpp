// Reading Creative Voice files: every sound block type and coding, samples
// spread over several blocks, the other blocks, and broken chains.
#include <gtest/gtest.h>

#include "cases.hpp"

using namespace fixture;

namespace {

// The 26-byte header; check -1 computes the right check word.
bytes voc_header(uint16_t version = 0x0114, int check = -1, uint16_t first = 26) {
    // 20 bytes of signature and three 16-bit words make 26. A different first makes the header
    // point to blocks that start elsewhere, and check overrides the check word.
    builder b;
    b.data(bytes{'C', 'r', 'e', 'a', 't', 'i', 'v', 'e', ' ', 'V', 'o', 'i', 'c', 'e', ' ', 'F', 'i', 'l', 'e', 0x1A});
    // For version 0x0114 the inverted word plus 0x1234 is 0x111F once cut to 16 bits, the value
    // looked for in the log further down.
    b.u16(first).u16(version).u16(static_cast<uint16_t>(check >= 0 ? check : (~version + 0x1234)));
    return b.b;
}

// One block: type, 24-bit size (or size_override), body.
bytes block(uint8_t type, const bytes& body, int64_t size_override = -1) {
    // The size counts the body only, not the four bytes of type and size before it.
    builder b;
    b.u8(type).u24(static_cast<uint32_t>(size_override >= 0 ? size_override : static_cast<int64_t>(body.size()))).data(body);
    return b.b;
}

// The two parameter bytes belong to the block's size, so the samples are two bytes fewer than it
// says.
bytes sound1(uint8_t time_constant, uint8_t pack, const bytes& data) {
    bytes body{time_constant, pack};
    body.insert(body.end(), data.begin(), data.end());
    return block(1, body);
}

// Twelve bytes of parameters come before the samples, the last four of them zero.
bytes sound9(uint32_t rate, uint8_t bits, uint8_t channels, uint16_t codec, const bytes& data) {
    builder b;
    b.u32(rate).u8(bits).u8(channels).u16(codec).u32(0).data(data);
    return block(9, b.b);
}

// Describes the sound block after it rather than holding sound. Mode 1 means two channels, and the
// 16-bit time constant covers both, hence the factor 2 in the worked rate below.
bytes extended(uint16_t time_constant, uint8_t pack, uint8_t mode) {
    builder b;
    b.u16(time_constant).u8(pack).u8(mode);
    return block(8, b.b);
}

// The terminator is a lone zero byte with no size field. Blocks are joined as given, so their
// order is the order of the chain.
bytes voc(std::initializer_list<bytes> blocks, bool terminator = true, const bytes& header = voc_header()) {
    bytes out = header;
    for (const auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
    if (terminator) out.push_back(0);
    return out;
}

// n must not exceed the size of b.
bytes cut(const bytes& b, std::size_t n) { return bytes(b.begin(), b.begin() + static_cast<long>(n)); }

bytes le16(std::initializer_list<int32_t> v) {
    builder b;
    for (int32_t x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

// The peak is in the units of the coding: 8-bit values for unsigned 8-bit data, 16-bit values for
// PCM 16, A-law and u-law. The samples are interleaved and fill 32 bits from the top.
struct voc_case {
    const char* name;
    bytes file;
    int32_t format;
    int rate, channels;
    double peak;
    std::vector<int32_t> samples;
};

}  // namespace

// Unsigned 8-bit samples are centred on 0x80, so 0x80 reads as 0, 0xC0 as 64 << 24 and 0x00 as
// INT32_MIN. In the last case the rate and the channels come from block 8, and the zero time
// constant in block 1 must be ignored.
TEST(VocRead, EveryCodingAndBlockForm) {
    // Time constant 131 is 8000 Hz: 256 - 1000000 / 8000.
    const std::vector<voc_case> cases = {
        {"block 1, 8-bit", voc({sound1(131, 0, {0x80, 0xC0, 0x00})}, true, voc_header(0x010A)), 0x080005, 8000, 1, 128,
         {0, 0x40000000, INT32_MIN}},
        {"block 9, 16-bit stereo", voc({sound9(44100, 16, 2, 4, le16({1000, -1000, 32767, -32768}))}), 0x080002, 44100, 2,
         32768, shifted({1000, -1000, 32767, -32768}, 16)},
        {"block 9, A-law", voc({sound9(8000, 8, 1, 6, {0xD5, 0x2A})}), 0x080011, 8000, 1, 32256, {8 << 16, -32256 * 65536}},
        {"block 9, u-law", voc({sound9(8000, 8, 1, 7, {0xFF, 0x00})}), 0x080010, 8000, 1, 32124, {0, -32124 * 65536}},
        // Block 8 for stereo 22050 Hz: 65536 - 256000000 / (2 * 22050) = 59731.
        {"block 8 then block 1, stereo", voc({extended(59731, 0, 1), sound1(0, 0, {0x81, 0x7F, 0x90, 0x70})}), 0x080005, 22050,
         2, 16, {1 << 24, -(1 << 24), 16 << 24, -(16 << 24)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file, ".voc");
        opened f(t);
        ASSERT_NE(f.h, nullptr) << failed_open_log();
        EXPECT_EQ(f.info.format, c.format);
        EXPECT_EQ(f.info.samplerate, c.rate);
        EXPECT_EQ(f.info.channels, c.channels);
        EXPECT_EQ(f.info.frames, static_cast<int64_t>(c.samples.size()) / c.channels);
        EXPECT_EQ(f.info.sections, 1);
        EXPECT_EQ(f.info.seekable, 1);
        EXPECT_DOUBLE_EQ(f.peak(), c.peak);
        EXPECT_EQ(f.read_all(7), c.samples);
    }
}

TEST(VocRead, SamplesAcrossBlocksReadAsOneStream) {
    // 16-bit stereo over a sound block, a continuation, a second sound
    // block, with silence, markers, text and a repeat between them.
    std::vector<int32_t> want;
    // a takes frames 0 to 2, b frames 3 to 7 and c frames 8 and 9; b goes into the continuation
    // block.
    bytes a, b, c;
    for (int i = 0; i < 10; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            // Runs from -900 to 1000 in steps of 100, so each sample is distinct and a lost or
            // swapped one shows. The last value is the peak.
            const int v = (i * 2 + ch) * 100 - 900;
            // Multiplied rather than shifted because v may be negative.
            want.push_back(v * 65536);
            bytes& dst = i < 3 ? a : i < 8 ? b : c;
            dst.push_back(static_cast<uint8_t>(v));
            dst.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    // The silence block stores its length less one, 0x63 for 100 samples. Neither the silence nor
    // the repeats add frames: the total stays at 10.
    const bytes file = voc({block(5, {'h', 'i', 0}), block(6, le16({3})), sound9(16000, 16, 2, 4, a), block(3, {0x63, 0, 131}),
                            block(2, b), block(4, le16({7})), block(7, {}), sound9(16000, 16, 2, 4, c),
                            block(5, {'t', 'h', 'e', 'r', 'e', 0})});
    temp_file t(file);
    opened f(t);
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 10);
    EXPECT_EQ(f.read_all(7), want);
    EXPECT_DOUBLE_EQ(f.peak(), 1000);
    EXPECT_EQ(f.text(NB_STR_COMMENT), "hi\nthere");

    // Seeks land inside any block, and reads go on into the next.
    for (int64_t at : {0, 2, 3, 7, 8, 9, 10}) {
        SCOPED_TRACE(at);
        ASSERT_EQ(nb_seek(f.h, at), at);
        std::vector<int32_t> rest = f.read_all(7);
        // The positions fall on both sides of the joins at frames 3 and 8. Two values are skipped
        // for each frame, and at 10, the end, nothing is left to read.
        EXPECT_EQ(rest, std::vector<int32_t>(want.begin() + 2 * at, want.end()));
    }
    // One past the end is refused, while the end itself is a valid position.
    EXPECT_EQ(nb_seek(f.h, 11), -1);

    const std::string log = f.log();
    // The first block lies at offset 26, straight after the header, and version 0x0114 is major 1,
    // minor 0x14, that is 1.20. The 3 blocks read from are the two sound blocks and the
    // continuation.
    for (const char* s : {"Creative Voice file", "Version         : 1.20", "Check word      : 0x111F",
                          "Block 5 (text) at offset 26, 3 bytes", "Text            : 'hi'", "Repeat          : 3 more times",
                          "Block 9 (sound data (new format))", "Sample rate     : 16000", "Coding          : 4 (16-bit signed PCM)",
                          "Silence         : 100 samples at 8000 Hz", "Block 2 (sound continuation)", "Marker          : 7",
                          "Block 7 (repeat end)", "Block 0 (terminator)", "read from 3 blocks"})
        EXPECT_NE(log.find(s), std::string::npos) << s << "\n" << log;
    EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
}

TEST(VocRead, BrokenFilesFailClearly) {
    // Sound blocks must agree in coding and channels, as the file is read as one stream of one
    // format. The bad first offsets are tried on both sides: 10 lies within the header and 5000
    // past a file that is 26 bytes long.
    expect_refused({
        {"coding changes", voc({sound9(8000, 8, 1, 0, {1, 2}), sound9(8000, 16, 1, 4, {1, 2})}), "change coding or channels"},
        {"channels change", voc({sound9(8000, 8, 1, 0, {1, 2}), sound9(8000, 8, 2, 0, {1, 2})}), "change coding or channels"},
        {"ADPCM", voc({sound1(131, 1, {1, 2})}), "Creative 4-bit ADPCM"},
        {"16-bit ADPCM", voc({sound9(8000, 4, 1, 0x200, {1, 2})}), "Creative 4-bit ADPCM (16-bit)"},
        {"unknown coding", voc({sound9(8000, 8, 1, 0x55, {1, 2})}), "unknown coding 85"},
        {"unknown block 1 coding", voc({sound1(131, 9, {1, 2})}), "unknown coding 9"},
        {"zero channels", voc({sound9(8000, 8, 0, 0, {1, 2})}), "0 channels"},
        {"zero rate", voc({sound9(0, 8, 1, 0, {1, 2})}), "sample rate of 0"},
        {"huge rate", voc({sound9(0xFFFFFFFF, 8, 1, 0, {1, 2})}), "out of range"},
        {"no sound", voc({block(5, {'x', 0})}), "no sound data"},
        {"first block in the header", voc({sound1(131, 0, {1})}, true, voc_header(0x0114, -1, 10)), "inside the 26-byte header"},
        {"first block past the end", voc({}, false, voc_header(0x0114, -1, 5000)), "the file has 26 bytes"},
        {"header cut", cut(voc_header(), 22), "26-byte VOC header"},
    });
}

TEST(VocRead, ToleratedFaultsAreWarnings) {
    // The last number is the frames that survive. The oversized block has 5 bytes, two of them
    // parameters, so 3 samples remain. The first block's rate holds for the whole file. A
    // continuation with no sound block before it is dropped, leaving 1 frame, and codec 4 is read
    // as 16-bit whatever the bits field says.
    expect_warned({
        {"bad check word", voc({sound1(131, 0, {1, 2})}, true, voc_header(0x0114, 0x1234)), "the check word is 0x1234", 2},
        {"odd version", voc({sound1(131, 0, {1, 2})}, true, voc_header(0x0200)), "is not 1.10 or 1.20", 2},
        {"no terminator", voc({sound1(131, 0, {1, 2})}, false), "no terminator", 2},
        {"block size past the end", voc({block(1, {131, 0, 1, 2, 3}, 100000)}, false), "claims 100000 bytes, the file has 5", 3},
        {"rate changes", voc({sound9(8000, 8, 1, 0, {1}), sound9(11025, 8, 1, 0, {2})}), "all are read at 8000 Hz", 2},
        {"half a frame", voc({sound9(8000, 16, 1, 4, {1, 2, 3})}), "not a whole frame", 1},
        {"continuation first", voc({block(2, {1, 2}), sound1(131, 0, {1})}), "before any sound block", 1},
        {"short silence", voc({block(3, {1}), sound1(131, 0, {1})}), "fewer than the 3", 1},
        {"unknown block", voc({block(42, {1, 2}), sound1(131, 0, {1})}), "block type 42", 1},
        {"extended block left over", voc({sound1(131, 0, {1}), extended(59731, 0, 1)}), "not followed by a sound block", 1},
        {"bits disagree", voc({sound9(8000, 12, 1, 4, {1, 2})}), "have 16 bits, not the 12", 1},
    });
}

TEST(VocRead, TruncatedAtEveryByte) {
    // All the sound is 8-bit stereo: 2 frames in block 1, 2 in block 9 and 1 in the continuation
    // make 5. The extended block comes right before its sound block, so cuts also fall between the
    // two.
    truncation_sweep(voc({block(5, {'a', 0}), extended(59731, 0, 1), sound1(0, 0, {1, 2, 3, 4}),
                                 sound9(22050, 8, 2, 0, {5, 6, 7, 8}), block(2, {9, 10})}),
                            5);
}

TEST(VocRead, ManyEmptyBlocksEndTheWalk) {
    // 60000 empty repeat-end blocks: the walk stops at its cap, quickly.
    bytes file = voc_header();
    const bytes s = sound1(131, 0, {1, 2});
    // The sound goes in ahead of the empty blocks, so its two frames are already found when the
    // walk gives up.
    file.insert(file.end(), s.begin(), s.end());
    for (int i = 0; i < 60000; ++i) {
        const bytes b = block(7, {});
        file.insert(file.end(), b.begin(), b.end());
    }
    temp_file t(file);
    opened f(t);
    // Reaching the cap is no reason to refuse the file: it opens with what was found up to there.
    ASSERT_NE(f.h, nullptr) << failed_open_log();
    EXPECT_EQ(f.info.frames, 2);
}
