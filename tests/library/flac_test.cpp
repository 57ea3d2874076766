// Reading FLAC, native and in Ogg: fixtures made by the flac encoder from
// WAVs of our own builder, decoded bit-exact against the source samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "encoded.hpp"
#include "file.hpp"

using namespace fixture;
using encoded::opened;

namespace {

struct flac_case {
    const char* name;
    int channels;
    int bits;        // bits of the samples
    int stored;      // bits of the WAV's sample containers
    bool ogg;
    int32_t format;
};

const flac_case k_cases[] = {
    {"16-bit mono", 1, 16, 16, false, NB_FORMAT_FLAC | NB_FORMAT_PCM_16},
    {"16-bit stereo", 2, 16, 16, false, NB_FORMAT_FLAC | NB_FORMAT_PCM_16},
    {"24-bit stereo", 2, 24, 24, false, NB_FORMAT_FLAC | NB_FORMAT_PCM_24},
    {"8-bit mono", 1, 8, 8, false, NB_FORMAT_FLAC | NB_FORMAT_PCM_S8},
    {"20-bit mono, read as 24-bit", 1, 20, 24, false, NB_FORMAT_FLAC | NB_FORMAT_PCM_24},
    {"Ogg FLAC 16-bit stereo", 2, 16, 16, true, NB_FORMAT_OGG | NB_FORMAT_PCM_16},
    {"Ogg FLAC 24-bit mono", 1, 24, 24, true, NB_FORMAT_OGG | NB_FORMAT_PCM_24},
};

constexpr int64_t k_frames = 20000;
constexpr int k_rate = 44100;

// The source WAV of a case and the samples it holds, right-justified in
// `bits` bits (8-bit WAVs store them unsigned).
bytes source_wav(const flac_case& c, std::vector<int32_t>& samples) {
    samples = encoded::test_signal(c.channels, k_frames, c.bits, 1.0);
    // One sample at negative full scale, so the peak is exact at the limit.
    samples[777] = -(1 << (c.bits - 1));
    if (c.bits == 8) {
        std::vector<int32_t> u(samples);
        for (auto& v : u) v += 128;
        return pcm_wav(static_cast<uint16_t>(c.channels), k_rate, 8, u);
    }
    if (c.bits != c.stored) {
        builder d;
        for (int32_t v : samples) d.u24(static_cast<uint32_t>(v) << (c.stored - c.bits));
        return riff_wave({chunk("fmt ", fmt_extensible_body(1, static_cast<uint16_t>(c.channels), k_rate, 24,
                                                            static_cast<uint16_t>(c.bits), 4)),
                          chunk("data", d.b)});
    }
    return pcm_wav(static_cast<uint16_t>(c.channels), k_rate, static_cast<uint16_t>(c.bits), samples);
}

// Encodes wav with flac (extra options before the file names).
bool encode(const temp_dir& dir, const bytes& wav, const std::string& options, const std::string& out) {
    const std::string in = dir.file("in.wav");
    write_file(in, wav);
    return encoded::run("flac -s -f " + options + " -o '" + out + "' '" + in + "'");
}

std::string flac_file(const temp_dir& dir, const flac_case& c, std::vector<int32_t>& samples) {
    const std::string out = dir.file(c.ogg ? "out.oga" : "out.flac");
    EXPECT_TRUE(encode(dir, source_wav(c, samples), c.ogg ? "--ogg" : "", out));
    return out;
}

class FlacRead : public ::testing::TestWithParam<flac_case> {};

TEST_P(FlacRead, InfoPeakAndSamplesMatchTheSource) {
    NB_REQUIRE_TOOL("flac");
    const flac_case& c = GetParam();
    temp_dir dir;
    std::vector<int32_t> src;
    const std::string path = flac_file(dir, c, src);
    opened f(path);
    ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr) << "\n" << encoded::failed_open_log();
    EXPECT_EQ(f.info.samplerate, k_rate);
    EXPECT_EQ(f.info.channels, c.channels);
    EXPECT_EQ(f.info.frames, k_frames);
    EXPECT_EQ(f.info.format, c.format);
    EXPECT_EQ(f.info.sections, 1);
    EXPECT_NE(f.info.seekable, 0);

