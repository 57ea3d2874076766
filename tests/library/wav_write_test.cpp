// Writing RIFF/WAVE files: the bytes of every codec, clipping, the choice
// of the extensible format, metadata chunks, and a new file replacing an
// old one only when it is complete.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "containers/riff_write.hpp"
#include "containers.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// Writes WAVE files through the library and checks the bytes on disk with a small chunk parser of
// its own, so that a mistake shared by the library's writer and reader cannot hide. Most tests go
// through write_wav, which opens a file, lets a callback supply samples and metadata, and closes
// it; the result is then split into chunks and compared, and often opened again for reading.
// Further tests cover what surrounds the bytes: refused formats, failed writes, links, and an old
// file that must survive until the new one is complete.
struct riff_chunk {
    std::string id;
    std::size_t offset;  // of the chunk header
    bytes body;
};

// The top byte is widened to unsigned before its shift, because 0x80 << 24 would not fit an int.
// The bytes 00 00 00 80 give 0x80000000.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The chunks of a RIFF/WAVE file, read here without the library; also
// checks the RIFF header and that the chunks fill the RIFF size exactly.
std::vector<riff_chunk> chunks_of(const bytes& f) {
    std::vector<riff_chunk> out;
    EXPECT_GE(f.size(), 12u);
    // EXPECT_GE lets the function go on, so this return keeps the fixed header ranges below inside
    // the buffer.
    if (f.size() < 12) return out;
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(f.begin() + 8, f.begin() + 12), "WAVE");
    EXPECT_EQ(le32(f.data() + 4), f.size() - 8) << "RIFF size";
    std::size_t at = 12;
    // Another chunk is tried only while a full 8-byte header fits; fewer bytes left over make the
    // final check fail.
    while (at + 8 <= f.size()) {
        const uint32_t size = le32(f.data() + at + 4);
        EXPECT_LE(size, f.size() - at - 8);
        // Stops before a size that points past the end is used to copy the body.
        if (size > f.size() - at - 8) break;
        out.push_back({std::string(f.begin() + at, f.begin() + at + 4), at,
                       bytes(f.begin() + at + 8, f.begin() + at + 8 + size)});
        // Chunks start at even offsets, so an odd body is followed by a pad byte that its size
        // does not count: 29 bytes advance by 8 + 29 + 1 = 38.
        at += 8 + size + (size & 1);
    }
    EXPECT_EQ(at, f.size()) << "chunks end where the file ends";
    return out;
}

// Returns the first chunk with that id, or null. The pointer leads into the caller's vector, so
// the vector must be a named variable that outlives it.
const riff_chunk* find(const std::vector<riff_chunk>& cs, const char* id) {
    for (const auto& c : cs)
        if (c.id == id) return &c;
    return nullptr;
}

// The data chunk's bytes of the file at path.
bytes data_of(const std::string& path) {
    const auto cs = chunks_of(read_file(path));
    const riff_chunk* d = find(cs, "data");
    if (d == nullptr) {
        ADD_FAILURE() << "no data chunk in " << path;
        return {};
    }
    return d->body;
}

// Joins the ids with commas so that one string comparison checks both which chunks exist and their
// order. Ids keep their trailing blank, as in "JUNK,fmt ,data".
std::string order_of(const std::vector<riff_chunk>& cs) {
    std::string s;
    for (const auto& c : cs) s += (s.empty() ? "" : ",") + c.id;
    return s;
}

// Writes a file through the library; fill writes the samples and sets the
// metadata. Returns nb_close's result.
int write_wav(const std::string& path, int format, int channels, int rate, const std::function<void(nb_handle)>& fill) {
    nb_info info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    // The callback is never given a null handle. The -1 makes callers that expect 0 fail too.
    if (h == nullptr) return -1;
    fill(h);
    return nb_close(h);
}

// Lays out each value in width bytes, lowest first: 0x4000 at width 2 becomes 00 40.
bytes le_bytes(std::initializer_list<uint64_t> values, int width) {
    builder b;
    for (uint64_t v : values) b.raw_le(v, width);
    return b.b;
}

// Left-justified samples covering the range: zero, half scale, both
// extremes, a negative quarter and a value in the low bits.
const std::vector<int32_t> k_ints = {0, 0x40000000, INT32_MIN, INT32_MAX, -0x20000000, 0x00012345};

// Dividing by 2^31 is exact in a double, so INT32_MIN becomes exactly -1.0 and INT32_MAX stays
// just below 1.0. That is why int and double writes can be held to the same expected bytes.
std::vector<double> as_doubles(const std::vector<int32_t>& v) {
    std::vector<double> d;
    for (int32_t x : v) d.push_back(x / 2147483648.0);
    return d;
}

// The format read back can differ from the one asked for, because WAVE has a single 8-bit PCM form
// and an explicit little-endian request is not kept in the file.
struct codec_case {
    const char* name;
    int format;       // asked for
    int read_format;  // as the file reads back
    bytes expected;   // the data chunk for k_ints, written either way
};

