// Broken files, one case per fault, each with the outcome the library must
// give: the open fails with a given error text, or it succeeds with given
// warnings in the log and the samples that are really there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "containers.hpp"
#include "fixture.hpp"
#include "nimbrel.h"
#include "open_memory.hpp"
#include "opened.hpp"

using namespace fixture;

namespace {

// Feeds damaged audio files to the library and checks that each one is refused with a fitting
// error or opened with fitting warnings and the samples it really holds. Small helpers assemble
// chunks into byte strings, and cases() turns them into a table of files and outcomes. One test
// opens each entry from memory and checks log, error, frames and records; another opens it from
// disk and from memory and compares the two. The remaining tests cover the scaling command and
// sizes a recorder never filled in, in several containers. After a failed open, log and error are
// read through a null handle, so they must be fetched before the next open.
bytes s16(std::initializer_list<int> v) {
    builder b;
    for (int x : v) b.u16(static_cast<uint16_t>(x));
    return b.b;
}

// A valid mono 16-bit format and four frames of data. Behind the 12-byte RIFF header they take 24
// and 16 bytes, so the data chunk starts at offset 36 and the file ends at 52; the offsets and
// sizes in the expected log lines rest on this.
const bytes k_fmt = chunk("fmt ", fmt_body(1, 1, 8000, 16));
const bytes k_data = chunk("data", s16({1, 2, 3, 4}));

bytes repeat(const bytes& one, int times) {
    bytes out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
    return out;
}

// Copies exactly four bytes, so the id needs at least four characters; the terminating null is
// left out.
bytes fourcc(const char* id) { return bytes(id, id + 4); }

bytes cat(std::initializer_list<bytes> parts) {
    bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// 'LIST' chunks nested depth deep, the innermost holding one INFO item.
bytes nested_lists(int depth) {
    // The innermost list counts as the first level, so the loop adds depth - 1 wrappers of 12
    // bytes each: an 8-byte chunk header and the type 'adtl'.
    bytes inner = chunk("LIST", cat({fourcc("INFO"), chunk("INAM", {'x', 0})}));
    for (int i = 1; i < depth; ++i) inner = chunk("LIST", cat({fourcc("adtl"), inner}));
    return inner;
}

// error decides which fields matter: when it is set, the test stops after the log and error checks
// and never looks at frames or records.
struct broken_case {
    const char* name;
    bytes file;
    const char* error;              // in nb_strerror(NULL) when the open must fail; null when it opens
    std::vector<const char*> log;   // lines the log must hold, in any order
    int64_t frames = 0;             // frames read when it opens
    std::function<void(nb_handle)> records = {};  // the records it must give, when it opens
};

std::vector<broken_case> cases() {
    std::vector<broken_case> v;
    v.push_back({"empty_file", {}, "empty", {}});
    // The file ends after the RIFF size, before the type that would say WAVE.
    v.push_back({"riff_header_cut_at_8", cat({fourcc("RIFF"), {4, 0, 0, 0}}), "begins with 'RIFF'", {}});
    v.push_back({"wave_header_only", riff_wave({}), "no 'fmt ' chunk", {}});
    v.push_back({"no_data_chunk", riff_wave({k_fmt}), "no 'data' chunk", {}});
    // 14 bytes stop just short of the bits-per-sample field, the last of the 16.
    v.push_back({"fmt_shorter_than_16", riff_wave({chunk("fmt ", bytes(14, 1)), k_data}), "fewer than the 16",
                 {"Error : "}});
    v.push_back({"zero_channels", riff_wave({chunk("fmt ", fmt_body(1, 0, 8000, 16)), k_data}), "0 channels", {}});
    v.push_back({"zero_sample_rate", riff_wave({chunk("fmt ", fmt_body(1, 1, 0, 16)), k_data}), "sample rate of 0", {}});
    // 0x80000000 is 2147483648, one more than the signed 32-bit sample rate can hold.
    v.push_back({"sample_rate_above_int32", riff_wave({chunk("fmt ", fmt_body(1, 1, 0x80000000u, 16)), k_data}),
                 "out of range", {}});
    v.push_back({"pcm_33_bits", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 33)), k_data}), "33 bits", {}});
    v.push_back({"pcm_0_bits", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 0)), k_data}), "0 bits", {}});
    v.push_back({"truncated_extensible",
                 [] {
                     bytes f = fmt_extensible_body(1, 2, 8000, 16, 16, 3);
                     // Of the 28 bytes, 16 are the basic format and 2 the extra size, which leaves
                     // 10.
                     f.resize(28);  // cbSize still says 22, 10 of them are there
                     return riff_wave({chunk("fmt ", f), k_data});
                 }(),
                 "10 extra bytes, fewer than the 22", {"the format's extra size of 22 bytes is more than the 10"}});
    v.push_back({"unknown_extensible_guid",
                 [] {
                     bytes f = fmt_extensible_body(1, 1, 8000, 16, 16, 4);
                     // The GUID starts at byte 24 with the format tag, so this changes a byte
                     // behind the tag: the tag still reads as PCM, and only a comparison of the
                     // whole GUID notices.
                     f[30] ^= 0xFF;
                     return riff_wave({chunk("fmt ", f), k_data});
                 }(),
                 "sub-format {", {}});
    v.push_back({"compressed_tag_without_decoder", riff_wave({chunk("fmt ", fmt_body(0x55, 1, 8000, 0)), k_data}),
                 "0x0055 (MPEG Layer 3)", {}});

    // A recorder that stopped before closing the file leaves the data size
    // it wrote first: the samples run to the end of the file, whole frames.
    v.push_back({"data_size_0xFFFFFFFF", riff_wave({k_fmt, chunk("data", s16({1, 2, 3}), false, 0xFFFFFFFF)}), nullptr,
                 {"Warning : the 'data' chunk at offset 36 gives its size as 4294967295, as a recorder that stopped "
                  "before closing the file leaves it; its samples are taken to the end of the file, 6 bytes"},
                 3});
    // The data chunk is put together by hand because chunk() would pad it to an even size. The 7
    // bytes must stay 7: three frames of 2 bytes and one left over.
    v.push_back({"data_size_0_then_samples", cat({riff_wave({k_fmt}, false, 0), fourcc("data"), {0, 0, 0, 0}, s16({1, 2, 3}), {9}}),
                 nullptr,
                 {"gives its size as 0, as a recorder", "taken to the end of the file, 7 bytes",
                  "the last 1 bytes of the data are not a whole frame"},
                 3});
    // A size of 0 with a readable chunk right behind it is taken at its word: the data is empty,
    // and the LIST is not played as samples.
    v.push_back({"data_size_0_then_a_chunk", riff_wave({k_fmt, chunk("data", {}), chunk("LIST", cat({fourcc("INFO")}))}),
                 nullptr, {"the data chunk is empty"}, 0});
    // A RIFF size never filled in, beside a data chunk whose size was.
    v.push_back({"riff_size_0xFFFFFFFF", riff_wave({k_fmt, k_data}, false, 0xFFFFFFFF), nullptr,
                 {"Warning : the RIFF size is 4294967295, which a writer leaves when it never filled it in; the chunks "
                  "are read to the end of the file, 52 bytes"},
                 4});
    v.push_back({"riff_size_0", riff_wave({k_fmt, k_data}, false, 0), nullptr,
                 {"Warning : the RIFF size is 0, which a writer leaves when it never filled it in"}, 4});
    // 20 plus the 8 bytes of the RIFF header itself makes 28, which ends inside the 'fmt ' chunk;
    // all four frames must still be found.
    v.push_back({"riff_size_short", riff_wave({k_fmt, k_data}, false, 20), nullptr,
                 {"Warning : the RIFF size covers 28 bytes of the file's 52; chunks after it are read as well"}, 4});
    v.push_back({"riff_size_long", riff_wave({k_fmt, k_data}, false, 100), nullptr,
                 {"Warning : the RIFF size says the file has 108 bytes, but it has 52"}, 4});
    // The samples come before their description, so the frame count can be worked out only after
    // the later chunk has been read. The data chunk takes bytes 12 to 27, which puts 'fmt ' at 28.
    v.push_back({"fmt_after_data", riff_wave({k_data, k_fmt}), nullptr, {"'fmt ' at offset 28, 16 bytes"}, 4});
    v.push_back({"second_fmt_ignored", riff_wave({k_fmt, chunk("fmt ", fmt_body(1, 2, 8000, 8)), k_data}), nullptr,
                 {"Warning : a second 'fmt ' chunk; the first one is used"}, 4});
    // If the second chunk were appended, there would be a fifth frame.
    v.push_back({"second_data_ignored", riff_wave({k_fmt, k_data, chunk("data", s16({9}))}), nullptr,
                 {"Warning : a second 'data' chunk; it is ignored"}, 4});
    // A stereo 16-bit frame takes 4 bytes, so 6 bytes hold one frame and half of another.
    v.push_back({"partial_last_frame", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16)), chunk("data", s16({1, 2, 3}))}),
                 nullptr, {"Warning : the last 2 bytes of the data are not a whole frame; they are ignored"}, 1});
    // The byte rate is passed as the correct 16000, 8000 frames of 2 bytes, so the block align is
    // the only wrong field.
    v.push_back({"block_align_0", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, false, 0, 16000)), k_data}), nullptr,
                 {"Warning : the block align is 0; using 2 bytes per frame"}, 4});
    // Here the larger block align is believed, as padding after each 4-byte float: 13 bytes hold
    // two frames of 6, where frames of 4 would give three.
    v.push_back({"block_align_with_padding", riff_wave({chunk("fmt ", fmt_body(3, 1, 8000, 32, false, 6)),
                                                        chunk("data", bytes(13, 0))}),
                 nullptr, {"Warning : the block align of 6 bytes is more than the 4 that 1 channels of 4 bytes need"}, 2});
    // PCM frames are their samples: a block align that disagrees is overruled.
    v.push_back({"pcm_block_align_3_for_16_bit_stereo", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16, false, 3)), k_data}),
                 nullptr, {"Warning : the block align of 3 bytes does not fit 2 channels of 2 bytes; using 4 bytes per frame"}, 2});
    // Frames of 5 bytes would fit into the 8 bytes of data only once; the two frames expected show
    // that 4 is used.
    v.push_back({"pcm_block_align_5_for_16_bit_stereo", riff_wave({chunk("fmt ", fmt_body(1, 2, 8000, 16, false, 5)), k_data}),
                 nullptr, {"Warning : the block align of 5 bytes does not fit 2 channels of 2 bytes; using 4 bytes per frame"}, 2});
    v.push_back({"byte_rate_wrong", riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, false, -1, 1)), k_data}), nullptr,
                 {"Warning : the byte rate is 1, but 8000 frames a second of 2 bytes make 16000"}, 4});
    // The JUNK chunk starts at 36 and its 8-byte header and 3 bytes end at 47. A reader that
    // always skips a pad byte would look for 'data' at 48 and miss it.
    v.push_back({"odd_chunk_without_pad", riff_wave({k_fmt, chunk("JUNK", {1, 2, 3}, false, -1, false), k_data}),
                 nullptr, {"has an odd size but no pad byte; reading 'data' at offset 47"}, 4});
    // Nonprintable id bytes are logged as escapes, so the expected text has doubled backslashes.
    // The samples come before the bad id and stay readable.
    v.push_back({"invalid_chunk_id", riff_wave({k_fmt, k_data, chunk("\x01\x02zz", {0, 0})}), nullptr,
                 {"Warning : invalid chunk id '\\x01\\x02zz' at offset 52; the rest of the file is not examined"}, 4});
    v.push_back({"chunk_claims_past_end", riff_wave({k_fmt, k_data, chunk("JUNK", {0, 0}, false, 1000)}), nullptr,
                 {"Warning : 'JUNK' chunk at offset 52 claims 1000 bytes, only 2 are left in the file"}, 4});
    // A chunk header takes 8 bytes, so 3 cannot begin another chunk.
    v.push_back({"stray_bytes_after_last_chunk", cat({riff_wave({k_fmt, k_data}), {'x', 'y', 'z'}}), nullptr,
                 {"Warning : 3 bytes at offset 52 are too few for a chunk header; ignored"}, 4});
    v.push_back({"short_fact", riff_wave({k_fmt, chunk("fact", {1, 0}), k_data}), nullptr,
                 {"Warning : the 'fact' chunk is too short to hold a frame count"}, 4});
    v.push_back({"zero_size_list_chunk", riff_wave({k_fmt, chunk("LIST", {}), k_data}), nullptr,
                 {"Warning : the LIST chunk is too short to name its type"}, 4});
    // Each empty list is only its 8-byte header, so the walk has to move past the header even when
    // the size is 0, or it would never reach the data chunk.
    v.push_back({"zero_size_list_chunks_repeated", riff_wave({k_fmt, repeat(chunk("LIST", {}), 1000), k_data}), nullptr,
                 {"Warning : the LIST chunk is too short to name its type"}, 4});
    // The item must be limited by the list around it, not by the file, which goes on with the data
    // chunk.
    v.push_back({"info_item_longer_than_list",
                 riff_wave({k_fmt, chunk("LIST", cat({fourcc("INFO"), chunk("INAM", {'a', 'b'}, false, 50)})), k_data}),
                 nullptr, {"Warning : INFO item 'INAM' claims 50 bytes, only 2 are in the list"}, 4});
    // The data chunk follows the nested lists, so reading must come back out of 200 levels and
    // carry on with the next chunk.
    v.push_back({"nested_list_depth", riff_wave({k_fmt, nested_lists(200), k_data}), nullptr,
                 {"List type       : 'adtl' (cue point labels)"}, 4});
    // The walk stops after 50000 chunks; the log, full long before, says
    // it was cut.
    v.push_back({"chunk_count_bomb", riff_wave({k_fmt, k_data, repeat(chunk("JUNK", {}), 60000)}), nullptr,
                 {"'JUNK' at offset 60, 0 bytes", "... (log truncated)\n"}, 4});
    // The same flood inside one list. All 60000 items come before the data chunk, which must still
    // be found after the log is full.
    v.push_back({"info_item_count_bomb",
                 riff_wave({k_fmt, chunk("LIST", cat({fourcc("INFO"), repeat(chunk("ICMT", {}), 60000)})), k_data}),
                 nullptr, {"ICMT (comment)  : \n", "... (log truncated)\n"}, 4});
    // Nine header fields come first, the eighth being the loop count, then one loop of six fields.
    // Those 24 bytes are all that is there, so the stated count must not set how much is read or
    // stored.
    v.push_back({"huge_loop_count",
                 riff_wave({k_fmt,
                            chunk("smpl", builder().u32(0).u32(0).u32(125000).u32(60).u32(0).u32(0).u32(0)
                                              .u32(0xFFFFFFFF).u32(0).u32(0).u32(0).u32(1).u32(2).u32(0).u32(0).b),
                            k_data}),
                 nullptr,
                 {"Warning : the 'smpl' chunk lists 4294967295 loops, but its 24 bytes after the header hold only 1\n",
                  "    Loop 0          : forward from 1 to 2, played forever\n"},
                 4, [](nb_handle h) {
                     nb_instrument in{};
                     ASSERT_NE(nb_command(h, NB_CMD_GET_INSTRUMENT, &in, sizeof in), 0);
                     ASSERT_EQ(in.loop_count, 1);
                     EXPECT_EQ(in.loops[0].mode, NB_LOOP_FORWARD);
                     EXPECT_EQ(in.loops[0].start, 1);
                     EXPECT_EQ(in.loops[0].end, 2);
                     EXPECT_EQ(in.loops[0].count, 0);
                 }});
    // 2048 bytes of fixed fields come before the tag text, so the 5000 bytes of 'x' are all text
    // and are cut to 1024.
    v.push_back({"huge_cart_tag_text",
                 riff_wave({k_fmt, chunk("cart", cat({bytes(2048, ' '), bytes(5000, 'x')})), k_data}), nullptr,
                 {"    Tag text        : 1024 bytes\n",
                  "    the tag text takes 5000 bytes of the chunk; the record keeps the first 1024\n"},
                 4, [](nb_handle h) {
                     nb_cart cart{};
                     ASSERT_NE(nb_command(h, NB_CMD_GET_CART, &cart, sizeof cart), 0);
                     ASSERT_EQ(cart.tag_text_size, 1024u);
                     // The text can fill its array to the last byte, so the string is made from
                     // the stated size and not from a terminating null.
                     EXPECT_EQ(std::string(cart.tag_text, cart.tag_text_size), std::string(1024, 'x'));
                 }});
    // A chunk too short for its fixed part gives no record at all, so the command returns 0
    // instead of a half-filled struct.
    v.push_back({"bext_shorter_than_its_record", riff_wave({k_fmt, chunk("bext", bytes(100, 'a')), k_data}), nullptr,
                 {"Warning : the 'bext' chunk holds 100 bytes, fewer than the 348 of its texts, time reference and "
                  "version; it is ignored\n"},
                 4, [](nb_handle h) {
                     nb_broadcast b{};
                     EXPECT_EQ(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 0);
                 }});
    // A MacBinary name of the full 63 bytes ends past the 64 bytes the
    // probe is given.
    v.push_back({"macbinary_name_of_63_bytes",
                 [] {
                     builder b(true);
                     b.u8(0).u8(63).text(std::string(63, 'A'), 63).id("Sd2f").id("Sd2a");
                     // The flag, length, name and two ids make 73 bytes; the zeros fill the rest
                     // of the 128-byte header, and the two numbers follow it.
                     b.zeros(128 - b.b.size()).u16(1).u16(2);
                     return b.b;
                 }(),
                 "has no resource fork", {}});
    return v;
}