    int32_t big = 0;
    for (int32_t v : src) big = std::max(big, v < 0 ? -v : v);
    const int width = c.stored;
    EXPECT_EQ(f.peak(), static_cast<double>(big) * (1 << (width - c.bits)));

    const std::vector<int32_t> got = f.read_all(777);
    ASSERT_EQ(got.size(), src.size());
    std::size_t diffs = 0, first = 0;
    for (std::size_t i = 0; i < src.size(); ++i)
        if (got[i] != static_cast<int32_t>(static_cast<uint32_t>(src[i]) << (32 - c.bits)) && diffs++ == 0) first = i;
    EXPECT_EQ(diffs, 0u) << "first difference at sample " << first;

    // A seek lands on the same samples.
    const int64_t at = 12345;
    ASSERT_EQ(nb_seek(f.h, at), at);
    std::vector<int32_t> buf(10 * c.channels);
    ASSERT_EQ(nb_readf_int(f.h, buf.data(), 10), 10);
    for (int i = 0; i < 10 * c.channels; ++i)
        EXPECT_EQ(buf[i], got[static_cast<std::size_t>(at * c.channels + i)]) << "after the seek, sample " << i;
    // Unscaled doubles come in the codec's integer units.
    nb_command(f.h, NB_CMD_SET_DOUBLE_SCALING, nullptr, 0);
    ASSERT_EQ(nb_seek(f.h, 0), 0);
    double d[2];
    ASSERT_EQ(nb_readf_double(f.h, d, 1), 1);
    EXPECT_EQ(d[0], static_cast<double>(src[0]) * (1 << (width - c.bits)));
}

INSTANTIATE_TEST_SUITE_P(Cases, FlacRead, ::testing::ValuesIn(k_cases), [](const auto& i) {
    std::string n = i.param.name;
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

TEST(Flac, LogShowsEveryMetadataBlock) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const std::string png = dir.file("cover.png");
    // A picture block is stored as given; flac needs only a PNG signature and header.
    write_file(png, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 2, 0, 0, 0, 3,
                     8, 2, 0, 0, 0, 0x12, 0x16, 0xF1, 0x4D, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
    const std::string out = dir.file("tagged.flac");
    ASSERT_TRUE(encode(dir, pcm_wav(1, 8000, 16, encoded::test_signal(1, 9000, 16, 0.5)),
                       "-T TITLE=Night -T ARTIST=Someone -T 'COMMENT=tab\there' --picture='3||front||" + png +
                           "' --padding=1000 -S 1000x",
                       out));
    opened f(out);
    ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
    const std::string log = f.log();
    for (const char* want : {"Metadata block STREAMINFO at offset 4, 34 bytes", "Block size      : 4096 to 4096 samples",
                             "Sample rate     : 8000", "Bits/sample     : 16", "Total samples   : 9000",
                             "Metadata block SEEKTABLE", "Seek points     : 1000 (", "Vendor          : reference libFLAC",
                             "Comments        : 3", "TITLE           : Night", "COMMENT         : tab\\x09here",
                             "Picture         : front cover, image/png, 2x3, 45 bytes",
                             "Description     : front", "Padding         : 1000 bytes"})
        EXPECT_NE(log.find(want), std::string::npos) << "missing: " << want << "\n" << log;
    EXPECT_NE(log.find("MD5             : "), std::string::npos);
    EXPECT_EQ(log.find("MD5             : not given"), std::string::npos);
    // Comments with a text item become text items.
    ASSERT_NE(nb_get_string(f.h, NB_STR_TITLE), nullptr);
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_TITLE), "Night");
    EXPECT_STREQ(nb_get_string(f.h, NB_STR_ARTIST), "Someone");
}