// Integer codecs keep the top bits of each sample: 0x00012345 is 0x0001 in 16 bits and 0x000123 in
// 24. Unsigned 8-bit adds 0x80 to the top byte, so half scale 0x40 becomes 0xC0 and the negative
// quarter 0xE0 becomes 0x60.
std::vector<codec_case> codec_cases() {
    builder f32, f64;
    for (double d : as_doubles(k_ints)) {
        // INT32_MAX / 2^31 has no float of its own and rounds to 1.0f here, and the library must
        // round it the same way.
        f32.f32(static_cast<float>(d));
        f64.f64(d);
    }
    return {
        {"unsigned 8-bit", 0x010005, 0x010005, bytes{0x80, 0xC0, 0x00, 0xFF, 0x60, 0x80}},
        // 8-bit WAVE PCM is unsigned: signed 8-bit is stored the same way.
        {"signed 8-bit", 0x010001, 0x010005, bytes{0x80, 0xC0, 0x00, 0xFF, 0x60, 0x80}},
        {"16-bit", 0x010002, 0x010002, le_bytes({0, 0x4000, 0x8000, 0x7FFF, 0xE000, 0x0001}, 2)},
        {"24-bit", 0x010003, 0x010003, le_bytes({0, 0x400000, 0x800000, 0x7FFFFF, 0xE00000, 0x000123}, 3)},
        {"32-bit", 0x010004, 0x010004,
         le_bytes({0, 0x40000000, 0x80000000, 0x7FFFFFFF, 0xE0000000, 0x00012345}, 4)},
        {"float", 0x010006, 0x010006, f32.b},
        {"double", 0x010007, 0x010007, f64.b},
        // G.711 codes: u-law 0xFF and A-law 0xD5 are zero, 0x80/0xAA the
        // largest positive and 0x00/0x2A the largest negative values.
        {"u-law", 0x010010, 0x010010, bytes{0xFF, 0x8F, 0x00, 0x80, 0x1F, 0xFF}},
        {"A-law", 0x010011, 0x010011, bytes{0xD5, 0xA5, 0x2A, 0xAA, 0x0A, 0xD5}},
        {"16-bit, little-endian asked for", 0x10010002, 0x010002, le_bytes({0, 0x4000, 0x8000, 0x7FFF, 0xE000, 0x0001}, 2)},
    };
}

// Writes the six values as three stereo frames, once as integers and once as doubles, and expects
// identical data bytes both times. The integer codecs then go through a second write of what was
// read back.
TEST(WavWrite, EveryCodecGivesTheExpectedBytes) {
    temp_dir dir;
    for (const auto& c : codec_cases()) {
        SCOPED_TRACE(c.name);
        for (bool doubles : {false, true}) {
            SCOPED_TRACE(doubles ? "nb_writef_double" : "nb_writef_int");
            const std::string path = dir.file("out.wav");
            const std::vector<double> d = as_doubles(k_ints);
            ASSERT_EQ(write_wav(path, c.format, 2, 22050, [&](nb_handle h) {
                          // Two calls, to cross a call boundary.
                          if (doubles) {
                              // Counts are in frames while the pointer moves in samples: two
                              // stereo frames use four values, so the third frame starts at index
                              // 4.
                              EXPECT_EQ(nb_writef_double(h, d.data(), 2), 2);
                              EXPECT_EQ(nb_writef_double(h, d.data() + 4, 1), 1);
                          } else {
                              EXPECT_EQ(nb_writef_int(h, k_ints.data(), 2), 2);
                              EXPECT_EQ(nb_writef_int(h, k_ints.data() + 4, 1), 1);
                          }
                      }),
                      0)
                << nb_strerror(nullptr);
            const auto chunks = chunks_of(read_file(path));
            const riff_chunk* data = find(chunks, "data");
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(data->body, c.expected);

            nb_info info{};
            nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
            ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
            EXPECT_EQ(info.format, c.read_format);
            EXPECT_EQ(info.channels, 2);
            EXPECT_EQ(info.samplerate, 22050);
            EXPECT_EQ(info.frames, 3);
            // What reads back writes the same bytes again.
            int32_t back[6] = {};
            EXPECT_EQ(nb_readf_int(r, back, 8), 3);
            nb_close(r);
            if (c.read_format == 0x010006 || c.read_format == 0x010007) continue;  // int32 is not exact for floats
            const std::string again = dir.file("again.wav");
            // Uses the format the file reported, not the one asked for, as a program copying the
            // file would.
            ASSERT_EQ(write_wav(again, c.read_format, 2, 22050, [&](nb_handle h) { nb_writef_int(h, back, 3); }), 0);
            EXPECT_EQ(data_of(again), c.expected);
        }
    }
}

// Full scale is not symmetric: 1.0 in 16 bits would be 32768, one above the largest sample, so
// even 1.0 lands on 0x7FFF while -1.0 fits exactly as 0x8000.
TEST(WavWrite, DoublesBeyondFullScaleAreClippedNotWrapped) {
    const std::vector<double> in = {1.5, -1.5, 1e300, -INFINITY, INFINITY, NAN, 1.0, -1.0};
    struct clip_case {
        const char* name;
        int format;
        bytes top, bottom, zero;  // bytes of the largest, the smallest and zero
    };
    const clip_case cases[] = {
        {"unsigned 8-bit", 0x010005, {0xFF}, {0x00}, {0x80}},
        {"16-bit", 0x010002, {0xFF, 0x7F}, {0x00, 0x80}, {0, 0}},
        {"24-bit", 0x010003, {0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x80}, {0, 0, 0}},
        {"32-bit", 0x010004, {0xFF, 0xFF, 0xFF, 0x7F}, {0x00, 0x00, 0x00, 0x80}, {0, 0, 0, 0}},
        {"u-law", 0x010010, {0x80}, {0x00}, {0xFF}},
        {"A-law", 0x010011, {0xAA}, {0x2A}, {0xD5}},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("clip.wav");
        ASSERT_EQ(write_wav(path, c.format, 1, 8000, [&](nb_handle h) { nb_writef_double(h, in.data(), 8); }), 0);
        bytes expected;
        // One entry per input in the same order: positive overflow goes to the top code, negative
        // to the bottom one, and the NaN in sixth place to silence.
        for (const bytes* b : {&c.top, &c.bottom, &c.top, &c.bottom, &c.top, &c.zero, &c.top, &c.bottom})
            expected.insert(expected.end(), b->begin(), b->end());
        EXPECT_EQ(data_of(path), expected);
    }
    // Float files take the values as they are.
    const std::string path = dir.file("float.wav");
    // Just the first two inputs are written, and 1.5 has to be stored as 1.5.
    ASSERT_EQ(write_wav(path, 0x010006, 1, 8000, [&](nb_handle h) { nb_writef_double(h, in.data(), 2); }), 0);
    builder fb;
    fb.f32(1.5f).f32(-1.5f);
    EXPECT_EQ(data_of(path), fb.b);
}

