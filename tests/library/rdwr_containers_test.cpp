// Changing the text items of AIFF/AIFC, Wave64 and RF64/BW64 files opened
// with NB_MODE_RDWR: the exact bytes after an in-place rewrite and after a
// rebuild, files read back through the library, files left alone, and
// what these containers cannot store.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "containers.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

using namespace fixture;

namespace {

// The factor 13 is odd, so the pattern repeats only after 256 bytes and sound data moved by a few
// bytes would not compare equal. The files here use 64 bytes, which are 32 frames of 16-bit mono,
// the count that run() expects.
bytes samples(std::size_t n) {
    bytes d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 13 + 5);
    return d;
}

// ---- AIFF / AIFC

bytes comm(bool aifc = false) { return chunk("COMM", aiff_comm(1, 32, 16, 8000, aifc ? "NONE" : nullptr), true); }
bytes ssnd() { return chunk("SSND", aiff_ssnd(samples(64)), true); }
// Takes the text as it is, with no terminating zero, unlike the items of info_body. An odd length
// gets a pad byte that the size field does not count.
bytes text(const char* id, const std::string& t) { return chunk(id, bytes(t.begin(), t.end()), true); }
// n is the size of the body; the chunk takes 8 bytes more for its header. The expected sizes below
// follow from that.
bytes fllr(std::size_t n) { return chunk("FLLR", bytes(n, 0), true); }
bytes fver() { return chunk("FVER", builder(true).u32(0xA2805140u).b, true); }
// Seven bytes of another kind of chunk, an odd size, so that a rebuild has to carry both the
// unknown content and its pad byte along.
bytes appl() { return chunk("APPL", bytes{'t', 'e', 's', 't', 1, 2, 3}, true); }

// ---- RIFF family

bytes info_body(std::initializer_list<std::pair<const char*, std::string>> items) {
    // The body starts with the list type, then come the items as chunks of their own. Their texts
    // end in a zero that the size counts: "T" has a body of 2 bytes, "old" one of 4.
    bytes body{'I', 'N', 'F', 'O'};
    for (const auto& [id, t] : items) {
        bytes b(t.begin(), t.end());
        b.push_back(0);
        const bytes c = chunk(id, b);
        body.insert(body.end(), c.begin(), c.end());
    }
    return body;
}
bytes fmt16() { return fmt_body(1, 1, 8000, 16); }

bytes w64_fmt() { return w64_chunk("fmt ", fmt16()); }
bytes w64_data() { return w64_chunk("data", samples(64)); }
// As in the other makers n leaves out the header, which is 24 bytes in Wave64: a 16-byte GUID and
// a 64-bit size.
bytes w64_junk(std::size_t n) { return w64_chunk("junk", bytes(n, 0)); }
bytes w64_list(std::initializer_list<std::pair<const char*, std::string>> items) {
    return w64_chunk("list", info_body(items));
}
// A chunk whose GUID belongs to no family the library knows; its code
// happens to read "junk", which must not make it padding.
bytes w64_foreign() {
    // Only the last GUID byte changes, so a reader that compares just the leading four-letter code
    // would take the chunk for padding and overwrite it.
    bytes g = w64_guid("junk");
    g[15] ^= 0xFF;
    builder b;
    // Wave64 sizes include the 24-byte header, so a body of 8 bytes is stated as 32.
    b.data(g).u64(24 + 8).data(bytes(8, 0xEE));
    return b.b;
}

bytes rf_fmt() { return chunk("fmt ", fmt16()); }
bytes rf_list(std::initializer_list<std::pair<const char*, std::string>> items) { return chunk("LIST", info_body(items)); }
// The data chunk states 0xFFFFFFFF; its size is in 'ds64'.
bytes rf_data() { return chunk("data", samples(64), false, 0xFFFFFFFF); }
bytes rf_junk(std::size_t n) { return chunk("JUNK", bytes(n, 0)); }
bytes rf64(const std::vector<bytes>& chunks, const char* magic = "RF64") {
    // The 64 and 32 are the data bytes and the frames, and have to agree with samples(64) in the
    // data chunk.
    return rf64_file(ds64_body(0, 64, 32), chunks, magic);
}