// A stream whose STREAMINFO gives 0 samples takes its length from its last
// frame, when that frame is whole at the end of the file; behind bytes that
// are no frame (a trailing tag) the count is unknown. All frames are read.
TEST(Flac, ZeroTotalSamplesTakesTheCountFromTheLastFrame) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const std::string out = dir.file("a.flac");
    const auto src = encoded::test_signal(2, 5000, 16, 0.5);
    ASSERT_TRUE(encode(dir, pcm_wav(2, 8000, 16, src), "", out));
    bytes b = read_file(out);
    // STREAMINFO's body starts at 8; its last 36 bits before the MD5 (bytes
    // 21 to 25 of the file) are the total sample count.
    b[21] &= 0xF0;
    b[22] = b[23] = b[24] = b[25] = 0;
    for (const bool tag : {false, true}) {
        SCOPED_TRACE(tag ? "a tag after the frames" : "frames to the end");
        bytes c = b;
        if (tag) c.insert(c.end(), 128, 'T');
        write_file(out, c);
        opened f(out);
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        EXPECT_EQ(f.info.frames, tag ? NB_FRAMES_UNKNOWN : 5000);
        EXPECT_NE(f.log().find("Total samples   : not given"), std::string::npos);
        EXPECT_EQ(f.read_all().size(), src.size());
    }
}

// In Ogg too the last frame gives the count: the last packet of the
// stream, whole on the last pages. STREAMINFO's total left unset, or wrong
// either way, is overruled with a warning; reads give exactly the count and
// a seek reaches its last frame.
TEST(Flac, OggTakesTheCountFromTheLastFrame) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const std::string out = dir.file("a.oga");
    const auto src = encoded::test_signal(2, 5000, 16, 0.5);
    ASSERT_TRUE(encode(dir, pcm_wav(2, 8000, 16, src), "--ogg", out));
    const bytes b = read_file(out);
    const auto pages = encoded::ogg_pages(b);
    ASSERT_GE(pages.size(), 2u);
    // The first page holds the mapping header: 0x7F "FLAC", its version and
    // header count, "fLaC", then STREAMINFO, whose body starts 45 bytes
    // into the file; the total is its 36 bits from body byte 13 on.
    const std::size_t total_at = 45 + 13;
    ASSERT_EQ(std::memcmp(&b[28], "\x7F" "FLAC", 5), 0);
    struct total_case {
        uint64_t total;
        const char* log;
    };
    const total_case cases[] = {
        {5000, nullptr},
        {0, "The stream does not give its length; its last frame ends at frame 5000"},
        {3000, "Warning : the FLAC stream's last frame ends at frame 5000, STREAMINFO gives 3000 frames"},
        {9000, "Warning : the FLAC stream's last frame ends at frame 5000, STREAMINFO gives 9000 frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        bytes t = b;
        t[total_at] = static_cast<uint8_t>((t[total_at] & 0xF0) | ((c.total >> 32) & 0x0F));
        for (int i = 0; i < 4; ++i) t[total_at + 1 + static_cast<std::size_t>(i)] = static_cast<uint8_t>(c.total >> (24 - 8 * i));
        encoded::fix_ogg_crc(t, pages[0]);
        write_file(out, t);
        opened f(out);
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        const std::string log = f.log();
        EXPECT_EQ(f.info.frames, 5000) << log;
        if (c.log != nullptr) EXPECT_NE(log.find(c.log), std::string::npos) << log;
        else EXPECT_EQ(log.find("Warning : "), std::string::npos) << log;
        std::vector<int32_t> got = f.read_all();
        for (int32_t& v : got) v >>= 16;  // read left-justified
        EXPECT_EQ(got, src) << log;
        ASSERT_EQ(nb_seek(f.h, 4999), 4999);
        int32_t last[2] = {};
        ASSERT_EQ(nb_readf_int(f.h, last, 1), 1);
        EXPECT_EQ(last[0], src[2 * 4999] << 16);
    }
}

// flac --keep-foreign-metadata keeps the RIFF chunks other than the samples
// in APPLICATION 'riff' blocks.
bytes bext_body() {
    builder b;
    b.text("A night recording", 256).text("nimbrel tests", 32).text("REF-0042", 32).text("2024-05-06", 10).text("07:08:09", 8);
    b.u32(48000).u32(1).u16(1).zeros(64).zeros(10).zeros(180);
    b.text("A=PCM,F=44100,W=16,M=stereo\r\n", 30);
    return b.b;
}

bytes smpl_body() {
    builder b;
    b.u32(0).u32(0).u32(22675).u32(60).u32(0).u32(0).u32(0).u32(1).u32(0);
    b.u32(0).u32(0).u32(1000).u32(3999).u32(0).u32(2);  // one forward loop, frames 1000 to 3999, played twice
    return b.b;
}