// A fixture of each codec (built without the library) read and written
// back sample by sample: the sample bytes must not change.
TEST(WavWrite, ReadThenWriteKeepsTheSampleBytes) {
    // The float rows skip the int path, since 32-bit integers cannot carry values above full scale
    // or very small fractions unchanged.
    struct copy_case {
        const char* name;
        uint16_t tag, bits;
        int format;
        bool through_int, through_double;
    };
    const copy_case cases[] = {
        {"unsigned 8-bit", 1, 8, 0x010005, true, true}, {"16-bit", 1, 16, 0x010002, true, true},
        {"24-bit", 1, 24, 0x010003, true, true},        {"32-bit", 1, 32, 0x010004, true, true},
        {"float", 3, 32, 0x010006, false, true},        {"double", 3, 64, 0x010007, false, true},
        {"u-law", 7, 8, 0x010010, true, true},          {"A-law", 6, 8, 0x010011, true, true},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every byte value in every position of a sample, stereo.
        const unsigned width = c.bits / 8;
        bytes samples;
        // That is 512 samples, or 256 stereo frames. Adding i / 256 shifts the pattern in each
        // block: with 2-byte samples the low byte sits at even i, where i * 7 is even, and the
        // next block makes it odd.
        for (unsigned i = 0; i < 256 * 2 * width; ++i) samples.push_back(static_cast<uint8_t>(i * 7 + i / 256));
        if (c.tag == 3) {
            // Floats without NaNs, whose payloads need not survive.
            builder b;
            for (int i = 0; i < 512; ++i) {
                // The division by 3 fills the low mantissa bits, and the exponent steps through 40
                // values. At i = 40 the result is 41 / 3, above full scale, so clipping on the
                // double path would show.
                const double v = std::ldexp((i % 2 ? -1.0 : 1.0) * (i + 1), -(i % 40)) / 3.0;
                c.bits == 32 ? b.f32(static_cast<float>(v)) : b.f64(v);
            }
            samples = b.b;
        }
        const std::string in_path = dir.file("in.wav");
        write_file(in_path, riff_wave({chunk("fmt ", fmt_body(c.tag, 2, 8000, c.bits)), chunk("data", samples)}));
        for (bool as_int : {true, false}) {
            if (as_int ? !c.through_int : !c.through_double) continue;
            SCOPED_TRACE(as_int ? "int" : "double");
            nb_info info{};
            nb_handle in = nb_open(in_path.c_str(), NB_MODE_READ, &info);
            ASSERT_NE(in, nullptr) << nb_strerror(nullptr);
            ASSERT_EQ(info.format, c.format);
            const std::string out_path = dir.file("out.wav");
            ASSERT_EQ(write_wav(out_path, info.format, 2, 8000,
                                [&](nb_handle out) {
                                    // The buffers hold 100 stereo frames, so the 256 frames pass
                                    // in pieces of 100, 100 and 56 before a read gives 0.
                                    int32_t ib[2 * 100];
                                    double db[2 * 100];
                                    for (;;) {
                                        const int64_t n = as_int ? nb_readf_int(in, ib, 100) : nb_readf_double(in, db, 100);
                                        if (n <= 0) break;
                                        EXPECT_EQ(as_int ? nb_writef_int(out, ib, n) : nb_writef_double(out, db, n), n);
                                    }
                                }),
                      0);
            nb_close(in);
            EXPECT_EQ(data_of(out_path), samples);
        }
    }
}