std::function<void(nb_handle)> set(int id, const std::string& t) {
    // The text is captured by value, because the function runs later, when run() or a test has the
    // file open.
    return [id, t](nb_handle h) { EXPECT_EQ(nb_set_string(h, id, t.c_str()), 0); };
}

// Opens the file for update, lets change work on the handle and returns the result of nb_close, or
// -1 if the open failed. Callers look at the file only after this returns, when the library is
// done with it.
int update(const std::string& path, const std::function<void(nb_handle)>& change) {
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    if (h == nullptr) return -1;
    change(h);
    return nb_close(h);
}

std::string log_of(nb_handle h) {
    // The buffer starts as zeros, so a log shorter than it ends in a zero and can be returned as a
    // C string.
    std::vector<char> buf(65536);
    nb_command(h, NB_CMD_GET_LOG_TEXT, buf.data(), static_cast<int>(buf.size()));
    return buf.data();
}

// One update and its outcome. The expected file is given whole, so a stray change to another
// chunk, a size field or the padding fails the case, not just a wrong text.
struct change_case {
    const char* name;
    bytes before;
    std::function<void(nb_handle)> change;
    bytes after;  // the whole expected file
    bool in_place;
    int id;  // the item to read back, and its new text ("": none)
    std::string text;
};

// For each case: writes the old file, applies the change, compares the bytes and the way they got
// there, then opens the result for reading to see that the library accepts its own output.
void run(const std::vector<change_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A directory for each case, so that no file from an earlier case, nor a leftover of its
        // rebuild, can influence the next.
        temp_dir dir;
        const std::string path = dir.file("take");
        write_file(path, c.before);
        struct stat st0 {};
        ASSERT_EQ(::stat(path.c_str(), &st0), 0);
        ASSERT_EQ(update(path, c.change), 0) << nb_strerror(nullptr);
        EXPECT_EQ(read_file(path), c.after);
        struct stat st1 {};
        ASSERT_EQ(::stat(path.c_str(), &st1), 0);
        // In place the file itself is written; a rebuild puts a new one there.
        EXPECT_EQ(st0.st_ino == st1.st_ino, c.in_place);
        if (c.in_place) {
            // An in-place rewrite cannot move the sound data, so padding has to take up whatever
            // the new text gains or loses.
            EXPECT_EQ(st1.st_size, st0.st_size);
        }

        nb_info info{};
        nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        // The sound must survive both ways of writing: 64 bytes at 2 bytes a frame.
        EXPECT_EQ(info.frames, 32);
        const char* got = nb_get_string(h, c.id);
        // An empty text stands for an item that must be absent, so the library has to give null
        // and not an empty string.
        if (c.text.empty()) {
            EXPECT_EQ(got, nullptr) << got;
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(got, c.text);
        }
        const std::string log = log_of(h);
        // A warning here would mean that the update left sizes or padding which the reader finds
        // odd.
        EXPECT_EQ(log.find("Warning"), std::string::npos) << log;
        if (!c.text.empty()) {
            // The line feed right after the text shows that nothing of a longer old text is left
            // behind it.
            EXPECT_NE(log.find(": " + c.text + "\n"), std::string::npos) << log;
        }
        nb_close(h);
    }
}

}  // namespace

