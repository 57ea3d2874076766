// Cue points, the cart record, raw chunks and stored checksums through
// the C interface: read from the files that hold them, written by the
// RIFF/WAVE writer and by updates of RIFF/WAVE, RF64 and Wave64 files, and
// verified against the samples.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <md5.h>

#include "containers.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "opened.hpp"

using namespace fixture;

namespace {

// Joins the parts end to end and adds no header or padding of its own, so a list type such as
// "adtl" can be put straight in front of finished subchunks.
bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each pair is an id and a frame. The id is also written as the second field, and the frame goes
// only into the last one, so {4, 5} has to read back as id 4 at frame 5; a reader that took the
// second field for the position would give 4.
bytes cue_body(const std::vector<std::pair<uint32_t, uint32_t>>& points) {
    builder b;
    b.u32(static_cast<uint32_t>(points.size()));
    for (const auto& p : points) b.u32(p.first).u32(p.first).id("data").u32(0).u32(0).u32(p.second);
    return b.b;
}

// The same layout serves "labl" and "note": the id of the cue point, then the text in a field one
// byte longer than the text, which leaves room for its terminator.
bytes labl(const char* kind, uint32_t id, const std::string& text) {
    builder b;
    b.u32(id).text(text, text.size() + 1);
    return chunk(kind, b.b);
}

// Clearing the whole struct first is what ends the strings: each copy stops one byte short of its
// field, so the last byte stays zero however long the text is. A purpose is set only for a point
// with a length, that is, a region.
nb_cue_point point(uint32_t id, int64_t frame, const std::string& label, const std::string& note = "",
                   int64_t length = 0) {
    nb_cue_point p;
    std::memset(&p, 0, sizeof p);
    p.id = id;
    p.frame = frame;
    p.length = length;
    if (length) std::memcpy(p.purpose, "rgn ", 4);
    std::memcpy(p.label, label.data(), std::min(label.size(), sizeof p.label - 1));
    std::memcpy(p.note, note.data(), std::min(note.size(), sizeof p.note - 1));
    return p;
}

// Asks for the count first and sizes the array by it. Because n starts at zero, a count command
// that writes nothing yields an empty vector, and the second command is then left out. That second
// command is expected to return the number of points.
std::vector<nb_cue_point> cues_of(nb_handle h) {
    uint32_t n = 0;
    nb_command(h, NB_CMD_GET_CUE_COUNT, &n, sizeof n);
    std::vector<nb_cue_point> v(n);
    if (n) {
        EXPECT_EQ(nb_command(h, NB_CMD_GET_CUE, v.data(), static_cast<int>(n * sizeof(nb_cue_point))), static_cast<int>(n));
    }
    return v;
}

// Returns the 16 raw digest bytes, not hex text. The length is passed explicitly because a digest
// may contain zero bytes, which would otherwise end the string early.
std::string md5_of(const bytes& b) {
    MD5_CTX c;
    MD5Init(&c);
    MD5Update(&c, b.data(), b.size());
    uint8_t d[16];
    MD5Final(d, &c);
    return std::string(reinterpret_cast<char*>(d), 16);
}

// The cast keeps the two's complement bits of a negative sample, so -7 is stored as 0xFFF9.
bytes s16(const std::vector<int16_t>& v) {
    builder b;
    for (int16_t s : v) b.u16(static_cast<uint16_t>(s));
    return b.b;
}

// Seven 16-bit mono frames, 14 bytes. The largest magnitude is 16384, first reached at frame 2,
// which is 0.5 of full scale (16384 / 32768); the peak and checksum tests below rely on these
// numbers.
const bytes k_samples = s16({0, 100, -16384, 16384, 7, -7, 3});

// The extra chunks go between "fmt " and "data", so a reader meets them before the samples. The
// format is fixed at mono, 8000 Hz, 16 bits, and the data may have any length, including one that
// ends in half a frame.
bytes wav_of(const bytes& data, std::vector<bytes> chunks) {
    std::vector<bytes> all = {chunk("fmt ", fmt_body(1, 1, 8000, 16))};
    all.insert(all.end(), chunks.begin(), chunks.end());
    all.push_back(chunk("data", data));
    return riff_wave(all);
}

}  // namespace