// With a null handle this gives the log of the last failed open. The buffer starts zeroed, so a
// call that writes nothing yields an empty string.
std::string log_of(nb_handle h) {
    std::vector<char> buf(65536);
    nb_command(h, NB_CMD_GET_LOG_TEXT, buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

}  // namespace

TEST(BrokenFiles, EachFaultHasItsOutcome) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        nb_handle h = nb::open_memory(c.file.data(), c.file.size(), &info);
        const std::string log = log_of(h);
        for (const char* line : c.log) EXPECT_NE(log.find(line), std::string::npos) << line << "\n--- log:\n" << log;
        if (c.error != nullptr) {
            EXPECT_EQ(h, nullptr) << log;
            EXPECT_NE(std::string(nb_strerror(nullptr)).find(c.error), std::string::npos) << nb_strerror(nullptr);
            // An empty file has no contents to log about, so the error line is asked only of the
            // others.
            if (!c.file.empty()) {
                EXPECT_NE(log.find("Error : "), std::string::npos) << log;
            }
            EXPECT_FALSE(failed_open_log_repeats_error()) << log;
            // The checks above do not stop the test, so a file that opened against expectation
            // still has its handle closed here.
            nb_close(h);
            continue;
        }
        // Unlike the checks of refused files, this ends the whole test, because everything below
        // needs a handle.
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr) << "\n" << log;
        EXPECT_EQ(info.frames, c.frames);
        // Room for 64 frames of every channel, since nb_readf_int counts in frames and not in
        // single values.
        std::vector<int32_t> buf(static_cast<std::size_t>(info.channels) * 64);
        int64_t got = 0;
        // Reading goes on until nothing more comes, so the header's frame count is compared with
        // what can really be decoded.
        for (int64_t n; (n = nb_readf_int(h, buf.data(), 64)) > 0;) got += n;
        EXPECT_EQ(got, c.frames);
        if (c.records) c.records(h);
        // Whatever a record holds, its counts stay within its arrays.
        nb_instrument inst{};
        if (nb_command(h, NB_CMD_GET_INSTRUMENT, &inst, sizeof inst)) {
            EXPECT_LE(inst.loop_count, 16);
        }
        nb_cart cart{};
        if (nb_command(h, NB_CMD_GET_CART, &cart, sizeof cart)) {
            EXPECT_LE(cart.tag_text_size, sizeof cart.tag_text);
        }
        nb_broadcast bext{};
        if (nb_command(h, NB_CMD_GET_BROADCAST, &bext, sizeof bext)) {
            EXPECT_LE(bext.coding_history_size, sizeof bext.coding_history);
        }
        nb_close(h);
    }
}