// In these cases the extensible header appears for more than two channels, for integer samples
// above 16 bits, or when WAVEX is asked for. Plain PCM has a 16-byte body, float and G.711 an
// 18-byte one, and the codecs other than PCM also get a 'fact' chunk.
TEST(WavWrite, ExtensibleFormatWhereItIsNeeded) {
    struct fmt_case {
        const char* name;
        int format, channels;
        uint16_t tag;        // in 'fmt '
        std::size_t size;    // of the 'fmt ' body
        uint16_t sub_tag;    // extensible only
        uint32_t mask;       // extensible only
        uint16_t bits, block;
        bool fact;
        int read_format;
    };
    const fmt_case cases[] = {
        {"16-bit stereo", 0x010002, 2, 1, 16, 0, 0, 16, 4, false, 0x010002},
        {"unsigned 8-bit mono", 0x010005, 1, 1, 16, 0, 0, 8, 1, false, 0x010005},
        {"16-bit, 3 channels", 0x010002, 3, 0xFFFE, 40, 1, 0, 16, 6, false, 0x010002},
        {"24-bit mono", 0x010003, 1, 0xFFFE, 40, 1, 0x4, 24, 3, false, 0x010003},
        {"32-bit stereo", 0x010004, 2, 0xFFFE, 40, 1, 0x3, 32, 8, false, 0x010004},
        {"WAVEX 16-bit stereo", 0x130002, 2, 0xFFFE, 40, 1, 0x3, 16, 4, false, 0x010002},
        {"float stereo", 0x010006, 2, 3, 18, 0, 0, 32, 8, true, 0x010006},
        {"double, 6 channels", 0x010007, 6, 0xFFFE, 40, 3, 0, 64, 48, true, 0x010007},
        {"A-law mono", 0x010011, 1, 6, 18, 0, 0, 8, 1, true, 0x010011},
        {"u-law, 4 channels, WAVEX", 0x130010, 4, 0xFFFE, 40, 7, 0, 8, 4, true, 0x010010},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("x.wav");
        const std::vector<int32_t> s(5 * c.channels, 0x01000000);
        ASSERT_EQ(write_wav(path, c.format, c.channels, 48000, [&](nb_handle h) { nb_writef_int(h, s.data(), 5); }), 0);
        const auto chunks = chunks_of(read_file(path));
        // The LIST at the end is expected although no text was set here.
        EXPECT_EQ(order_of(chunks), c.fact ? "JUNK,fmt ,fact,data,LIST" : "JUNK,fmt ,data,LIST");
        const riff_chunk* fmt = find(chunks, "fmt ");
        ASSERT_NE(fmt, nullptr);
        ASSERT_EQ(fmt->body.size(), c.size);
        const uint8_t* p = fmt->body.data();
        EXPECT_EQ(le16(p), c.tag);
        EXPECT_EQ(le16(p + 2), c.channels);
        EXPECT_EQ(le32(p + 4), 48000u);
        // Bytes per second is the rate times the frame size: 48000 * 4 = 192000 for 16-bit stereo.
        EXPECT_EQ(le32(p + 8), 48000u * c.block);
        EXPECT_EQ(le16(p + 12), c.block);
        EXPECT_EQ(le16(p + 14), c.bits);
        if (c.size >= 18) {
            // This field counts the bytes after itself: 0 in the 18-byte body and 40 - 18 = 22 in
            // the extensible one.
            EXPECT_EQ(le16(p + 16), c.size - 18);
        }
        if (c.size == 40) {
            EXPECT_EQ(le16(p + 18), c.bits);  // valid bits
            EXPECT_EQ(le32(p + 20), c.mask);
            EXPECT_EQ(le16(p + 24), c.sub_tag);
            // The same fourteen bytes follow the codec tag at offset 24 in every extensible case
            // and fill the body up to byte 40.
            const bytes tail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            EXPECT_EQ(bytes(p + 26, p + 40), tail);
        }
        if (const riff_chunk* fact = find(chunks, "fact")) {
            ASSERT_EQ(fact->body.size(), 4u);
            // The count is in frames, so it stays 5 whatever the number of channels.
            EXPECT_EQ(le32(fact->body.data()), 5u);
        }
        EXPECT_EQ(find(chunks, "data")->body.size(), 5u * c.block);
        nb_info info{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(info.format, c.read_format);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.frames, 5);
        nb_close(r);
    }
}

// Fills a record with recognisable values. The zeroed struct ends the short texts, since the
// copies bring no NUL. The history must be non-null and fit its field, as neither is checked.
// expected_bext repeats several of these values as literals, so the two functions must change
// together.
nb_broadcast sample_broadcast(const char* history) {
    nb_broadcast b{};
    std::memcpy(b.description, "A description", 13);
    std::memset(b.originator, 'O', sizeof b.originator);  // a full field, no NUL
    std::memcpy(b.origination_date, "2024-05-06", 10);
    std::memcpy(b.origination_time, "07-08-09", 8);
    // The two halves have eight different digits each, so swapped halves or swapped bytes show up
    // in the comparison.
    b.time_ref_low = 0x89ABCDEF;
    b.time_ref_high = 0x01234567;
    b.bwf_version = 2;
    b.umid[0] = 0x06;
    b.umid[63] = 0x7F;
    b.loudness_value = -2350;
    b.max_short_term_loudness = -123;
    b.coding_history_size = static_cast<uint32_t>(std::strlen(history));
    std::memcpy(b.coding_history, history, b.coding_history_size);
    return b;
}

// The 'bext' body as EBU Tech 3285 lays it out, built field by field.
bytes expected_bext(const nb_broadcast& b) {
    builder x;
    // Short texts are zero-filled to their fixed width, the 13 characters of the description to
    // 256 bytes, while the originator fills all 32 with no room for a NUL.
    x.text(std::string(b.description, 13), 256).text(std::string(32, 'O'), 32).zeros(32);
    x.text("2024-05-06", 10).text("07-08-09", 8).u32(b.time_ref_low).u32(b.time_ref_high).u16(2);
    bytes umid(64, 0);
    umid[0] = 0x06;
    umid[63] = 0x7F;
    // The casts keep the two's complement bits, so -2350 is stored as 0xF6D2. The three zeros are
    // loudness fields the sample record leaves unset. Up to the history the body is 602 bytes
    // long.
    x.data(umid).u16(static_cast<uint16_t>(-2350)).u16(0).u16(0).u16(0).u16(static_cast<uint16_t>(-123)).zeros(180);
    x.text(std::string(b.coding_history, b.coding_history_size), b.coding_history_size);
    return x.b;
}