TEST(RdwrContainers, AiffTextChunks) {
    // FLLR sizes follow from keeping the total. "a long old title" takes 8 + 16 = 24 bytes and
    // "short" 8 + 5 + 1 = 14, so 10 are left: a header and 2 bytes. For the comment 10 + 48 = 58
    // bytes hold the new 32 and an FLLR of 8 + 18. Removing "x" and "second" leaves 10 and 14
    // bytes, so bodies of 2 and 6. A rebuild adds 4096 bytes of room, header included.
    run({
        {"title of the same size, in place",
         aiff_form({comm(), text("NAME", "abcd"), appl(), ssnd(), text("ANNO", "after")}), set(NB_STR_TITLE, "wxyz"),
         aiff_form({comm(), text("NAME", "wxyz"), appl(), ssnd(), text("ANNO", "after")}), true, NB_STR_TITLE, "wxyz"},
        {"shorter title; the rest becomes FLLR, zeroed",
         aiff_form({comm(), text("NAME", "a long old title"), ssnd()}), set(NB_STR_TITLE, "short"),
         aiff_form({comm(), text("NAME", "short"), fllr(2), ssnd()}), true, NB_STR_TITLE, "short"},
        {"longer comment grows into the FLLR after it",
         aiff_form({comm(), text("ANNO", "c"), fllr(40), ssnd()}), set(NB_STR_COMMENT, "a comment of some length"),
         aiff_form({comm(), text("ANNO", "a comment of some length"), fllr(18), ssnd()}), true, NB_STR_COMMENT,
         "a comment of some length"},
        {"new author into a FLLR",
         aiff_form({comm(), fllr(100), ssnd()}), set(NB_STR_ARTIST, "me"),
         aiff_form({comm(), text("AUTH", "me"), fllr(90), ssnd()}), true, NB_STR_ARTIST, "me"},
        {"an empty text removes every chunk of its id",
         aiff_form({comm(), text("(c) ", "x"), ssnd(), text("(c) ", "second")}), set(NB_STR_COPYRIGHT, ""),
         aiff_form({comm(), fllr(2), ssnd(), fllr(6)}), true, NB_STR_COPYRIGHT, ""},
        {"AIFC title of the same size, in place",
         aiff_form({fver(), comm(true), text("NAME", "old!"), ssnd()}, true), set(NB_STR_TITLE, "new!"),
         aiff_form({fver(), comm(true), text("NAME", "new!"), ssnd()}, true), true, NB_STR_TITLE, "new!"},
        {"longer title with no room: rebuilt, the title before SSND with FLLR room",
         aiff_form({comm(), text("NAME", "t"), appl(), ssnd(), text("ANNO", "kept")}),
         set(NB_STR_TITLE, "a title that does not fit"),
         aiff_form({comm(), appl(), text("NAME", "a title that does not fit"), fllr(4088), ssnd(), text("ANNO", "kept")}),
         false, NB_STR_TITLE, "a title that does not fit"},
        {"AIFC, first title, odd length: rebuilt with its pad byte",
         aiff_form({fver(), comm(true), ssnd()}, true), set(NB_STR_TITLE, "odd"),
         aiff_form({fver(), comm(true), text("NAME", "odd"), fllr(4088), ssnd()}, true), false, NB_STR_TITLE, "odd"},
    });
}

TEST(RdwrContainers, Wave64List) {
    // Chunks are padded to 8 bytes here. In the growing case the list goes from 40 to 52 bytes,
    // padded to 56, and the junk from 64 to 48, so both add up to 104. In a rebuild the list moves
    // in front of the data, keeps its old items first and is followed by 4096 bytes of junk, 24 of
    // them header.
    run({
        {"title of the same size, in place",
         w64_file({w64_fmt(), w64_list({{"INAM", "old"}, {"IART", "me"}}), w64_data(), w64_foreign()}),
         set(NB_STR_TITLE, "new"),
         w64_file({w64_fmt(), w64_list({{"INAM", "new"}, {"IART", "me"}}), w64_data(), w64_foreign()}), true,
         NB_STR_TITLE, "new"},
        {"longer title grows into the junk after it",
         w64_file({w64_fmt(), w64_list({{"INAM", "old"}}), w64_junk(40), w64_data()}),
         set(NB_STR_TITLE, "a longer title"),
         w64_file({w64_fmt(), w64_list({{"INAM", "a longer title"}}), w64_junk(24), w64_data()}), true, NB_STR_TITLE,
         "a longer title"},
        {"first title with no room: rebuilt, the list before the data with junk room",
         w64_file({w64_fmt(), w64_foreign(), w64_data(), w64_list({{"IART", "me"}})}), set(NB_STR_TITLE, "T"),
         w64_file({w64_fmt(), w64_foreign(), w64_list({{"IART", "me"}, {"INAM", "T"}}), w64_junk(4096 - 24), w64_data()}),
         false,
         NB_STR_TITLE, "T"},
        {"no list at all: rebuilt with a new one before the data",
         w64_file({w64_fmt(), w64_data()}), set(NB_STR_GENRE, "drone"),
         w64_file({w64_fmt(), w64_list({{"IGNR", "drone"}}), w64_junk(4096 - 24), w64_data()}), false, NB_STR_GENRE,
         "drone"},
    });
}