// The same bytes from a file and from memory give the same log (but for
// the name line) and the same error.
TEST(BrokenFiles, MemoryAndFileOpensAgree) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        temp_file t(c.file);
        nb_info a{}, b{};
        nb_handle hf = nb_open(t.c_str(), NB_MODE_READ, &a);
        // Log and error are copied before the second open, which may replace what the null handle
        // gives.
        std::string file_log = log_of(hf);
        const std::string file_error = nb_strerror(nullptr);
        nb_handle hm = nb::open_memory(c.file.data(), c.file.size(), &b);
        std::string mem_log = log_of(hm);
        EXPECT_EQ(hf == nullptr, hm == nullptr);
        if (hf == nullptr) {
            EXPECT_EQ(file_error, nb_strerror(nullptr));
        }
        // The name line differs; so may the cut of a full log.
        file_log.erase(0, file_log.find('\n'));
        mem_log.erase(0, mem_log.find('\n'));
        // log_of reads at most 65536 bytes, so below 60000 neither log has been cut and the two
        // must match to the letter.
        if (file_log.size() < 60000 && mem_log.size() < 60000) {
            EXPECT_EQ(file_log, mem_log);
        }
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
        nb_close(hf);
        nb_close(hm);
    }
}

// NB_CMD_SET_DOUBLE_SCALING reads its flag only when the size covers it:
// a one-byte buffer is not read as an int.
TEST(Commands, ScalingFlagIsReadWithinItsSize) {
    const bytes file = riff_wave({k_fmt, k_data});
    nb_info info{};
    nb_handle h = nb::open_memory(file.data(), file.size(), &info);
    ASSERT_NE(h, nullptr);
    // A single byte on the heap, so reading a whole int from it would run past the allocation,
    // where a memory checker sees it.
    std::vector<char> one(1, 0);
    nb_command(h, NB_CMD_SET_DOUBLE_SCALING, one.data(), 1);
    double d = 0;
    ASSERT_EQ(nb_readf_double(h, &d, 1), 1);
    EXPECT_DOUBLE_EQ(d, 1.0 / 32768.0);  // a nonzero size without a whole flag leaves scaling on
    int off = 0;
    nb_command(h, NB_CMD_SET_DOUBLE_SCALING, &off, sizeof off);
    ASSERT_EQ(nb_readf_double(h, &d, 1), 1);
    // Turning scaling off does not rewind: this is the second frame, whose plain value is 2.
    EXPECT_DOUBLE_EQ(d, 2.0);
    nb_close(h);
}