// The record goes in before the samples and the texts after them, which decides where they land:
// bext ahead of data, LIST behind it. The bext body is 602 + 29 = 631 bytes, so chunks_of also has
// to find its pad byte.
TEST(WavWrite, BroadcastRecordAndTextItems) {
    temp_dir dir;
    const std::string path = dir.file("bwf.wav");
    const nb_broadcast b = sample_broadcast("A=PCM,F=48000,W=16,M=stereo\r\n");  // 29 bytes: an odd chunk
    const std::vector<int32_t> s(8, 0x10000);
    ASSERT_EQ(write_wav(path, 0x010002, 2, 48000,
                        [&](nb_handle h) {
                            EXPECT_NE(nb_command(h, NB_CMD_SET_BROADCAST, const_cast<nb_broadcast*>(&b), sizeof b), 0);
                            nb_writef_int(h, s.data(), 4);
                            // Text items come after the samples.
                            EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, "Title"), 0);
                            EXPECT_EQ(nb_set_string(h, NB_STR_ARTIST, "Some Artist"), 0);
                            EXPECT_EQ(nb_set_string(h, NB_STR_GENRE, "Odd"), 0);
                            // Setting an item again replaces it, so the list below has a single
                            // ICMT with the second text.
                            EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, "set twice"), 0);
                            EXPECT_EQ(nb_set_string(h, NB_STR_COMMENT, "comment"), 0);
                        }),
              0);
    const auto chunks = chunks_of(read_file(path));
    EXPECT_EQ(order_of(chunks), "JUNK,fmt ,bext,data,LIST");
    const riff_chunk* bext = find(chunks, "bext");
    ASSERT_NE(bext, nullptr);
    EXPECT_EQ(bext->body.size(), 602u + 29u);
    EXPECT_EQ(bext->body, expected_bext(b));

    // LIST/INFO: items in id order, each NUL-terminated and padded to even.
    const riff_chunk* list = find(chunks, "LIST");
    ASSERT_NE(list, nullptr);
    // ISFT is expected without having been set; the library adds its own version string.
    const std::string software = nb_version_string();
    bytes info{'I', 'N', 'F', 'O'};
    // The NUL counts towards the item's size: "Title" gives 6 bytes. An odd body gets its pad byte
    // from chunk().
    auto item = [&](const char* id, const std::string& t) {
        bytes body(t.begin(), t.end());
        body.push_back(0);
        const bytes c = chunk(id, body);
        info.insert(info.end(), c.begin(), c.end());
    };
    // This is not the order of the calls: the comment was set last but comes before the genre, and
    // the software item stands second.
    item("INAM", "Title");
    item("ISFT", software);
    item("IART", "Some Artist");
    item("ICMT", "comment");
    item("IGNR", "Odd");
    EXPECT_EQ(list->body, info);

    nb_info ri{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(ri.frames, 4);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Title");
    EXPECT_STREQ(nb_get_string(r, NB_STR_ARTIST), "Some Artist");
    EXPECT_STREQ(nb_get_string(r, NB_STR_COMMENT), "comment");
    EXPECT_STREQ(nb_get_string(r, NB_STR_GENRE), "Odd");
    EXPECT_STREQ(nb_get_string(r, NB_STR_SOFTWARE), software.c_str());
    EXPECT_EQ(nb_get_string(r, NB_STR_COPYRIGHT), nullptr);
    int32_t back[8];
    EXPECT_EQ(nb_readf_int(r, back, 8), 4);
    EXPECT_EQ(back[7], 0x10000);
    nb_close(r);
}

// Once samples are written, the space in front of them is fixed. A new record of the same size can
// take the place of the old one, but a longer one has to go behind the data.
TEST(WavWrite, BroadcastRecordSetOrChangedAfterTheSamples) {
    struct late_case {
        const char* name;
        const char* first;   // history set before the samples, null: none
        const char* second;  // history set after them, null: none
        const char* order;
    };
    // In the third case the history grows from 4 to 14 bytes, so 606 bytes become 616. The old
    // place turns into a second JUNK chunk and the new record follows the data.
    const late_case cases[] = {
        {"set only after the samples", nullptr, "late", "JUNK,fmt ,data,bext,LIST"},
        {"changed, same size", "abcd", "wxyz", "JUNK,fmt ,bext,data,LIST"},
        {"changed, other size", "abcd", "longer history", "JUNK,fmt ,JUNK,data,bext,LIST"},
        {"set again unchanged", "abcd", "abcd", "JUNK,fmt ,bext,data,LIST"},
    };
    temp_dir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("late.wav");
        const int32_t s[2] = {1 << 24, -(1 << 24)};
        ASSERT_EQ(write_wav(path, 0x010002, 1, 8000,
                            [&](nb_handle h) {
                                // Without an early record no space is set aside for one before the
                                // data.
                                if (c.first) {
                                    nb_broadcast b = sample_broadcast(c.first);
                                    nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b);
                                }
                                nb_writef_int(h, s, 2);
                                nb_broadcast b = sample_broadcast(c.second);
                                EXPECT_NE(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 0);
                            }),
                  0);
        const auto chunks = chunks_of(read_file(path));
        EXPECT_EQ(order_of(chunks), c.order);
        const riff_chunk* bext = find(chunks, "bext");
        ASSERT_NE(bext, nullptr);
        // Whichever place it ends up in, the record must be the second one in full, with nothing
        // left of the first.
        EXPECT_EQ(bext->body, expected_bext(sample_broadcast(c.second)));
        nb_info ri{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &ri);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(ri.frames, 2);
        nb_close(r);
    }
}

// Lets a reader that shares no code with the library judge the file. The script prints the header
// values and the samples as hex on one line, compared here as text.
TEST(WavWrite, ReadableByPythonsWaveModule) {
    temp_dir dir;
    const std::string path = dir.file("py.wav");
    std::vector<int32_t> s;
    // The unsigned product wraps and scatters the values over the range. Clearing the low 16 bits
    // means that nothing is lost when they are stored as 16-bit samples.
    for (int i = 0; i < 2 * 300; ++i) s.push_back(static_cast<int32_t>((i * 2654435761u) & 0xFFFF0000u));
    ASSERT_EQ(write_wav(path, 0x010002, 2, 44100,
                        [&](nb_handle h) {
                            nb_writef_int(h, s.data(), 300);
                            nb_set_string(h, NB_STR_TITLE, "python");
                        }),
              0);
    builder expected;
    // Going through uint32_t shifts the bare bits, so the sample 0x80000000 becomes 0x8000.
    for (int32_t v : s) expected.u16(static_cast<uint16_t>(static_cast<uint32_t>(v) >> 16));
    std::string hex;
    for (uint8_t b : expected.b) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const std::string script =
        "import sys, wave\n"
        "w = wave.open(sys.argv[1], 'rb')\n"
        "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.readframes(1000).hex())\n";
    const std::string script_path = dir.file("check.py");
    write_file(script_path, bytes(script.begin(), script.end()));
    const std::string cmd = "python3 '" + script_path + "' '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    // A Python exception gives a nonzero exit status and fails here, as does a machine without
    // python3.
    ASSERT_EQ(::pclose(p), 0) << out;
    EXPECT_EQ(out, "2 2 44100 300 " + hex + "\n");
}