// ---------------------------------------------------------------------------
// Cue points

TEST(Cue, ReadWithLabelsNeverPastTheCallersArray) {
    // The texts for point 4 come before the one for point 1, the reverse of the cue chunk's order,
    // so they can only be matched by id and not by place.
    temp_file t(wav_of(k_samples, {chunk("cue ", cue_body({{1, 2}, {4, 5}, {9, 6}})),
                                   chunk("LIST", cat({bytes{'a', 'd', 't', 'l'}, labl("labl", 4, "Chorus"),
                                                      labl("note", 4, "loud"), labl("labl", 1, "Start")}))}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    uint32_t count = 0;
    EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CUE_COUNT, &count, sizeof count), 1);
    EXPECT_EQ(count, 3u);
    std::vector<nb_cue_point> buf(3);
    // A known byte in every position makes a write past the allowed two entries visible: an
    // untouched id still reads 0x5A5A5A5A.
    std::memset(buf.data(), 0x5A, buf.size() * sizeof(nb_cue_point));
    // Room for two: the third entry keeps its bytes.
    EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CUE, buf.data(), static_cast<int>(2 * sizeof(nb_cue_point))), 3);
    // The 3 returned above is the number of points in the file, not the 2 that fitted, so a caller
    // can tell from it that the array was too small.
    EXPECT_EQ(buf[0].id, 1u);
    EXPECT_EQ(buf[0].frame, 2);
    EXPECT_STREQ(buf[0].label, "Start");
    EXPECT_EQ(buf[1].id, 4u);
    EXPECT_EQ(buf[1].frame, 5);
    EXPECT_STREQ(buf[1].label, "Chorus");
    EXPECT_STREQ(buf[1].note, "loud");
    EXPECT_EQ(buf[2].id, 0x5A5A5A5Au);
    // One byte less than a single entry has room for no point at all, and the command returns 0.
    EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CUE, buf.data(), static_cast<int>(sizeof(nb_cue_point) - 1)), 0);
}

TEST(Cue, AiffMarkersAreCuePoints) {
    // AIFF is big-endian, hence the flag given to the builder here and to the chunk below.
    builder mark(true);
    // A marker count of 2, then for each marker a 16-bit id, a 32-bit position in frames and a
    // counted string. The name sits inside the marker itself, so no separate label list is needed.
    mark.u16(2).u16(1).u32(3).data(pstring("In")).u16(2).u32(6).data(pstring("Out"));
    temp_file t(aiff_pcm(1, 8000, 16, {1, 2, 3, 4, 5, 6, 7}, {chunk("MARK", mark.b, true)}), ".aiff");
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    const auto cues = cues_of(f.h);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].id, 1u);
    EXPECT_EQ(cues[0].frame, 3);
    EXPECT_STREQ(cues[0].label, "In");
    EXPECT_EQ(cues[1].frame, 6);
    EXPECT_STREQ(cues[1].label, "Out");
}