std::string foreign_file(const temp_dir& dir) {
    const auto src = encoded::test_signal(2, 8000, 16, 0.5);
    builder d;
    for (int32_t v : src) d.u16(static_cast<uint16_t>(v));
    const bytes wav = riff_wave({chunk("fmt ", fmt_body(1, 2, 44100, 16)), chunk("bext", bext_body()), chunk("data", d.b),
                                 chunk("smpl", smpl_body())});
    const std::string out = dir.file("foreign.flac");
    EXPECT_TRUE(encode(dir, wav, "--keep-foreign-metadata", out));
    return out;
}

TEST(FlacForeign, RiffBlocksAreFoundAndLogged) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    opened f(foreign_file(dir));
    ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
    const std::string log = f.log();
    for (const char* want : {"Application     : 'riff' (foreign RIFF metadata)", "Foreign header  : 'RIFF' form 'WAVE'",
                             "Foreign RIFF chunk 'fmt ', 16 bytes", "Foreign RIFF chunk 'bext', 632 bytes",
                             "Foreign RIFF chunk 'data'", "Foreign RIFF chunk 'smpl', 60 bytes"})
        EXPECT_NE(log.find(want), std::string::npos) << "missing: " << want << "\n" << log;
    EXPECT_EQ(f.info.frames, 8000);
}

TEST(FlacForeign, RiffBlocksFillTheRecords) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    opened f(foreign_file(dir));
    ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
    nb_broadcast b{};
    nb_instrument inst{};
    const int has_bext = nb_command(f.h, NB_CMD_GET_BROADCAST, &b, sizeof b);
    const int has_inst = nb_command(f.h, NB_CMD_GET_INSTRUMENT, &inst, sizeof inst);
    ASSERT_NE(has_bext, 0);
    EXPECT_EQ(std::string(b.description, strnlen(b.description, sizeof b.description)), "A night recording");
    EXPECT_EQ(std::string(b.originator, strnlen(b.originator, sizeof b.originator)), "nimbrel tests");
    EXPECT_EQ(b.time_ref_low, 48000u);
    EXPECT_EQ(b.time_ref_high, 1u);
    EXPECT_EQ(b.bwf_version, 1);
    ASSERT_NE(has_inst, 0);
    EXPECT_EQ(inst.base_note, 60);
    ASSERT_EQ(inst.loop_count, 1);
    EXPECT_EQ(inst.loops[0].mode, NB_LOOP_FORWARD);
    EXPECT_EQ(inst.loops[0].start, 1000);
    EXPECT_EQ(inst.loops[0].count, 2);
}

// A copy of a FLAC file with foreign RIFF metadata into a WAV file takes
// the chunks the library does not read into a record whole, on their side
// of the samples; a copy into a container without room for them says so.
TEST(FlacForeign, ChunksOfNoRecordGoIntoACopy) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const auto src = encoded::test_signal(1, 3000, 16, 0.5);
    builder d;
    for (int32_t v : src) d.u16(static_cast<uint16_t>(v));
    const bytes ixml = chunk("iXML", bytes{'<', 'B', 'W', 'F', 'X', 'M', 'L', '/', '>'});
    const bytes tail = chunk("abcd", bytes{1, 2, 3});
    const std::string flac = dir.file("foreign.flac");
    ASSERT_TRUE(encode(dir, riff_wave({chunk("fmt ", fmt_body(1, 1, 44100, 16)), chunk("bext", bext_body()), ixml,
                                       chunk("data", d.b), tail}),
                       "--keep-foreign-metadata -T TRACKNUMBER=3", flac));
    for (const int format : {NB_FORMAT_WAV | NB_FORMAT_PCM_16, NB_FORMAT_OGG | NB_FORMAT_VORBIS}) {
        SCOPED_TRACE(format);
        opened in(flac);
        ASSERT_NE(in.h, nullptr) << encoded::failed_open_log();
        const std::string out = dir.file("copy");
        nb_info info{0, 44100, 1, format, 0, 0};
        nb_handle w = nb_open(out.c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(w, nullptr) << nb_strerror(nullptr);
        nb_handle from = in.h;
        ASSERT_EQ(nb_command(w, NB_CMD_COPY_RECORDS, &from, sizeof from), 1);
        std::vector<char> log(65536);
        nb_command(w, NB_CMD_GET_LOG_TEXT, log.data(), static_cast<int>(log.size()));
        std::vector<int32_t> s(3000);
        ASSERT_EQ(nb_readf_int(in.h, s.data(), 3000), 3000);
        nb_writef_int(w, s.data(), 3000);
        ASSERT_EQ(nb_close(w), 0) << nb_strerror(nullptr);
        // A comment that is none of the text items is named either way.
        if ((format & NB_FORMAT_CONTAINER_MASK) == NB_FORMAT_OGG) {
            EXPECT_NE(std::string(log.data()).find("the chunks 'iXML', 'abcd' and the comment TRACKNUMBER of"), std::string::npos)
                << log.data();
            continue;
        }
        EXPECT_NE(std::string(log.data()).find("files cannot hold the comment TRACKNUMBER of"), std::string::npos) << log.data();
        const bytes copy = read_file(out);
        const auto at = [&](const bytes& c) {
            return std::search(copy.begin(), copy.end(), c.begin(), c.end()) - copy.begin();
        };
        const bytes data_id{'d', 'a', 't', 'a'};
        const auto data = at(data_id);
        EXPECT_LT(at(ixml), data);
        EXPECT_GT(at(tail), data);
        EXPECT_LT(at(tail), static_cast<long>(copy.size()));
    }
}