// ---- failures: refused formats, write errors, and the old file kept

std::vector<std::string> names_in(const std::string& dir) {
    // Directory order is unspecified, hence the sort. Comparing the complete list also catches
    // temporary files left behind.
    std::vector<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// Each refusal is tried on a path that already holds a file, so an open that truncated or replaced
// it before checking the format would be noticed.
TEST(WavWrite, RefusedFormatsLeaveTheOldFileAlone) {
    struct refused {
        const char* name;
        int format, channels, rate;
        const char* error;
    };
    // Two rows hit field sizes: 10000 channels of 8 bytes are 80000 bytes a frame, above the 65535
    // of a 16-bit field, and 64 bytes a frame at rate 0x7FFFFFFF exceed a 32-bit byte rate.
    const refused cases[] = {
        {"no channels", 0x010002, 0, 8000, "0 channels"},
        {"negative channels", 0x010002, -2, 8000, "-2 channels"},
        {"rate 0", 0x010002, 1, 0, "rate of 0"},
        {"negative rate", 0x010002, 1, -44100, "rate of -44100"},
        {"frames too wide", 0x010007, 10000, 8000, "65535"},
        {"byte rate too large", 0x010007, 8, 0x7FFFFFFF, "byte rate"},
        {"Vorbis", 0x010060, 1, 8000, "Vorbis"},
        {"Opus", 0x130064, 1, 8000, "Opus"},
        {"DWVW", 0x010041, 1, 8000, "DWVW"},
        {"IMA ADPCM of 300 channels", 0x010012, 300, 8000, "1 to 256"},
        {"GSM 6.10 in stereo", 0x010020, 2, 8000, "mono only"},
        {"unknown codec", 0x01ABCD, 1, 8000, "0xABCD"},
        {"no codec", 0x010000, 1, 8000, "0x0000"},
        {"big-endian extensible", 0x20130002, 1, 8000, "little-endian"},
        {"big-endian G.721", 0x20010030, 1, 8000, "into RIFX files"},
        {"Sound Designer II container", 0x160002, 1, 8000, "cannot write"},
        {"no container", 0x000002, 1, 8000, "cannot write"},
    };
    temp_dir dir;
    const std::string path = dir.file("keep.wav");
    const bytes old = pcm_wav(1, 8000, 16, {1, 2, 3});
    write_file(path, old);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        info.format = c.format;
        info.channels = c.channels;
        info.samplerate = c.rate;
        EXPECT_EQ(nb_open(path.c_str(), NB_MODE_WRITE, &info), nullptr);
        const std::string why = nb_strerror(nullptr);
        EXPECT_NE(why.find(c.error), std::string::npos) << why;
        EXPECT_EQ(read_file(path), old);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.wav"});
    }
}