TEST(RdwrContainers, Rf64List) {
    // The JUNK reserve takes 8 + 64 = 72 bytes. The new list needs 8 for its header, 4 for INFO
    // and 10 for the item, 22 in all, which leaves 50: a header and the 42 expected. A list that
    // stood after the data moves in front of it in a rebuild.
    run({
        {"title of the same size, in place, after a data chunk sized in ds64",
         rf64({rf_fmt(), rf_data(), rf_list({{"INAM", "old"}, {"ISFT", "rec"}})}), set(NB_STR_TITLE, "new"),
         rf64({rf_fmt(), rf_data(), rf_list({{"INAM", "new"}, {"ISFT", "rec"}})}), true, NB_STR_TITLE, "new"},
        {"BW64, new title into a JUNK reserve",
         rf64({rf_fmt(), rf_junk(64), rf_data()}, "BW64"), set(NB_STR_TITLE, "T"),
         rf64({rf_fmt(), rf_list({{"INAM", "T"}}), rf_junk(42), rf_data()}, "BW64"), true, NB_STR_TITLE, "T"},
        {"longer title with no room: rebuilt, the RIFF size in ds64 follows",
         rf64({rf_fmt(), rf_data(), rf_list({{"INAM", "t"}})}), set(NB_STR_TITLE, "a title that does not fit"),
         rf64({rf_fmt(), rf_list({{"INAM", "a title that does not fit"}}), rf_junk(4088), rf_data()}), false,
         NB_STR_TITLE, "a title that does not fit"},
    });
}

// RF64/BW64 and Wave64 files hold a broadcast extension as RIFF/WAVE does:
// it is rewritten in place when it fits, and by a rebuild when not.
TEST(RdwrContainers, BroadcastRecordOfRf64AndWave64) {
    // Version and coding history are the same in the old and the new record, so the byte
    // comparison also shows that they survive being read and set again.
    auto bext = [](const char* description) {
        bext_fields b;
        b.description = description;
        b.version = 1;
        b.coding_history = "A=PCM,F=8000\r\n";
        return bext_body(b);
    };
    auto set_description = [](const char* description) {
        return [description](nb_handle h) {
            nb_broadcast b{};
            ASSERT_NE(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 0);
            // Clears the whole field first, since strcpy would leave the tail of a longer old
            // description after its zero and the bytes would then differ.
            std::memset(b.description, 0, sizeof b.description);
            std::strcpy(b.description, description);
            EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 1);
        };
    };
    auto new_record = [](nb_handle h) {
        nb_broadcast b{};
        // A result of 0 means that the file has no record yet. The new one is then built from the
        // zeroed struct.
        EXPECT_EQ(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 0);
        std::strcpy(b.description, "new");
        b.coding_history_size = 0;
        EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 1);
    };
    // The record expected from new_record: just a description, the rest at its defaults. Its body
    // is 602 bytes, so with the header it takes 610 of the 708 bytes of the JUNK reserve and
    // leaves 98, which is 8 + 90.
    bext_fields plain;
    plain.description = "new";
    const bytes fresh = bext_body(plain);
    // These cases set no text, so the title with an empty text makes run() check that none has
    // appeared.
    run({
        {"RF64, same size, in place", rf64({rf_fmt(), chunk("bext", bext("old")), rf_data()}), set_description("new"),
         rf64({rf_fmt(), chunk("bext", bext("new")), rf_data()}), true, NB_STR_TITLE, ""},
        {"BW64, a new record into a JUNK reserve", rf64({rf_fmt(), rf_junk(700), rf_data()}, "BW64"), new_record,
         rf64({rf_fmt(), chunk("bext", fresh), rf_junk(90), rf_data()}, "BW64"), true, NB_STR_TITLE, ""},
        {"Wave64, same size, in place", w64_file({w64_fmt(), w64_chunk("bext", bext("old")), w64_data()}),
         set_description("new"), w64_file({w64_fmt(), w64_chunk("bext", bext("new")), w64_data()}), true, NB_STR_TITLE, ""},
        {"Wave64, a new record with no room: rebuilt", w64_file({w64_fmt(), w64_data()}), new_record,
         w64_file({w64_fmt(), w64_chunk("bext", fresh), w64_junk(4096 - 24), w64_data()}), false, NB_STR_TITLE, ""},
    });
}