TEST(Cue, WrittenAndUpdatedInEveryRiffContainer) {
    // The first point is a plain marker at frame 0; the second is a region of two frames from
    // frame 4 with a note, so length, purpose and note all have to survive the file.
    const std::vector<nb_cue_point> set = {point(1, 0, "Top"), point(2, 4, "Hit", "check", 2)};
    struct container_case {
        const char* name;
        bytes file;
    };
    const bytes data = k_samples;
    // The RIFF/WAVE file starts with a cue point of its own, id 7, which the update has to
    // replace. The other two start with none, so there the chunks have to be added.
    const std::vector<container_case> cases = {
        {"RIFF/WAVE", wav_of(data, {chunk("cue ", cue_body({{7, 1}}))})},
        {"RF64", rf64_file(ds64_body(0, data.size(), 7), {chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", data)})},
        {"Wave64", w64_file({w64_chunk("fmt ", fmt_body(1, 1, 8000, 16)), w64_chunk("data", data)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        {
            // Each step has its own scope, so this handle is gone before the file is opened again
            // and the next step sees what was really stored.
            opened f(t, NB_MODE_RDWR);
            ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
            // The command takes a pointer to non-const data for getting and setting alike, hence
            // the cast. The size is in bytes, and 1 means the points were accepted.
            EXPECT_EQ(nb_command(f.h, NB_CMD_SET_CUE, const_cast<nb_cue_point*>(set.data()),
                                 static_cast<int>(set.size() * sizeof(nb_cue_point))),
                      1);
        }
        {
            opened f(t);
            ASSERT_NE(f.h, nullptr);
            const auto got = cues_of(f.h);
            ASSERT_EQ(got.size(), 2u) << f.log();
            EXPECT_STREQ(got[0].label, "Top");
            EXPECT_EQ(got[1].frame, 4);
            EXPECT_EQ(got[1].length, 2);
            EXPECT_EQ(std::memcmp(got[1].purpose, "rgn ", 4), 0);
            EXPECT_STREQ(got[1].note, "check");
            // point() left this field at zero, so the 2 must have been filled in on the way
            // through the file.
            EXPECT_EQ(got[1].position, 2u);
            EXPECT_EQ(f.log().find("Warning"), std::string::npos) << f.log();
            // Rewriting the chunks around the samples must not cost any: all seven frames are
            // still there.
            EXPECT_EQ(f.read_all().size(), 7u);
        }
        {
            opened f(t, NB_MODE_RDWR);
            // A null pointer with size 0 is a valid request that removes all points, not an error.
            EXPECT_EQ(nb_command(f.h, NB_CMD_SET_CUE, nullptr, 0), 1);
        }
        opened f(t);
        EXPECT_TRUE(cues_of(f.h).empty()) << f.log();
    }
}

TEST(Cue, NewFileAndRefusedPoints) {
    temp_dir d;
    const std::string path = d.file("cues.wav");
    nb_info info{0, 8000, 1, NB_FORMAT_WAV | NB_FORMAT_PCM_16, 0, 0};
    nb_handle w = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(w, nullptr);
    // Two points share id 1. Labels and notes refer to a point by its id, so they could not be
    // told apart in the file, and the whole set is refused.
    std::vector<nb_cue_point> bad = {point(1, 0, "a"), point(1, 3, "b")};
    EXPECT_EQ(nb_command(w, NB_CMD_SET_CUE, bad.data(), static_cast<int>(bad.size() * sizeof(nb_cue_point))), 0);
    // The cue chunk holds positions in 32 bits, whose largest value is 4294967295; this frame is
    // one more.
    bad = {point(1, int64_t{1} << 32, "far")};
    EXPECT_EQ(nb_command(w, NB_CMD_SET_CUE, bad.data(), sizeof(nb_cue_point)), 0);
    EXPECT_EQ(nb_command(w, NB_CMD_SET_CUE, bad.data(), sizeof(nb_cue_point) + 1), 0);
    // point() cuts the 300 characters to what the label field holds beside its terminator, the 255
    // compared below.
    nb_cue_point ok = point(3, 5, std::string(300, 'x'));
    // The refusals above leave the handle usable, and only this point may reach the file: the
    // count of 1 below would show any left over from a refused set.
    EXPECT_EQ(nb_command(w, NB_CMD_SET_CUE, &ok, sizeof ok), 1);
    const int32_t samples[10] = {};
    EXPECT_EQ(nb_writef_int(w, samples, 10), 10);
    EXPECT_EQ(nb_close(w), 0);
    opened f(path);
    const auto got = cues_of(f.h);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frame, 5);
    EXPECT_EQ(std::string(got[0].label), std::string(255, 'x'));
    // A handle opened only for reading refuses the change, even with a point that was accepted
    // before.
    opened r(path);
    EXPECT_EQ(nb_command(r.h, NB_CMD_SET_CUE, &ok, sizeof ok), 0);
}

// ---------------------------------------------------------------------------
// Cart

nb_cart sample_cart() {
    nb_cart c;
    std::memset(&c, 0, sizeof c);
    std::memcpy(c.version, "0101", 4);
    std::memcpy(c.title, "Morning News", 12);
    std::memcpy(c.cut_id, "CUT-42", 6);
    std::memcpy(c.start_date, "2024-01-01", 10);
    c.level_ref = -12345;
    std::memcpy(c.post_timers[3].usage, "SEC1", 4);
    c.post_timers[3].value = 48000;
    std::memcpy(c.url, "http://example.invalid/", 23);
    std::memcpy(c.tag_text, "tags\r\n", 6);
    c.tag_text_size = 6;
    return c;
}

TEST(Cart, SetInPlaceByRebuildAndOnNewFiles) {
    const nb_cart want = sample_cart();
    auto check = [&](const std::string& path) {
        opened f(path);
        ASSERT_NE(f.h, nullptr);
        nb_cart got;
        // Filling the struct with 0xA5 means the command has to set each byte that is compared;
        // one it skipped would differ from the cleared original.
        std::memset(&got, 0xA5, sizeof got);
        ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CART, &got, sizeof got), 1);
        EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0);
        // Holds for all three files because each has seven frames: the two made from k_samples and
        // the new one written below.
        EXPECT_EQ(f.read_all().size(), 7u);
    };
    temp_dir d;
    // In place: the padding beside the old cart takes the new one.
    const std::string in_place = d.file("in_place.wav");
    cart_fields old;
    old.title = "old";
    write_file(in_place, wav_of(k_samples, {chunk("cart", cart_body(old)), chunk("JUNK", bytes(64, 0))}));
    const std::string rebuilt = d.file("rebuilt.wav");
    write_file(rebuilt, wav_of(k_samples, {}));
    for (const std::string& path : {in_place, rebuilt}) {
        SCOPED_TRACE(path);
        // Taken before the update, as the size afterwards is compared with it.
        const bytes before = read_file(path);
        {
            opened f(path, NB_MODE_RDWR);
            ASSERT_NE(f.h, nullptr);
            EXPECT_EQ(nb_command(f.h, NB_CMD_SET_CART, const_cast<nb_cart*>(&want), sizeof want), 1);
        }
        // Only the file with a cart and padding must keep its size. The other one had no cart
        // chunk, so its file has to be rebuilt to take one.
        if (path == in_place) {
            EXPECT_EQ(read_file(path).size(), before.size());
        }
        check(path);
    }
    const std::string fresh = d.file("new.wav");
    nb_info info{0, 8000, 1, NB_FORMAT_WAV | NB_FORMAT_PCM_16, 0, 0};
    nb_handle w = nb_open(fresh.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(w, nullptr);
    // On a new file the cart is given before the first sample is written.
    EXPECT_EQ(nb_command(w, NB_CMD_SET_CART, const_cast<nb_cart*>(&want), sizeof want), 1);
    const int32_t samples[7] = {};
    nb_writef_int(w, samples, 7);
    EXPECT_EQ(nb_close(w), 0);
    check(fresh);
    // AIFF has no cart chunk.
    temp_file aiff(aiff_pcm(1, 8000, 16, {1, 2}), ".aiff");
    opened a(aiff, NB_MODE_RDWR);
    ASSERT_NE(a.h, nullptr);
    EXPECT_EQ(nb_command(a.h, NB_CMD_SET_CART, const_cast<nb_cart*>(&want), sizeof want), 0);
}

// ---------------------------------------------------------------------------
// Raw chunks

TEST(RawChunk, BodiesByIdAndIndexWithinTheCallersRoom) {
    const std::string xml = "<BWFXML><TAKE>1</TAKE></BWFXML>";
    temp_file t(wav_of(k_samples, {chunk("iXML", bytes(xml.begin(), xml.end())), chunk("abcd", {1, 2, 3}),
                                   chunk("abcd", {4, 5})}));
    opened f(t);
    ASSERT_NE(f.h, nullptr);
    // The filler shows where writing stopped: with a capacity of 8, the ninth character must still
    // be '#'.
    std::string buf(64, '#');
    nb_chunk_data q;
    std::memset(&q, 0, sizeof q);
    std::memcpy(q.id, "iXML", 4);
    q.data = buf.data();
    q.capacity = 8;
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CHUNK, &q, sizeof q), 1);
    // The size reported is that of the whole body, 31 bytes, although only 8 were copied, so a
    // caller can make room and ask again.
    EXPECT_EQ(q.size, xml.size());
    EXPECT_EQ(buf.substr(0, 9), xml.substr(0, 8) + "#");
    std::memcpy(q.id, "abcd", 4);
    // The index counts from zero among the chunks with the same id, so 1 is the second "abcd"
    // chunk, with the body {4, 5}, no matter that an "iXML" chunk comes first.
    q.index = 1;
    q.capacity = buf.size();
    ASSERT_EQ(nb_command(f.h, NB_CMD_GET_CHUNK, &q, sizeof q), 1);
    EXPECT_EQ(q.size, 2u);
    EXPECT_EQ(buf[0], 4);
    // There are two "abcd" chunks, so index 2 is one past the last and the command returns 0.
    q.index = 2;
    EXPECT_EQ(nb_command(f.h, NB_CMD_GET_CHUNK, &q, sizeof q), 0);
}

// ---------------------------------------------------------------------------
// Checksums

nb_checksum checksum_of(nb_handle h, int expect = 1) {
    nb_checksum k;
    std::memset(&k, 0, sizeof k);
    EXPECT_EQ(nb_command(h, NB_CMD_GET_CHECKSUM, &k, sizeof k), expect);
    return k;
}

// Has to be called before the peak scan or the read that is to do the checking, as the tests below
// do.
void verify_on(nb_handle h) {
    int on = 1;
    nb_command(h, NB_CMD_SET_VERIFY_CHECKSUMS, &on, sizeof on);
}

TEST(Checksum, StoredMd5IsVerifiedByThePeakScanOrAFullRead) {
    // An odd byte after the last whole frame belongs to the data too.
    const bytes data = cat({k_samples, bytes{0x11}});
    const std::string good = md5_of(data);
    std::string bad = good;
    // One changed bit is enough for a mismatch and leaves the rest of the digest as it was.
    bad[0] ^= 1;
    struct md5_case {
        const char* name;
        std::string stored;
        bool full_read;
        int status;
        const char* line;
    };
    const std::vector<md5_case> cases = {
        {"match, peak", good, false, NB_CHECKSUM_MATCH, "MD5 check : the data gives "},
        {"match, full read", good, true, NB_CHECKSUM_MATCH, "MD5 check : the data gives "},
        {"mismatch", bad, false, NB_CHECKSUM_MISMATCH, "Warning : the data gives the MD5 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_file t(wav_of(data, {chunk("MD5 ", bytes(c.stored.begin(), c.stored.end()))}));
        opened f(t);
        ASSERT_NE(f.h, nullptr);
        // Opening the file finds the stored value but does not compare it with the samples.
        EXPECT_EQ(checksum_of(f.h).status, NB_CHECKSUM_NOT_CHECKED);
        verify_on(f.h);
        if (c.full_read)
            f.read_all(2);
        else
            EXPECT_EQ(f.peak(), 16384);
        // Asked again after the samples have been gone through, as the status is settled only
        // then.
        const nb_checksum k = checksum_of(f.h);
        EXPECT_EQ(k.kind, NB_CHECKSUM_MD5_CHUNK);
        EXPECT_EQ(k.status, c.status);
        // The computed digest is the true one in the mismatch case as well, while the stored one
        // stays as the file has it, so a caller can show both.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.computed), 16), good);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.stored), 16), c.stored);
        EXPECT_NE(f.log().find(c.line), std::string::npos) << f.log();
    }
    // Without an 'MD5 ' chunk there is nothing to compare with: the command returns 0 even with
    // verification on and a scan done.
    temp_file none(wav_of(data, {}));
    opened f(none);
    verify_on(f.h);
    f.peak();
    checksum_of(f.h, 0);
}

TEST(Checksum, EmbeddedOnWritingAndUpdating) {
    temp_dir d;
    const std::string fresh = d.file("new.wav");
    nb_info info{0, 8000, 1, NB_FORMAT_WAV | NB_FORMAT_PCM_16, 0, 0};
    nb_handle w = nb_open(fresh.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(w, nullptr);
    int on = 1;
    EXPECT_EQ(nb_command(w, NB_CMD_SET_EMBED_CHECKSUM, &on, sizeof on), 1);
    // The int interface carries a sample in the top bits of 32, so 1 << 16 becomes 1 in a 16-bit
    // file. That is why the digest is compared below with that of {1, 2, -3}.
    const int32_t samples[3] = {1 << 16, 2 << 16, -(3 << 16)};
    nb_writef_int(w, samples, 3);
    EXPECT_EQ(nb_close(w), 0);
    const std::string updated = d.file("old.wav");
    // This file has an 'MD5 ' chunk already and is updated without a sample being written, so the
    // new digest has to come from the data that is already there.
    write_file(updated, wav_of(k_samples, {chunk("MD5 ", bytes(16, 0))}));
    {
        opened u(updated, NB_MODE_RDWR);
        ASSERT_NE(u.h, nullptr);
        EXPECT_EQ(nb_command(u.h, NB_CMD_SET_EMBED_CHECKSUM, &on, sizeof on), 1);
    }
    // Both files go through the same check: the library's own verification must match, and the
    // stored digest must equal one computed here from the expected sample bytes.
    for (const auto& [path, data] : {std::pair{fresh, s16({1, 2, -3})}, std::pair{updated, k_samples}}) {
        SCOPED_TRACE(path);
        opened f(path);
        ASSERT_NE(f.h, nullptr);
        verify_on(f.h);
        f.peak();
        const nb_checksum k = checksum_of(f.h);
        EXPECT_EQ(k.status, NB_CHECKSUM_MATCH) << f.log();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.stored), 16), md5_of(data));
    }
}