// Seeks in a damaged stream, where libFLAC's own seek goes by frame numbers
// that a read from the start need not agree with: each lands on the
// samples a read from the start gives there, whichever way it goes (ahead
// of the position it decodes on; behind it, from the nearest place a
// decode from the start passed; or from the start).
TEST(FlacDamage, SeeksInADamagedStreamLandWhereAReadFromTheStartIs) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    for (bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "Ogg FLAC" : "FLAC");
        const std::string out = dir.file(ogg ? "d.oga" : "d.flac");
        ASSERT_TRUE(encode(dir, pcm_wav(2, 44100, 16, encoded::test_signal(2, 400000, 16, 0.7)),
                           std::string(ogg ? "--ogg " : "") + "--no-padding", out));
        bytes b = read_file(out);
        b = encoded::flipped(encoded::flipped(b, b.size() / 5, 30), b.size() * 3 / 5, 30);
        temp_file t(b, ".flac");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        const std::vector<int32_t> through = f.read_all();
        ASSERT_EQ(static_cast<int64_t>(through.size()), f.info.frames * 2) << f.log();
        ASSERT_NE(f.log().find("Warning : "), std::string::npos) << "the damage is seen";
        const int64_t n = f.info.frames;
        for (int64_t at : {n / 2, n / 2 + 7000, n - 1, n / 4, int64_t{100003}, n - 200000, int64_t{17}, n * 4 / 5}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(nb_seek(f.h, at), at);
            int32_t got[2 * 300] = {};
            const int64_t k = nb_readf_int(f.h, got, 300);
            ASSERT_EQ(k, std::min<int64_t>(300, n - at));
            for (int64_t i = 0; i < 2 * k; ++i)
                ASSERT_EQ(got[i], through[static_cast<std::size_t>(2 * at + i)]) << "sample " << i;
        }
    }
}