// These paths must fail when opened, before a caller has spent time producing samples that could
// never be stored.
TEST(WavWrite, BadPathsFailAtTheOpen) {
    temp_dir dir;
    nb_info info{};
    info.format = 0x010002;
    info.channels = 1;
    info.samplerate = 8000;
    EXPECT_EQ(nb_open(dir.file("no/such/folder.wav").c_str(), NB_MODE_WRITE, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("does not exist"), std::string::npos) << nb_strerror(nullptr);
    EXPECT_EQ(nb_open(dir.path().c_str(), NB_MODE_WRITE, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("directory"), std::string::npos) << nb_strerror(nullptr);
    // A device is not replaced by a file.
    const std::string dev = dir.file("null.wav");
    ASSERT_EQ(::symlink("/dev/null", dev.c_str()), 0);
    EXPECT_EQ(nb_open(dev.c_str(), NB_MODE_WRITE, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("not a regular file"), std::string::npos) << nb_strerror(nullptr);
    // Looks at the device itself as well as the error, because a process with enough rights could
    // really have replaced it.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}

// Limits the size of files this process may write, so that a write fails
// as on a full disk (EFBIG instead of a signal).
class file_size_limit {
public:
    // Both the limit and the signal handler belong to the whole process, so an object of this
    // class should live only around the writes that are meant to fail.
    explicit file_size_limit(rlim_t bytes) {
        // The default action of SIGXFSZ ends the process. It has to be ignored before the limit
        // drops, so that an oversized write returns an error instead.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit r = old_;
        // Only the soft limit is lowered. An unprivileged process cannot raise a hard limit again,
        // and the destructor could then not restore it.
        r.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &r);
    }
    // Undoes the steps in reverse: the limit is lifted while the signal is still ignored, so there
    // is no moment with a low limit and a deadly signal.
    ~file_size_limit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// One call offers 100000 samples of 2 bytes, 200000 bytes against a limit of 150000, so the limit
// is met whether the library writes at once or buffers some of it.
TEST(WavWrite, WriteErrorFailsTheCloseAndKeepsTheOldFile) {
    temp_dir dir;
    const std::string path = dir.file("old.wav");
    const bytes old = pcm_wav(1, 8000, 16, {5, 6, 7});
    write_file(path, old);
    const std::vector<int32_t> s(100000, 0x12345678);
    int closed = 0;
    int64_t written = 0;
    {
        // The inner block ends the limit before the checks below.
        file_size_limit limit(150000);
        closed = write_wav(path, 0x010002, 1, 8000, [&](nb_handle h) {
            for (int i = 0; i < 4; ++i) written += nb_writef_int(h, s.data(), 100000);
            EXPECT_NE(std::string(nb_strerror(h)).find("File too large"), std::string::npos) << nb_strerror(h);
        });
    }
    EXPECT_LT(written, 400000);
    EXPECT_NE(closed, 0);
    // The handle is gone after the close, so the reason is asked for with a null handle. It has to
    // name the path the caller gave.
    const std::string why = nb_strerror(nullptr);
    EXPECT_NE(why.find("could not be written"), std::string::npos) << why;
    EXPECT_NE(why.find("old.wav"), std::string::npos) << why;
    EXPECT_EQ(read_file(path), old);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"old.wav"});
}

// Past the 32-bit sizes of RIFF the file becomes RF64: the JUNK chunk
// reserved at the start turns into 'ds64' with the true sizes.
TEST(WavWrite, DataBeyondTheRiffLimitSwitchesToRf64) {
    temp_dir dir;
    const std::string path = dir.file("big.wav");
    // The limit is a global of the library and every later test in this process would see the
    // small value, so it is saved here.
    const uint64_t keep = nb::riff_size_limit;
    nb::riff_size_limit = 4096;  // stands for the 4 GiB of a 32-bit size
    std::vector<int32_t> s(1000);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int32_t>(i) << 16;
    int64_t written = 0;
    nb_broadcast b = sample_broadcast("abc");
    const int closed = write_wav(path, 0x010002, 1, 8000, [&](nb_handle h) {
        nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b);
        // Three passes of 1000 samples are 6000 bytes, which crosses the limit of 4096 while the
        // file is being written.
        for (int i = 0; i < 3; ++i) written += nb_writef_int(h, s.data(), 1000);
        nb_set_string(h, NB_STR_TITLE, "long take");
    });
    // Restored ahead of the first ASSERT, since a failing ASSERT leaves the function at once.
    nb::riff_size_limit = keep;
    EXPECT_EQ(written, 3000);
    ASSERT_EQ(closed, 0) << nb_strerror(nullptr);
    const bytes f = read_file(path);
    ASSERT_GT(f.size(), 48u);
    EXPECT_EQ(std::string(f.begin(), f.begin() + 4), "RF64");
    EXPECT_EQ(le32(f.data() + 4), 0xFFFFFFFFu);
    EXPECT_EQ(std::string(f.begin() + 12, f.begin() + 16), "ds64");
    EXPECT_EQ(le32(f.data() + 16), 28u);
    uint64_t riff = 0, data = 0, frames = 0;
    // The ds64 body starts at 12 + 8 = 20 and holds three 64-bit values: the RIFF size, the data
    // size and the frame count. Copying them straight into integers works on a little-endian
    // machine.
    std::memcpy(&riff, f.data() + 20, 8);
    std::memcpy(&data, f.data() + 28, 8);
    std::memcpy(&frames, f.data() + 36, 8);
    EXPECT_EQ(riff, f.size() - 8);
    EXPECT_EQ(data, 6000u);
    EXPECT_EQ(frames, 3000u);

    nb_info ri{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(ri.format, NB_FORMAT_RF64 | NB_FORMAT_PCM_16);
    EXPECT_EQ(ri.frames, 3000);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "long take");
    nb_broadcast back{};
    EXPECT_NE(nb_command(r, NB_CMD_GET_BROADCAST, &back, sizeof back), 0);
    // The record was set before the switch to RF64, so finding it here shows that rewriting the
    // start left the chunks behind it intact.
    EXPECT_EQ(std::memcmp(back.description, b.description, sizeof b.description), 0);
    std::vector<int32_t> got(3000);
    EXPECT_EQ(nb_readf_int(r, got.data(), 3000), 3000);
    // The last frame is the end of the third pass, where i is 999.
    EXPECT_EQ(got[2999], 999 << 16);
    nb_close(r);
}

// The new file has to take over the name without touching the old contents, which an open reader
// may still be using. Overwriting in place would change or shorten the file under that reader.
TEST(WavWrite, ReplacesAFileThatIsStillOpenForReading) {
    temp_dir dir;
    const std::string path = dir.file("same.wav");
    write_file(path, pcm_wav(1, 8000, 16, {100, 200, 300}));
    ::chmod(path.c_str(), 0640);
    nb_info info{};
    nb_handle in = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(in, nullptr);
    const int32_t s[2] = {7 << 16, 8 << 16};
    ASSERT_EQ(write_wav(path, 0x010002, 1, 8000, [&](nb_handle h) { nb_writef_int(h, s, 2); }), 0);
    // The open input still reads the old file.
    int32_t back[4] = {};
    // Three frames with the old values, although the path already leads to a file of two.
    EXPECT_EQ(nb_readf_int(in, back, 4), 3);
    EXPECT_EQ(back[2], 300 << 16);
    nb_close(in);
    nb_info now{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &now);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(now.frames, 2);
    nb_close(r);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The replacement takes on the mode that was set on the old file above.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"same.wav"});
}

// A write through a link must land in the file it points to and leave the link in place. Both
// targets are relative, so they have to be resolved from the link's folder, and the second does
// not exist yet.
TEST(WavWrite, SymbolicLinksAreFollowed) {
    temp_dir dir;
    std::filesystem::create_directory(dir.file("real"));
    const std::string target = dir.file("real/target.wav");
    write_file(target, pcm_wav(1, 8000, 16, {1}));
    const std::string link = dir.file("link.wav");
    ASSERT_EQ(::symlink("real/target.wav", link.c_str()), 0);
    const std::string dangling = dir.file("dangling.wav");
    ASSERT_EQ(::symlink("real/new.wav", dangling.c_str()), 0);
    const int32_t s[3] = {1 << 16, 2 << 16, 3 << 16};
    ASSERT_EQ(write_wav(link, 0x010002, 1, 8000, [&](nb_handle h) { nb_writef_int(h, s, 3); }), 0);
    ASSERT_EQ(write_wav(dangling, 0x010002, 1, 8000, [&](nb_handle h) { nb_writef_int(h, s, 2); }), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_symlink(dangling));
    // Three 16-bit mono frames went through the first link and two through the dangling one, hence
    // 6 and 4 bytes.
    EXPECT_EQ(data_of(target).size(), 6u);
    EXPECT_EQ(data_of(dir.file("real/new.wav")).size(), 4u);
    EXPECT_EQ(names_in(dir.file("real")), (std::vector<std::string>{"new.wav", "target.wav"}));
}