TEST(Checksum, FlacStreaminfoMd5) {
    // The shell returns 0 only if it finds the encoder on the path; without it there is no file to
    // test, so the test is skipped, not failed.
    if (std::system("command -v flac >/dev/null 2>&1") != 0) GTEST_SKIP() << "no flac encoder";
    temp_dir d;
    const std::string wav = d.file("in.wav"), flac = d.file("out.flac");
    write_file(wav, wav_of(k_samples, {}));
    ASSERT_EQ(std::system(("flac -s -o '" + flac + "' '" + wav + "' 2>/dev/null").c_str()), 0);
    opened f(flac);
    ASSERT_NE(f.h, nullptr);
    EXPECT_EQ(checksum_of(f.h).kind, NB_CHECKSUM_FLAC_MD5);
    verify_on(f.h);
    f.peak();
    const nb_checksum k = checksum_of(f.h);
    EXPECT_EQ(k.status, NB_CHECKSUM_MATCH);
    // FLAC's MD5 covers the unencoded samples as little-endian 16-bit values, which are exactly
    // the bytes of k_samples, so the two digests are equal.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.stored), 16), md5_of(k_samples));
    EXPECT_NE(f.log().find("MD5 check : the decoded samples give the MD5 of STREAMINFO"), std::string::npos) << f.log();
}

