// Files past the 4 GiB of 32-bit RIFF sizes, made sparse so that they cost
// no disk: frames skipped with nb_seek on a written file are a hole, and
// blocks of silence copied into a new file stay holes.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"

// Writes files of more than 4 GiB and small files with metadata records, then reads them back to
// check the RF64 or BW64 form, the samples and the records. The large tests share write_sparse,
// which seeks over a long gap and writes a short ramp, and expect_rf64, which looks at the raw
// header and then reads across the edge of the gap. One of them also runs the nimbrel-meta program
// on such a file and checks its copy the same way. The last test reaches into the handle's meta
// member through file.hpp to set records before writing.
extern char** environ;

using namespace fixture;

namespace {

// 32-bit stereo: 8 bytes a frame. 2^29 frames fill 4 GiB exactly.
constexpr int64_t k_past_4gib = (int64_t{1} << 29) + 100;
// Five GiB at 8 bytes a frame, which is 671088640 frames.
constexpr int64_t k_5gib = (int64_t{5} << 30) / 8;

// Bytes the file really takes on the disk.
uint64_t allocated(const std::string& path) {
    struct stat st {};
    // The file's length would count the holes too; st_blocks counts what is allocated, in units of
    // 512 bytes whatever the block size of the file system.
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

std::string read_string(const std::string& path, int id) {
    nb_info ri{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &ri);
    // Failure and absence come back as texts of their own, so a comparison in the caller shows
    // which of them happened.
    if (r == nullptr) return "(not opened)";
    const char* s = nb_get_string(r, id);
    // The text is copied before the handle is closed, so the result does not depend on the
    // handle's lifetime.
    std::string t = s ? s : "(none)";
    nb_close(r);
    return t;
}

// A stereo 32-bit file whose first `gap` frames are a hole, followed by a
// short ramp; returns nb_close's result.
int write_sparse(const std::string& path, int format, int64_t gap, std::vector<int32_t>& ramp) {
    nb_info info{};
    info.format = format;
    info.channels = 2;
    info.samplerate = 48000;
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    if (h == nullptr) return -1;
    // The seek comes before any write, so the frames in front of the ramp are never written by
    // this code.
    EXPECT_EQ(nb_seek(h, gap), gap);
    ramp.resize(2 * 64);
    // Each value carries i + 1 in both its top and its bottom byte, so lost low bits or swapped
    // bytes show up, and none is zero like the hole. The product is unsigned because the last one,
    // 128 * 0x01000001 = 0x80000080, does not fit a signed 32-bit integer.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int32_t>(static_cast<uint32_t>(i + 1) * 0x01000001u);
    EXPECT_EQ(nb_writef_int(h, ramp.data(), 64), 64);
    // The position is now gap + 64, so going back to gap must fail and must leave the file usable
    // for the steps below.
    EXPECT_EQ(nb_seek(h, gap), -1) << "a written file is not positioned backward";
    // The title is set after the samples, and expect_rf64 still has to find it.
    nb_set_string(h, NB_STR_TITLE, "a long take");
    // The caller must check this result, since the close is the last step that can report a
    // failure to finish the file.
    return nb_close(h);
}

// The file is RF64 with all its frames, and the ramp is where it was written.
void expect_rf64(const std::string& path, int64_t gap, const std::vector<int32_t>& ramp, const char* title) {
    // The header is read as plain bytes, so the check does not rest on the library's own reader.
    // The lambda uses EXPECT because ASSERT needs a function returning void; the buffer starts as
    // zeros, so a failed read ends in a mismatch below.
    const bytes head = [&] {
        bytes b(48);
        FILE* f = std::fopen(path.c_str(), "rb");
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
            std::fclose(f);
        }
        return b;
    }();
    EXPECT_EQ(std::string(head.begin(), head.begin() + 4), "RF64");
    // The first 12 bytes are the RIFF-style header, so the first chunk's name stands at 12.
    EXPECT_EQ(std::string(head.begin() + 12, head.begin() + 16), "ds64");
    nb_info ri{};
    nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &ri);
    ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(ri.format, NB_FORMAT_RF64 | NB_FORMAT_PCM_32);
    EXPECT_EQ(ri.frames, gap + 64);
    EXPECT_STREQ(nb_get_string(r, NB_STR_TITLE), title);
    // Reading starts on the last frame of the hole. Of the 66 frames asked for, 65 exist: one
    // silent frame and the 64 of the ramp.
    ASSERT_EQ(nb_seek(r, gap - 1), gap - 1);
    // The fill of -1 makes sure that the zeros checked below came from the read.
    std::vector<int32_t> back(2 * 66, -1);
    EXPECT_EQ(nb_readf_int(r, back.data(), 66), 65);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[1], 0);
    // Values 2 to 129 are the 64 stereo frames after the silent one.
    EXPECT_EQ(std::vector<int32_t>(back.begin() + 2, back.begin() + 130), ramp);
    nb_close(r);
}