// A fixed-blocksize stream counts its frames in blocks of STREAMINFO's
// block size. When STREAMINFO's sizes are wrong (a flipped byte, or a
// careless writer), the frames' own size places them: the count, the
// samples and every seek stay right, and the log says what disagrees.
TEST(FlacDamage, WrongBlockSizesInStreamInfo) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const int64_t frames = 10007;
    const std::vector<int32_t> source = encoded::test_signal(2, frames, 16, 0.8);
    for (bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "Ogg FLAC" : "FLAC");
        const std::string out = dir.file(ogg ? "fixed.oga" : "fixed.flac");
        ASSERT_TRUE(encode(dir, pcm_wav(2, 44100, 16, source), std::string(ogg ? "--ogg " : "") + "-b 1152", out));
        const bytes good = read_file(out);
        // STREAMINFO's minimum and maximum block size follow "fLaC" and the
        // block's header; in Ogg they are on the first page.
        const std::size_t field = static_cast<std::size_t>(
            std::search(good.begin(), good.end(), std::begin("fLaC"), std::end("fLaC") - 1) - good.begin() + 8);
        ASSERT_EQ(good[field] << 8 | good[field + 1], 1152);
        const struct {
            unsigned min, max;
        } sizes[] = {{2048, 2048}, {576, 576}, {1024, 1152}, {1152, 4608}, {17536, 1152}};
        for (const auto& z : sizes) {
            SCOPED_TRACE(std::to_string(z.min) + " to " + std::to_string(z.max));
            bytes b = good;
            b[field] = static_cast<uint8_t>(z.min >> 8), b[field + 1] = static_cast<uint8_t>(z.min);
            b[field + 2] = static_cast<uint8_t>(z.max >> 8), b[field + 3] = static_cast<uint8_t>(z.max);
            if (ogg) encoded::fix_ogg_crc(b, encoded::ogg_pages(b).front());
            temp_file t(b, ".flac");
            opened f(t.path());
            ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
            EXPECT_EQ(f.info.frames, frames);
            EXPECT_NE(f.log().find("the first frame holds 1152"), std::string::npos) << f.log();
            const std::vector<int32_t> all = f.read_all(333);
            ASSERT_EQ(all.size(), source.size());
            for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], source[i] << 16) << "sample " << i;
            // Backward and forward, after reads that stop inside a frame.
            for (int64_t at : {int64_t{2000}, int64_t{790}, int64_t{8042}, int64_t{790}, frames - 1, int64_t{0}, int64_t{5000}}) {
                SCOPED_TRACE(at);
                ASSERT_EQ(nb_seek(f.h, at), at);
                int32_t got[2 * 100] = {};
                const int64_t k = nb_readf_int(f.h, got, 100);
                ASSERT_EQ(k, std::min<int64_t>(100, frames - at));
                for (int64_t i = 0; i < 2 * k; ++i) ASSERT_EQ(got[i], source[static_cast<std::size_t>(2 * at + i)] << 16);
            }
        }
        // STREAMINFO as the encoder wrote it gives no such warning.
        temp_file t(good, ".flac");
        opened f(t.path());
        EXPECT_EQ(f.log().find("Warning"), std::string::npos) << f.log();
    }
}

// Cut files: the open fails with a reason, or it works and the reads end,
// with a warning once the stream stops short. Never a crash or a hang.
TEST(FlacDamage, TruncatedStreams) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    for (bool ogg : {false, true}) {
        const std::string out = dir.file(ogg ? "t.oga" : "t.flac");
        ASSERT_TRUE(encode(dir, pcm_wav(2, 44100, 16, encoded::test_signal(2, 30000, 16, 0.7)), ogg ? "--ogg" : "", out));
        const bytes whole = read_file(out);
        for (std::size_t cut : {std::size_t{3}, std::size_t{20}, std::size_t{41}, std::size_t{90}, whole.size() / 3,
                                whole.size() / 2, whole.size() - 1}) {
            SCOPED_TRACE((ogg ? "Ogg FLAC cut at " : "FLAC cut at ") + std::to_string(cut));
            temp_file t(bytes(whole.begin(), whole.begin() + static_cast<long>(cut)), ".flac");
            opened f(t.path());
            if (f.h == nullptr) {
                EXPECT_STRNE(nb_strerror(nullptr), "No error.");
                continue;
            }
            const std::size_t got = f.read_all().size() / 2;
            EXPECT_LT(got, 30000u);
            // A cut inside a frame ends the reading early; in Ogg the pages
            // before the cut end on a whole frame, whose end is the count.
            const std::string log = f.log();
            if (contains(log, "Warning : the FLAC stream's last frame ends at frame")) {
                EXPECT_EQ(static_cast<int64_t>(got), f.info.frames) << log;
            } else if (ogg && contains(log, "Warning : none of the FLAC stream's frames is on an intact Ogg page")) {
                // The cut is inside the only page of frames.
                EXPECT_EQ(got, 0u) << log;
                EXPECT_EQ(f.info.frames, 0) << log;
            } else {
                EXPECT_NE(log.find("Warning : the FLAC stream ended after"), std::string::npos) << log;
            }
            double p = -1;
            nb_command(f.h, NB_CMD_CALC_SIGNAL_MAX, &p, sizeof p);
            EXPECT_GE(p, 0.0);
        }
    }
}