TEST(Checksum, PeakChunkIsComparedWithTheMeasuredPeak) {
    for (float stored : {0.5f, 0.25f}) {
        SCOPED_TRACE(stored);
        builder peak;
        // Version 1, time stamp 0, then the one channel's peak value and its frame. Frame 2 holds
        // -16384, so 0.5 is the true peak and 0.25 is not. Both are exact in binary, which makes
        // the comparison with 0.5f below reliable.
        peak.u32(1).u32(0).f32(stored).u32(2);
        temp_file t(wav_of(k_samples, {chunk("PEAK", peak.b)}));
        opened f(t);
        f.peak();
        const char* line = stored == 0.5f ? "The 'PEAK' chunk's largest peak, 0.5, matches the samples\n"
                                          : "Warning : the 'PEAK' chunk's largest peak is 0.25, but the samples reach 0.5\n";
        EXPECT_NE(f.log().find(line), std::string::npos) << f.log();
    }
}

// A copy that takes the records of a file with cue points and a checksum,
// and gets new ones only after its samples: the chunks taken whole before
// the samples give way, so that the copy holds one set of each, the new.
TEST(Cue, SetAfterTheSamplesOfACopyReplacesTheCarriedOnes) {
    temp_dir d;
    const std::string from = d.file("from.wav"), to = d.file("to.wav");
    bytes adtl{'a', 'd', 't', 'l'};
    const bytes l = labl("labl", 1, "old");
    adtl.insert(adtl.end(), l.begin(), l.end());
    write_file(from, wav_of(k_samples, {chunk("cue ", cue_body({{1, 2}})), chunk("LIST", adtl), chunk("MD5 ", bytes(16, 7))}));
    opened in(from);
    ASSERT_NE(in.h, nullptr);
    nb_info info{0, 8000, 1, NB_FORMAT_WAV | NB_FORMAT_PCM_16, 0, 0};
    nb_handle w = nb_open(to.c_str(), NB_MODE_WRITE, &info);
    ASSERT_NE(w, nullptr);
    // The command reads the handle through a pointer, so it needs a variable that holds it.
    nb_handle source = in.h;
    ASSERT_EQ(nb_command(w, NB_CMD_COPY_RECORDS, &source, sizeof source), 1);
    int32_t samples[7];
    ASSERT_EQ(nb_readf_int(in.h, samples, 7), 7);
    nb_writef_int(w, samples, 7);
    const nb_cue_point fresh[] = {point(1, 5, "new"), point(2, 6, "two")};
    // By now all samples are written, so these points and the checksum below can only be stored
    // after the data or by rewriting the file.
    ASSERT_EQ(nb_command(w, NB_CMD_SET_CUE, const_cast<nb_cue_point*>(fresh), sizeof fresh), 1);
    int on = 1;
    ASSERT_EQ(nb_command(w, NB_CMD_SET_EMBED_CHECKSUM, &on, sizeof on), 1);
    ASSERT_EQ(nb_close(w), 0) << nb_strerror(nullptr);

    // Walk the copy's chunks: one 'cue ', one LIST/adtl, one 'MD5 '.
    const bytes file = read_file(to);
    int cue = 0, lists = 0, md5 = 0;
    // The first chunk follows the 12 bytes of "RIFF", the size and "WAVE". The loop ends as soon
    // as fewer than the 8 bytes of a chunk header are left.
    for (std::size_t at = 12; at + 8 <= file.size();) {
        const std::string id(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 4));
        const uint32_t n = static_cast<uint32_t>(file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | file[at + 7] << 24);
        cue += id == "cue ";
        md5 += id == "MD5 ";
        // LIST chunks of other types may be present, so only those whose first four body bytes are
        // "adtl" count; the bound is tested before those bytes are read.
        lists += id == "LIST" && at + 12 <= file.size() && std::memcmp(file.data() + at + 8, "adtl", 4) == 0;
        // Chunks start on even offsets, and the size leaves out the pad byte: a body of 11 bytes
        // moves the walk on by 8 + 11 + 1 = 20.
        at += 8 + n + (n & 1);
    }
    EXPECT_EQ(cue, 1);
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(md5, 1);
    opened out(to);
    ASSERT_NE(out.h, nullptr);
    const std::vector<nb_cue_point> got = cues_of(out.h);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].frame, 5);
    EXPECT_STREQ(got[0].label, "new");
    // The digest carried over from the source must be gone as well: the stored one has to fit the
    // samples of the copy.
    verify_on(out.h);
    out.peak();
    EXPECT_EQ(checksum_of(out.h).status, NB_CHECKSUM_MATCH) << out.log();
}