TEST(LargeFiles, WavPastFourGibBecomesRf64) {
    temp_dir dir;
    const std::string path = dir.file("long.wav");
    std::vector<int32_t> ramp;
    // The format asked for is plain WAV; the gap alone takes 4 GiB + 800 bytes, beyond what a
    // 32-bit size can hold.
    ASSERT_EQ(write_sparse(path, NB_FORMAT_WAV | NB_FORMAT_PCM_32, k_past_4gib, ramp), 0) << nb_strerror(nullptr);
    EXPECT_LT(allocated(path), 16u << 20) << "the skipped frames are a hole";
    expect_rf64(path, k_past_4gib, ramp, "a long take");
}

// The metadata copy of nimbrel-meta writes WAV; an input past 4 GiB gives
// an RF64 copy instead of failing at the close.
TEST(LargeFiles, CopyOfFiveGibInputIsRf64) {
    temp_dir dir;
    const std::string in = dir.file("in.wav");
    const std::string out = dir.file("out.wav");
    std::vector<int32_t> ramp;
    ASSERT_EQ(write_sparse(in, NB_FORMAT_RF64 | NB_FORMAT_PCM_32, k_5gib, ramp), 0) << nb_strerror(nullptr);
    expect_rf64(in, k_5gib, ramp, "a long take");

    std::string prog = NIMBREL_META;
    std::vector<std::string> args = {prog, "--artist", "someone", in, out};
    std::vector<char*> argv;
    // The pointers refer to the strings in args, so args must not change until the spawn is done.
    // The list has to end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn takes a path and does not search PATH; it returns the error number itself, so 0
    // is success. Passing environ gives the child this process's environment.
    ASSERT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit code has a meaning only if the process ended normally, so this check comes first.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(allocated(out), 64u << 20) << "the silence stays a hole in the copy";
    EXPECT_STREQ(read_string(out, NB_STR_ARTIST).c_str(), "someone");
    // The copy must keep the title and the samples while gaining the artist.
    expect_rf64(out, k_5gib, ramp, "a long take");
}

}  // namespace

#include "file.hpp"