// A 32-bit RIFF size in the header of an RF64 file is kept right as well.
TEST(RdwrContainers, Rf64WithA32BitRiffSize) {
    // Here the data chunk states its real size, unlike rf_data(), so that the header can carry
    // real 32-bit sizes throughout.
    bytes before = rf64({rf_fmt(), chunk("data", samples(64))});
    bytes after = rf64({rf_fmt(), rf_list({{"INAM", "T"}}), rf_junk(4088), chunk("data", samples(64))});
    auto put_riff32 = [](bytes& b) {
        // The RIFF size leaves out the 8 bytes of the id and the size itself, and is stored lowest
        // byte first at offset 4. The rebuilt file is 22 + 4096 = 4118 bytes longer, so a size
        // copied from the old header would fail the comparison.
        const uint32_t n = static_cast<uint32_t>(b.size() - 8);
        for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(n >> (8 * i));
    };
    put_riff32(before);
    put_riff32(after);
    run({{"32-bit RIFF size", before, set(NB_STR_TITLE, "T"), after, false, NB_STR_TITLE, "T"}});
}

// Nothing that changes a byte: the file keeps its bytes and its time
// stamps. AIFF has no chunk for the software, date, album and genre items,
// nor a broadcast record: such changes are refused and nothing is written.
TEST(RdwrContainers, NoChangeLeavesTheFileUntouched) {
    nb_broadcast bext{};
    std::strcpy(bext.description, "desc");
    // For this command 1 is success, as in the test above, so 0 is the refusal expected from AIFF.
    auto broadcast = [&bext](nb_handle h) { EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &bext, sizeof bext), 0); };
    auto unstored = [](int id) {
        // The setter itself has to fail, with the reason in the log, while the handle is still
        // open; update() must then still close without an error.
        return [id](nb_handle h) {
            EXPECT_NE(nb_set_string(h, id, "x"), 0);
            EXPECT_NE(log_of(h).find("has no place in AIFF files"), std::string::npos) << log_of(h);
        };
    };
    const bytes aiff = aiff_form({comm(), text("NAME", "t"), ssnd()});
    const bytes aifc = aiff_form({fver(), comm(true), text("NAME", "t"), ssnd()}, true);
    const bytes w64 = w64_file({w64_fmt(), w64_list({{"INAM", "t"}}), w64_data()});
    const bytes rf = rf64({rf_fmt(), rf_data(), rf_list({{"INAM", "t"}})});
    const std::vector<std::pair<std::string, bytes>> files = {{"AIFF", aiff}, {"AIFC", aifc}, {"W64", w64}, {"RF64", rf}};
    for (const auto& [kind, file] : files) {
        std::vector<std::pair<const char*, std::function<void(nb_handle)>>> cases = {
            {"nothing set", [](nb_handle) {}},
            {"the same title", set(NB_STR_TITLE, "t")},
            {"an empty text for an item the file does not have", set(NB_STR_COMMENT, "")},
        };
        // True for a kind that starts with "AIF", so for both AIFF and AIFC. Wave64 and RF64 can
        // store these items and would be changed by them.
        if (kind.rfind("AIF", 0) == 0) cases.push_back({"a broadcast record", broadcast});
        if (kind.rfind("AIF", 0) == 0)
            for (int id : {NB_STR_SOFTWARE, NB_STR_DATE, NB_STR_ALBUM, NB_STR_GENRE}) cases.push_back({"no AIFF chunk", unstored(id)});
        for (const auto& [name, change] : cases) {
            SCOPED_TRACE(kind + ": " + name);
            temp_dir dir;
            const std::string path = dir.file("a");
            write_file(path, file);
            // Sets both time stamps to a moment long past, so that a write, even one of identical
            // bytes, would move the modification time to the present and be noticed.
            const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
            // Holds for the refused changes as well: a refusal is reported by the call that asked
            // for it, not by nb_close.
            EXPECT_EQ(update(path, change), 0) << nb_strerror(nullptr);
            struct stat st {};
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
            EXPECT_EQ(read_file(path), file);
        }
    }
}