// Closing without a single write must still give every chunk a float file needs, with a frame
// count of 0 and an empty data chunk.
TEST(WavWrite, FileWithNoSamplesIsComplete) {
    temp_dir dir;
    const std::string path = dir.file("empty.wav");
    ASSERT_EQ(write_wav(path, 0x010006, 1, 8000, [](nb_handle) {}), 0);
    const auto chunks = chunks_of(read_file(path));
    EXPECT_EQ(order_of(chunks), "JUNK,fmt ,fact,data,LIST");
    EXPECT_EQ(le32(find(chunks, "fact")->body.data()), 0u);
    EXPECT_TRUE(find(chunks, "data")->body.empty());
}

}  // namespace

// NB_CMD_COPY_RECORDS from a file of another container: the records the
// library reads there (text items, the instrument with its loops) reach the
// WAV file, which names no software of its own; the file the records came
// from may be closed before the copy is complete.
TEST(WavWrite, RecordsTakenFromAnAiffFile) {
    temp_dir dir;
    builder inst(true);
    // The detune byte 0xFB is -5 as a signed value. Both it and the gain are negative, so a reader
    // that lost the sign would be caught.
    inst.u8(64).u8(0xFB).u8(10).u8(100).u8(5).u8(120).u16(static_cast<uint16_t>(-6));  // note, detune -5, ranges, gain
    inst.u16(1).u16(1).u16(2);  // sustain loop: forward, markers 1 to 2
    inst.u16(0).u16(0).u16(0);  // no release loop
    // AIFF loops name markers, not positions. Marker 1 is at frame 2 and marker 2 at frame 6, so
    // the loop read back at the end must run from 2 to 6.
    builder mark(true);
    mark.u16(2);
    mark.u16(1).u32(2).data(pstring("start"));
    mark.u16(2).u32(6).data(pstring("end"));
    const std::vector<int32_t> samples = {1, -1, 2, -2, 3, -3, 4, -4};
    const std::string in = dir.file("in.aiff"), out = dir.file("out.wav");
    write_file(in, aiff_pcm(1, 8000, 16, samples,
                            {chunk("NAME", bytes{'T', 'a', 'k', 'e'}, true), chunk("INST", inst.b, true),
                             chunk("MARK", mark.b, true)}));

    nb_info info{};
    nb_handle source = nb_open(in.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(source, nullptr) << nb_strerror(nullptr);
    nb_instrument taken{};
    ASSERT_NE(nb_command(source, NB_CMD_GET_INSTRUMENT, &taken, sizeof taken), 0);
    // The release loop has mode 0 and is not counted.
    ASSERT_EQ(taken.loop_count, 1);
    nb_info w{};
    w.samplerate = info.samplerate;
    w.channels = info.channels;
    w.format = NB_FORMAT_WAV | NB_FORMAT_PCM_16;
    nb_handle copy = nb_open(out.c_str(), NB_MODE_WRITE, &w);
    ASSERT_NE(copy, nullptr) << nb_strerror(nullptr);
    // The records are copied before any samples are written, and smpl and inst accordingly stand
    // in front of the data.
    EXPECT_EQ(nb_command(copy, NB_CMD_COPY_RECORDS, &source, sizeof source), 1);
    EXPECT_EQ(nb_command(copy, NB_CMD_COPY_RECORDS, &copy, sizeof copy), 0);  // not from itself
    std::vector<int32_t> frames(samples.size());
    ASSERT_EQ(nb_readf_int(source, frames.data(), 8), 8);
    // Closing the source here shows that the copy holds the records itself and does not go back to
    // the source when it is completed.
    nb_close(source);
    EXPECT_EQ(nb_writef_int(copy, frames.data(), 8), 8);
    EXPECT_EQ(nb_set_string(copy, NB_STR_ARTIST, "Band"), 0);
    ASSERT_EQ(nb_close(copy), 0) << nb_strerror(nullptr);

    // The markers become cue points with their names as labels.
    EXPECT_EQ(order_of(chunks_of(read_file(out))), "JUNK,fmt ,smpl,inst,data,cue ,LIST,LIST");
    nb_handle r = nb_open(out.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    nb_cue_point cues[2];
    // The array has room for both markers, and the command's result is the number of cue points.
    ASSERT_EQ(nb_command(r, NB_CMD_GET_CUE, cues, sizeof cues), 2);
    EXPECT_EQ(cues[1].frame, 6);
    EXPECT_STREQ(cues[1].label, "end");
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), "Take");
    EXPECT_STREQ(nb_get_string(r, NB_STR_ARTIST), "Band");
    // The AIFF file named no software, and a file that took its records from another must not add
    // the library's name as other written files do.
    EXPECT_EQ(nb_get_string(r, NB_STR_SOFTWARE), nullptr);
    nb_instrument back{};
    ASSERT_NE(nb_command(r, NB_CMD_GET_INSTRUMENT, &back, sizeof back), 0);
    nb_close(r);
    EXPECT_EQ(back.base_note, 64);
    EXPECT_EQ(back.byte_after_base_note, -5);
    EXPECT_EQ(back.gain, -6);
    EXPECT_EQ(back.key_lo, 10);
    EXPECT_EQ(back.key_hi, 100);
    EXPECT_EQ(back.velocity_lo, 5);
    EXPECT_EQ(back.velocity_hi, 120);
    ASSERT_EQ(back.loop_count, 1);
    EXPECT_EQ(back.loops[0].mode, NB_LOOP_FORWARD);
    EXPECT_EQ(back.loops[0].start, 2);
    EXPECT_EQ(back.loops[0].end, 6);
}