namespace {

// Records set on the writer reach an RF64 file and read back field for
// field; a 'chna' chunk kept as it is makes the file BW64.
TEST(Rf64Write, RecordsReadBackFieldForField) {
    struct rf64_case {
        const char* name;
        bool adm;
        const char* magic;
    };
    for (const rf64_case& c : {rf64_case{"RF64", false, "RF64"}, rf64_case{"ADM", true, "BW64"}}) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("records.wav");
        nb_info info{};
        info.format = NB_FORMAT_RF64 | NB_FORMAT_PCM_24;
        info.channels = 2;
        info.samplerate = 48000;
        nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        // The records start zeroed and the texts are copied without a NUL, so the unused rest of
        // each field is zero. The memcmp checks below cover that rest as well.
        nb_broadcast b{};
        std::memcpy(b.description, "Interview", 9);
        std::memcpy(b.origination_date, "2026-12-25", 10);
        b.time_ref_low = 123456;
        b.bwf_version = 2;
        b.loudness_value = -2300;
        // The size must match the bytes copied next: 5 for "A=PCM", as 3 for "tag" further down.
        b.coding_history_size = 5;
        std::memcpy(b.coding_history, "A=PCM", 5);
        ASSERT_NE(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 0);
        nb_cart cart{};
        std::memcpy(cart.version, "0101", 4);
        std::memcpy(cart.title, "Spot", 4);
        cart.level_ref = 32768;
        std::memcpy(cart.post_timers[0].usage, "SEC1", 4);
        cart.post_timers[0].value = 4800;
        cart.tag_text_size = 3;
        std::memcpy(cart.tag_text, "tag", 3);
        // The cart and the instrument are put straight into the handle's metadata, and each needs
        // its has_ flag beside it.
        h->meta.cart.get() = cart;
        h->meta.has_cart = true;
        nb_instrument& in = h->meta.instrument;
        in.base_note = 62;
        in.byte_after_base_note = 25;
        in.gain = -3;
        in.key_lo = 10;
        in.key_hi = 100;
        in.velocity_lo = 5;
        in.velocity_hi = 120;
        in.loop_count = 2;
        in.loops[0] = {NB_LOOP_FORWARD, 10, 40, 0};
        in.loops[1] = {NB_LOOP_ALTERNATING, 50, 90, 3};
        h->meta.has_instrument = true;
        if (c.adm) h->meta.carried.push_back({{'c', 'h', 'n', 'a'}, false, {1, 0, 1, 0, 9, 9}});
        std::vector<int32_t> s(200);
        // The low 8 bits are zero, so storing 24 bits loses nothing and the samples can be
        // compared exactly.
        for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int32_t>(i) << 8;
        EXPECT_EQ(nb_writef_int(h, s.data(), 100), 100);
        ASSERT_EQ(nb_close(h), 0) << nb_strerror(nullptr);

        const bytes f = read_file(path);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 4), c.magic);
        if (c.adm) {
            const std::string all(f.begin(), f.end());
            // The chunk is its name, a little-endian size of 6 and the 6 data bytes, 14 in all.
            // The length is given because the text contains NULs and would otherwise end at the
            // first.
            EXPECT_NE(all.find(std::string("chna\x06\0\0\0\x01\0\x01\0\x09\x09", 14)), std::string::npos);
        }
        nb_info ri{};
        nb_handle r = nb_open(path.c_str(), NB_MODE_READ, &ri);
        ASSERT_NE(r, nullptr) << nb_strerror(nullptr);
        // The format reads as RF64 in both cases, even where the magic is BW64.
        EXPECT_EQ(ri.format, NB_FORMAT_RF64 | NB_FORMAT_PCM_24);
        EXPECT_EQ(ri.frames, 100);
        nb_broadcast bb{};
        ASSERT_NE(nb_command(r, NB_CMD_GET_BROADCAST, &bb, sizeof bb), 0);
        EXPECT_EQ(std::memcmp(&bb, &b, sizeof b), 0);
        nb_cart cb{};
        ASSERT_NE(nb_command(r, NB_CMD_GET_CART, &cb, sizeof cb), 0);
        EXPECT_EQ(std::memcmp(&cb, &cart, sizeof cb), 0);
        nb_instrument ib{};
        ASSERT_NE(nb_command(r, NB_CMD_GET_INSTRUMENT, &ib, sizeof ib), 0);
        EXPECT_EQ(ib.base_note, 62);
        EXPECT_EQ(ib.byte_after_base_note, 25);
        EXPECT_EQ(ib.gain, -3);
        EXPECT_EQ(ib.key_lo, 10);
        EXPECT_EQ(ib.key_hi, 100);
        EXPECT_EQ(ib.velocity_lo, 5);
        EXPECT_EQ(ib.velocity_hi, 120);
        // The count is asserted before the loops are indexed.
        ASSERT_EQ(ib.loop_count, 2);
        EXPECT_EQ(ib.loops[1].mode, NB_LOOP_ALTERNATING);
        EXPECT_EQ(ib.loops[1].start, 50);
        EXPECT_EQ(ib.loops[1].end, 90);
        EXPECT_EQ(ib.loops[1].count, 3);
        std::vector<int32_t> back(200);
        EXPECT_EQ(nb_readf_int(r, back.data(), 100), 100);
        EXPECT_EQ(back, s);
        nb_close(r);
    }
}

}  // namespace