TEST(FlacDamage, CorruptedAudioIsWarnedAboutAndReadToTheEnd) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    for (bool ogg : {false, true}) {
        SCOPED_TRACE(ogg ? "Ogg FLAC" : "FLAC");
        const std::string out = dir.file(ogg ? "c.oga" : "c.flac");
        ASSERT_TRUE(encode(dir, pcm_wav(2, 44100, 16, encoded::test_signal(2, 60000, 16, 0.7)),
                           std::string(ogg ? "--ogg " : "") + "--no-padding", out));
        const bytes whole = read_file(out);
        for (std::size_t at : {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4}) {
            SCOPED_TRACE("bytes flipped at " + std::to_string(at));
            temp_file t(encoded::flipped(whole, at, 40), ".flac");
            opened f(t.path());
            ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
            const std::size_t got = f.read_all().size() / 2;
            EXPECT_LE(got, 60000u);
                        // libFLAC reports a damaged frame and goes on. In Ogg a page that
            // fails its CRC is dropped (the page check at open says so): its
            // frames are lost (read as silence, so the count stays), or
            // libFLAC conceals the loss.
            const std::string log = f.log();
            EXPECT_TRUE(log.find("Warning : FLAC decoding") != std::string::npos ||
                        log.find("fails its CRC check") != std::string::npos ||
                        log.find("are lost; they are read as silence") != std::string::npos ||
                        log.find("do not match the MD5 signature") != std::string::npos)
                << log;
            EXPECT_EQ(got, 60000u);
        }
    }
}

// An Ogg FLAC page that fails its CRC is dropped, and with it the frames
// that end on it: only those read as silence, with a warning naming them.
// The frames after them keep their samples and their place, whether read
// from the start or reached by a seek, and the peak scan leaves the
// position where it was.
TEST(FlacDamage, ALostOggPageLosesOnlyItsOwnFrames) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const int64_t frames = 150011;
    const std::vector<int32_t> source = encoded::test_signal(2, frames, 16, 0.8);
    const std::string out = dir.file("lost.oga");
    ASSERT_TRUE(encode(dir, pcm_wav(2, 44100, 16, source), "--ogg --no-padding", out));
    const bytes good = read_file(out);
    const std::vector<encoded::ogg_page_ref> pages = encoded::ogg_pages(good);
    ASSERT_GT(pages.size(), 6u);
    auto granule = [&](std::size_t page) {
        int64_t g = 0;
        for (int i = 7; i >= 0; --i) g = g << 8 | good[pages[page].offset + 6 + static_cast<std::size_t>(i)];
        return g;
    };
    for (std::size_t page : {pages.size() / 2, std::size_t{3}, pages.size() - 2}) {
        SCOPED_TRACE("page " + std::to_string(page) + " of " + std::to_string(pages.size()));
        bytes b = good;
        b[pages[page].offset + pages[page].length / 2] ^= 0x10;
        temp_file t(b, ".oga");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        ASSERT_EQ(f.info.frames, frames);
        const std::vector<int32_t> all = f.read_all(777);
        ASSERT_EQ(all.size(), source.size()) << f.log();
        // The frames that differ from the source are one run of silence.
        int64_t first = -1, last = -1;
        for (int64_t i = 0; i < frames; ++i)
            if (all[2 * i] != source[2 * i] << 16 || all[2 * i + 1] != source[2 * i + 1] << 16) {
                if (first < 0) first = i;
                last = i;
            }
        ASSERT_GE(first, 0) << "the damage is read";
        // Lost are the frames that end on the page, and the one that goes on
        // from it to the next page if there is one.
        const bool goes_on = good[pages[page + 1].offset + 5] & 1;
        EXPECT_EQ(first, granule(page - 1)) << "frames " << first << " to " << last;
        if (goes_on)
            EXPECT_LT(last, granule(page + 1)) << "frames " << first << " to " << last;
        else
            EXPECT_EQ(last + 1, granule(page)) << "frames " << first << " to " << last;
        for (int64_t i = first; i <= last; ++i) ASSERT_EQ(all[2 * i] | all[2 * i + 1], 0) << "frame " << i;
        const std::string log = f.log();
        EXPECT_NE(log.find("FLAC frames " + std::to_string(first) + " to " + std::to_string(last) + " are lost"), std::string::npos)
            << log;
        // Seeks back and forth: before, inside and after the lost frames.
        for (int64_t at : {last + 1, first / 2, (first + last) / 2, frames - 5, first, int64_t{0}, last, last + 3000, first - 1}) {
            if (at < 0 || at >= frames) continue;
            SCOPED_TRACE(at);
            ASSERT_EQ(nb_seek(f.h, at), at);
            int32_t got[2 * 500] = {};
            const int64_t k = nb_readf_int(f.h, got, 500);
            ASSERT_EQ(k, std::min<int64_t>(500, frames - at));
            for (int64_t i = 0; i < 2 * k; ++i) ASSERT_EQ(got[i], all[static_cast<std::size_t>(2 * at + i)]) << "sample " << i;
            if (at == first && at + 1000 <= frames) {
                // The peak scan decodes the whole stream; the read goes on where it was.
                EXPECT_GT(f.peak(), 0.0);
                ASSERT_EQ(nb_readf_int(f.h, got, 500), 500);
                for (int64_t i = 0; i < 2 * 500; ++i)
                    ASSERT_EQ(got[i], all[static_cast<std::size_t>(2 * (at + k) + i)]) << "after the peak scan, sample " << i;
            }
        }
    }
}