// The samples chunk of a file whose recorder stopped before closing it
// keeps the size written first (0, or all ones): when it is the last chunk,
// its samples run to the end of the file, in whole frames, in every
// container with chunks.
TEST(BrokenFiles, UnsizedLastSamplesChunkRunsToTheEnd) {
    const bytes samples = cat({s16({1, 2, 3}), {9}});  // three frames and a stray byte
    bytes be_samples;  // three frames (an odd chunk would get a pad byte)
    // AIFF and CAF samples are big-endian here, so the high byte, 0, comes first.
    for (int v : {1, 2, 3}) be_samples.insert(be_samples.end(), {0, static_cast<uint8_t>(v)});
    struct unsized_case {
        const char* name;
        bytes file;
        int64_t frames = 3;  // Wave64 pads the stray byte to a fourth frame
    };
    // The size fields hold 0 or all ones while the samples are complete. w64_chunk pads its 7
    // bytes to 8, giving 4 frames; the all-ones Wave64 chunk is written by hand without padding,
    // so its 7 bytes give 3 frames and the stray byte is dropped.
    const unsized_case cases[] = {
        {"aiff_ssnd_0", aiff_form({chunk("COMM", aiff_comm(1, 0, 16, 8000), true), chunk("SSND", aiff_ssnd(be_samples), true, 0)})},
        {"aiff_ssnd_all_ones",
         aiff_form({chunk("COMM", aiff_comm(1, 0, 16, 8000), true), chunk("SSND", aiff_ssnd(be_samples), true, 0xFFFFFFFF)})},
        {"w64_data_0", w64_file({w64_chunk("fmt ", fmt_body(1, 1, 8000, 16)), w64_chunk("data", samples, 0)}), 4},
        {"w64_data_all_ones",
         w64_file({w64_chunk("fmt ", fmt_body(1, 1, 8000, 16)), builder().data(w64_guid("data")).u64(UINT64_MAX).data(samples).b})},
        {"caf_data_0", caf_file({caf_chunk("desc", caf_desc(8000, "lpcm", 0, 2, 1, 1, 16)), caf_chunk("data", caf_data(be_samples), 0)})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        nb_handle h = nb::open_memory(c.file.data(), c.file.size(), &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        std::vector<char> log(65536);
        nb_command(h, NB_CMD_GET_LOG_TEXT, log.data(), 65536);
        EXPECT_NE(std::string(log.data()).find("its samples are taken to the end of the file"), std::string::npos) << log.data();
        EXPECT_EQ(info.frames, c.frames) << log.data();
        int32_t got[8] = {};
        // Eight frames are asked for, more than any case holds, so the short count shows where the
        // samples end.
        ASSERT_EQ(nb_readf_int(h, got, 8), c.frames);
        // The third sample is 3 in each file; a wrong byte order or start offset would change it.
        EXPECT_EQ(got[2], 3 << 16);
        nb_close(h);
    }
}

// Such a recorder leaves the outer size (RIFF, FORM) unset as well: the one
// warning is the samples chunk's, which says where the samples end, not a
// second one about the outer size.
TEST(BrokenFiles, UnsetOuterAndSamplesSizesGiveOneWarning) {
    const bytes samples = s16({1, 2, 3, 4});
    bytes be_samples;
    for (int v : {1, 2, 3, 4}) be_samples.insert(be_samples.end(), {0, static_cast<uint8_t>(v)});
    const bytes fmt = fmt_body(1, 1, 8000, 16);
    struct unset_case {
        const char* name;
        bytes file;
    };
    // Both the outer size and the samples size are unset in each file. The AIFF COMM chunk states
    // the true 4 frames, and the samples fill whole frames, so neither gives cause for another
    // warning.
    const unset_case cases[] = {
        {"wav_0", riff_wave({chunk("fmt ", fmt), chunk("data", samples, false, 0)}, false, 0)},
        {"wav_all_ones", riff_wave({chunk("fmt ", fmt), chunk("data", samples, false, 0xFFFFFFFF)}, false, 0xFFFFFFFF)},
        {"aiff_0", aiff_form({chunk("COMM", aiff_comm(1, 4, 16, 8000), true), chunk("SSND", aiff_ssnd(be_samples), true, 0)},
                             false, 0)},
        {"w64_0", w64_file({w64_chunk("fmt ", fmt), w64_chunk("data", samples, 0)}, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nb_info info{};
        nb_handle h = nb::open_memory(c.file.data(), c.file.size(), &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        const std::string log = log_of(h);
        EXPECT_EQ(info.frames, 4) << log;
        const std::size_t first = log.find("Warning : ");
        ASSERT_NE(first, std::string::npos) << log;
        // Searching from the first warning onwards ties this text to it, and the next check makes
        // sure that no second warning follows.
        EXPECT_NE(log.find("its samples are taken to the end of the file", first), std::string::npos) << log;
        EXPECT_EQ(log.find("Warning : ", first + 1), std::string::npos) << log;
        nb_close(h);
    }
}