// A short Ogg FLAC stream has all its frames on one page: when that page
// fails its CRC, the count is what a read gives (none), with a warning,
// whatever STREAMINFO says.
TEST(FlacDamage, AStreamWhoseOnlyAudioPageIsLostCountsWhatItReads) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const std::vector<int32_t> source = encoded::test_signal(1, 3000, 16, 0.5);
    const std::string out = dir.file("one.oga");
    ASSERT_TRUE(encode(dir, pcm_wav(1, 8000, 16, source), "--ogg", out));
    const bytes good = read_file(out);
    const std::vector<encoded::ogg_page_ref> pages = encoded::ogg_pages(good);
    ASSERT_GE(pages.size(), 3u);
    bytes b = good;
    b[pages.back().offset + pages.back().length / 2] ^= 0x10;
    temp_file t(b, ".oga");
    opened f(t.path());
    ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
    EXPECT_EQ(f.info.frames, 0);
    EXPECT_TRUE(f.read_all(777).empty());
    EXPECT_EQ(nb_error(f.h), 0) << nb_strerror(f.h);
    const std::string log = f.log();
    EXPECT_NE(log.find("none of the FLAC stream's frames is on an intact Ogg page; STREAMINFO gives 3000 frames, the file "
                       "has 0"),
              std::string::npos)
        << log;
}

// STREAMINFO's MD5 is checked only when the handle asks for it, on the
// next decode from the start (the peak scan's).
TEST(FlacDamage, AWrongMd5IsFoundOnlyWhenChecksumsAreVerified) {
    NB_REQUIRE_TOOL("flac");
    temp_dir dir;
    const std::string out = dir.file("m.flac");
    ASSERT_TRUE(encode(dir, pcm_wav(1, 8000, 16, encoded::test_signal(1, 9000, 16, 0.5)), "--no-padding", out));
    bytes file = read_file(out);
    ASSERT_GT(file.size(), 42u);
    file[26] ^= 0x5A;  // the first byte of STREAMINFO's MD5
    temp_file t(file, ".flac");
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified" : "not verified");
        opened f(t.path());
        ASSERT_NE(f.h, nullptr) << encoded::failed_open_log();
        reinterpret_cast<nb_file*>(f.h)->verify_checksums = verify;
        EXPECT_GT(f.peak(), 0.0);  // a decode from the start to the end
        EXPECT_EQ(f.log().find("do not match the MD5 signature") != std::string::npos, verify) << f.log();
    }
}

TEST(FlacDamage, NotFlacAfterTheMarkerFailsTheOpen) {
    temp_file t(bytes{'f', 'L', 'a', 'C', 0x80, 0, 0, 4, 1, 2, 3, 4}, ".flac");
    opened f(t.path());
    EXPECT_EQ(f.h, nullptr);
    EXPECT_NE(encoded::failed_open_log().find("Error : "), std::string::npos) << encoded::failed_open_log();
}

}  // namespace
