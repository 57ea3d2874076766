// Changing the metadata of RIFF/WAVE files opened with NB_MODE_RDWR: the
// exact bytes after an in-place rewrite and after a rebuild, files left
// alone when nothing changes, failed writes, symbolic links, and kills in
// the middle of a rebuild.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <regex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fixture.hpp"
#include "nimbrel.h"
#include "opened.hpp"

using namespace fixture;

namespace {

// One channel of 16-bit samples makes a frame two bytes long, so the 64 bytes of data_chunk() are
// 32 frames. The frame counts expected further down rest on this.
bytes fmt16() { return chunk("fmt ", fmt_body(1, 1, 8000, 16)); }

// The bytes step by 7 and wrap at 256 (seed 1 gives 1, 8, 15, ...), so a copy that is shifted or
// cut by a byte or more no longer compares equal, as it would with constant data.
bytes samples(std::size_t n, uint8_t seed = 1) {
    bytes d(n);
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(i * 7 + seed);
    return d;
}
bytes data_chunk(std::size_t n = 64) { return chunk("data", samples(n)); }
// The body is all zeros, and run_cases compares whole files, so an expected junk chunk also
// demands that the library cleared whatever metadata lay there before.
bytes junk(std::size_t n, const char* id = "JUNK") { return chunk(id, bytes(n, 0)); }

// The tests vary only the description and the history. The other fields are filled with fixed
// values so that a comparison also shows whether an edit of one field disturbs its neighbours.
bext_fields bext_with(const std::string& description, const std::string& history) {
    bext_fields b;
    b.description = description;
    b.originator = "desk 4";
    b.date = "2024-05-01";
    b.version = 1;
    b.coding_history = history;
    return b;
}
bytes bext(const bext_fields& f) { return chunk("bext", bext_body(f)); }

// Builds a LIST chunk of type INFO, with one subchunk for each item in the order given. Order
// matters to callers, since the expected files are compared byte for byte.
bytes info_list(std::initializer_list<std::pair<const char*, std::string>> items) {
    bytes body{'I', 'N', 'F', 'O'};
    for (const auto& [id, text] : items) {
        bytes t(text.begin(), text.end());
        // The terminating zero counts in the item's size: "T" is a 2-byte item, so a list holding
        // only that title has a body of 4 + 8 + 2 = 14 bytes and takes 22 in the file.
        t.push_back(0);
        const bytes c = chunk(id, t);
        body.insert(body.end(), c.begin(), c.end());
    }
    return chunk("LIST", body);
}

// Opens path for updating, runs change on the handle and closes it;
// returns what nb_close returned (-1 if the open failed).
int update(const std::string& path, const std::function<void(nb_handle)>& change) {
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    if (h == nullptr) return -1;
    change(h);
    // The result of the close is what callers check, because a failed write of the changed
    // metadata is reported there and not by the setters.
    return nb_close(h);
}

// A change of the broadcast record as read from the file.
std::function<void(nb_handle)> broadcast(const std::function<void(nb_broadcast&)>& edit) {
    // edit is captured by value, since the returned function runs later, inside update, when the
    // caller's temporary is gone.
    return [edit](nb_handle h) {
        // The record starts zeroed and the result of the read is not checked: some cases use files
        // without a bext chunk, and there the edit starts from an empty record.
        nb_broadcast b{};
        nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b);
        edit(b);
        EXPECT_EQ(nb_command(h, NB_CMD_SET_BROADCAST, &b, sizeof b), 1);
    };
}
std::function<void(nb_handle)> history(const std::string& text) {
    return broadcast([text](nb_broadcast& b) {
        // Clears the whole field first, so that nothing of a longer old history stays behind a
        // shorter new one. The text must fit in coding_history, as the copy has no bound of its
        // own.
        std::memset(b.coding_history, 0, sizeof b.coding_history);
        std::memcpy(b.coding_history, text.data(), text.size());
        // The length travels in its own field; an empty text therefore sets it to 0, which is how
        // the shrinking cases drop the history.
        b.coding_history_size = static_cast<uint32_t>(text.size());
    });
}
std::function<void(nb_handle)> description(const std::string& text) {
    return broadcast([text](nb_broadcast& b) {
        // Only the description changes. The history and its size go back as they were read, which
        // is what the case with a 3000-byte history depends on.
        std::memset(b.description, 0, sizeof b.description);
        std::memcpy(b.description, text.data(), text.size());
    });
}
// An empty text is a removal: the item disappears from the file instead of being stored with no
// characters.
std::function<void(nb_handle)> title(const std::string& text) {
    return [text](nb_handle h) { EXPECT_EQ(nb_set_string(h, NB_STR_TITLE, text.c_str()), 0); };
}
// Both changes go to one handle before its single close, so the library has to find room for them
// together rather than in two separate updates.
std::function<void(nb_handle)> both(std::function<void(nb_handle)> a, std::function<void(nb_handle)> b) {
    return [a, b](nb_handle h) {
        a(h);
        b(h);
    };
}

// Hidden names are listed too, so a leftover part file, whose name begins with a dot, shows up in
// the comparisons. A folder that cannot be opened gives an empty list.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
        ::closedir(d);
    }
    // readdir returns names in no fixed order; sorting lets callers compare with a literal list.
    std::sort(out.begin(), out.end());
    return out;
}

// One update and its result: the file is built from the chunks in before, change runs once on the
// open handle, and the file must then equal the one built from after.
struct layout_case {
    const char* name;
    std::vector<bytes> before;
    std::function<void(nb_handle)> change;
    std::vector<bytes> after;  // the whole expected file, chunk by chunk
};

// same_size says which way the library must take: true for a rewrite in place, false for a
// rebuild. It holds for every case in the list, so cases of the two kinds go in separate calls.
void run_cases(const std::vector<layout_case>& cases, bool same_size) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("take.wav");
        const bytes before = riff_wave(c.before);
        write_file(path, before);
        // Remembers the inode number before the update. A rebuild writes its copy while the old
        // file still exists, so the two numbers cannot coincide.
        struct stat st0 {};
        ASSERT_EQ(::stat(path.c_str(), &st0), 0);
        EXPECT_EQ(update(path, c.change), 0) << nb_strerror(nullptr);
        const bytes got = read_file(path);
        const bytes want = riff_wave(c.after);
        // Only an in-place change has to keep the length; for a rebuild the comparison with want
        // below covers the size.
        if (same_size) {
            EXPECT_EQ(got.size(), before.size());
        }
        EXPECT_EQ(got, want);
        struct stat st1 {};
        ASSERT_EQ(::stat(path.c_str(), &st1), 0);
        // In place the file itself is written; a rebuild puts a new one there.
        EXPECT_EQ(st0.st_ino == st1.st_ino, same_size);
        // Nothing but the file itself may remain in the folder, which rules out a part file left
        // by a rebuild that succeeded.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"take.wav"});
    }
}

}  // namespace

// In each case the chunks before and after add up to the same number of bytes, with 8 for each
// chunk header. A bext body is 602 bytes plus the history, so a new one placed in a PAD chunk of
// 1000 leaves 1008 - 610 - 8 = 390 bytes of JUNK.
TEST(Rdwr, FittingChangesAreWrittenInPlace) {
    // Forty more bytes of history take exactly forty from the neighbouring JUNK, 100 down to 60,
    // whether it lies after the bext chunk or before it. In the second case the bext chunk moves
    // to where the JUNK began.
    const std::string hist40(40, 'x');
    // Space that is given up needs a JUNK header of its own: dropping a 100-byte history leaves
    // 100 - 8 = 92 bytes. A new title list of 22 bytes in a 200-byte reserve leaves 208 - 22 - 8 =
    // 178.
    run_cases(
        {
            {"bext of the same size",
             {fmt16(), bext(bext_with("old", "A=PCM\r\n")), data_chunk()},
             description("new"),
             {fmt16(), bext(bext_with("new", "A=PCM\r\n")), data_chunk()}},
            {"a coding history longer than the record holds is kept whole",
             {fmt16(), bext(bext_with("old", std::string(3000, 'q'))), data_chunk()},
             description("new"),
             {fmt16(), bext(bext_with("new", std::string(3000, 'q'))), data_chunk()}},
            {"bext grows into the JUNK after it",
             {fmt16(), bext(bext_with("d", "")), junk(100), data_chunk()},
             history(hist40),
             {fmt16(), bext(bext_with("d", hist40)), junk(60), data_chunk()}},
            {"bext grows into the JUNK before it",
             {fmt16(), junk(100, "FLLR"), bext(bext_with("d", "")), data_chunk()},
             history(hist40),
             {fmt16(), bext(bext_with("d", hist40)), junk(60), data_chunk()}},
            {"bext shrinks; the rest becomes JUNK, zeroed",
             {fmt16(), bext(bext_with("d", std::string(100, 'y'))), data_chunk()},
             history(""),
             {fmt16(), bext(bext_with("d", "")), junk(92), data_chunk()}},
            {"new LIST into a JUNK reserve",
             {fmt16(), junk(200), data_chunk()},
             title("T"),
             {fmt16(), info_list({{"INAM", "T"}}), junk(178), data_chunk()}},
            {"new bext into a PAD chunk",
             {fmt16(), junk(1000, "PAD "), data_chunk()},
             description("fresh"),
             {fmt16(), chunk("bext", bext_body([] { bext_fields b; b.description = "fresh"; return b; }())), junk(390),
              data_chunk()}},
            {"changed item replaced; ISFT and unmapped items kept",
             {fmt16(), info_list({{"INAM", "old"}, {"ISFT", "rec 1.0"}, {"IKEY", "k"}}), junk(64), data_chunk()},
             title("a longer title"),
             {fmt16(), info_list({{"INAM", "a longer title"}, {"ISFT", "rec 1.0"}, {"IKEY", "k"}}), junk(52),
              data_chunk()}},
            {"an empty text removes its item, and the emptied list",
             {fmt16(), info_list({{"INAM", "x"}}), data_chunk()},
             title(""),
             {fmt16(), junk(14), data_chunk()}},
            {"the LIST after the data, same size",
             {fmt16(), data_chunk(63), info_list({{"INAM", "a"}, {"IART", "me"}})},
             title("b"),
             {fmt16(), data_chunk(63), info_list({{"INAM", "b"}, {"IART", "me"}})}},
            {"bext grows; the LIST beside it moves into the JUNK",
             {fmt16(), bext(bext_with("d", "")), info_list({{"INAM", "a"}}), junk(100), data_chunk()},
             history(std::string(20, 'z')),
             {fmt16(), bext(bext_with("d", std::string(20, 'z'))), info_list({{"INAM", "a"}}), junk(80), data_chunk()}},
            {"bext and title at once, each into its own room",
             {fmt16(), bext(bext_with("d", "")), junk(30), chunk("cue ", bytes(28, 3)), junk(40), data_chunk()},
             both(history("0123456789"), title("T")),
             {fmt16(), bext(bext_with("d", "0123456789")), junk(20), chunk("cue ", bytes(28, 3)),
              info_list({{"INAM", "T"}}), junk(18), data_chunk()}},
        },
        true);
}

// In a rebuild the changed chunks go just before the data, followed by a JUNK chunk of 4088 bytes,
// 4096 with its header, into which later changes can grow. With a second chunk of the same kind in
// the file, the changed one keeps its place instead, because the order decides which of them
// counts.
TEST(Rdwr, ChangesThatDoNotFitRebuildTheFile) {
    const bytes ixml = chunk("iXML", bytes{'<', 'B', 'W', 'F', 'X', 'M', 'L', '/', '>'});
    const bytes cue = chunk("cue ", bytes(28, 5));
    // 33 bytes is an odd size, so the chunk is followed by a pad byte that is not counted in its
    // size and has to survive the copy.
    const bytes odd_data = chunk("data", samples(33));
    // Only the description is set here, unlike in bext_with: a record the library creates for a
    // file that had none must leave the other fields at their defaults.
    bext_fields fresh;
    fresh.description = "new";
    // The case that shrinks by four bytes shows the lower bound: a gap smaller than the 8 bytes of
    // a chunk header cannot be described as JUNK, so even a smaller record forces a rebuild.
    run_cases(
        {
            {"bext grows with no room: it moves before the data, other chunks keep their order",
             {fmt16(), bext(bext_with("d", "")), cue, data_chunk(), ixml},
             history(std::string(100, 'h')),
             {fmt16(), cue, bext(bext_with("d", std::string(100, 'h'))), junk(4088), data_chunk(), ixml}},
            {"no bext and no JUNK; odd data with its pad byte",
             {fmt16(), odd_data, info_list({{"INAM", "t"}, {"IKEY", "k"}})},
             description("new"),
             {fmt16(), chunk("bext", bext_body(fresh)), junk(4088), odd_data, info_list({{"INAM", "t"}, {"IKEY", "k"}})}},
            {"bext and a first text item",
             {fmt16(), data_chunk()},
             both(description("new"), title("T")),
             {fmt16(), chunk("bext", bext_body(fresh)), info_list({{"INAM", "T"}}), junk(4088), data_chunk()}},
            {"four bytes smaller leave no room for a JUNK header",
             {fmt16(), bext(bext_with("d", "abcd")), data_chunk()},
             history(""),
             {fmt16(), bext(bext_with("d", "")), junk(4088), data_chunk()}},
            // Moved before the data, the first list would come after the
            // second, and its old title would win over the second's.
            {"the first of two lists grows: it keeps its place before the second",
             {fmt16(), info_list({{"INAM", "old"}}), info_list({{"INAM", "later"}}), data_chunk()},
             [](nb_handle h) { EXPECT_EQ(nb_set_string(h, NB_STR_DATE, "2024-05-01"), 0); },
             {fmt16(), info_list({{"INAM", "old"}, {"ICRD", "2024-05-01"}}), junk(4088), info_list({{"INAM", "later"}}),
              data_chunk()}},
            {"the first of two bext chunks grows: it stays the first",
             {fmt16(), bext(bext_with("first", "")), bext(bext_with("second", "")), data_chunk()},
             history(std::string(100, 'h')),
             {fmt16(), bext(bext_with("first", std::string(100, 'h'))), junk(4088), bext(bext_with("second", "")),
              data_chunk()}},
        },
        false);
}

TEST(Rdwr, RebuiltFileReadsBackThroughTheLibraryAndTheTool) {
    temp_dir dir;
    const std::string path = dir.file("take.wav");
    write_file(path, riff_wave({fmt16(), bext(bext_with("old", "")), data_chunk(200)}));
    // The history adds 26 bytes and the file has no JUNK, so this update goes through a rebuild.
    ASSERT_EQ(update(path, both(description("A much better description"), history("A=PCM,F=8000,W=16,M=mono\r\n"))), 0);

    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(info.frames, 100);
    nb_broadcast b{};
    ASSERT_EQ(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 1);
    EXPECT_STREQ(b.description, "A much better description");
    EXPECT_EQ(std::string(b.originator), "desk 4");
    // The history is compared by its stored size rather than as a zero-terminated text, so a wrong
    // coding_history_size fails as well.
    EXPECT_EQ(std::string(b.coding_history, b.coding_history_size), "A=PCM,F=8000,W=16,M=mono\r\n");
    std::vector<int32_t> s(200);
    // Asks for 200 frames where the file has 100 (200 bytes of two each): the count returned must
    // be what is there, not what was asked for.
    EXPECT_EQ(nb_readf_int(h, s.data(), 200), 100);
    nb_close(h);

    // The path is put in single quotes because popen hands the command to a shell.
    const std::string cmd = std::string(NIMBREL_INFO) + " --broadcast '" + path + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose returns the wait status, so 0 means that the tool exited normally with code 0. The
    // output was read to its end before this, so the tool is not cut off while printing.
    EXPECT_EQ(::pclose(p), 0) << out;
    EXPECT_NE(out.find("A much better description"), std::string::npos) << out;
    EXPECT_NE(out.find("desk 4"), std::string::npos) << out;
    EXPECT_NE(out.find("A=PCM,F=8000,W=16,M=mono"), std::string::npos) << out;
}

TEST(Rdwr, NoChangeLeavesTheFileUntouched) {
    const bytes file = riff_wave({fmt16(), bext(bext_with("same", "h\r\n")), info_list({{"INAM", "t"}}), data_chunk()});
    // The cases range from setting nothing to setting values equal to those in the file. The
    // library has to compare with what the file holds, since a setter having been called is not
    // yet a change.
    const std::vector<std::pair<const char*, std::function<void(nb_handle)>>> cases = {
        {"nothing set", [](nb_handle) {}},
        {"the same broadcast record", broadcast([](nb_broadcast&) {})},
        {"the same title", title("t")},
        {"an empty text for an item the file does not have", [](nb_handle h) { nb_set_string(h, NB_STR_GENRE, ""); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        temp_dir dir;
        const std::string path = dir.file("a.wav");
        write_file(path, file);
        // Moves the file's times far into the past. Writing the same bytes again would pass a
        // comparison of contents, but it would set the modification time to now and so be caught
        // below.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
        EXPECT_EQ(update(path, change), 0);
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(read_file(path), file);
    }
}

TEST(Rdwr, SamplesAreNotWrittenAndUnsupportedFilesAreRefused) {
    temp_dir dir;
    const std::string path = dir.file("a.wav");
    const bytes file = riff_wave({fmt16(), data_chunk()});
    write_file(path, file);
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const int32_t in[4] = {1, 2, 3, 4};
    const double din[4] = {0.1, 0.2, 0.3, 0.4};
    // Both writers must report 0 frames taken, and the comparison after the close shows that no
    // sample reached the file.
    EXPECT_EQ(nb_writef_int(h, in, 4), 0);
    EXPECT_EQ(nb_writef_double(h, din, 4), 0);
    int32_t out[8];
    // The read comes after the refused writes on the same handle and still delivers the 8 frames
    // asked for, of the 32 in the file.
    EXPECT_EQ(nb_readf_int(h, out, 8), 8);  // reading still works
    EXPECT_EQ(nb_close(h), 0);
    EXPECT_EQ(read_file(path), file);

    // The true arguments build the same kind of file with big-endian numbers and the RIFX id,
    // which can be read about but not updated: the open itself has to fail and name the reason.
    const std::string rifx = dir.file("b.wav");
    write_file(rifx, riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16, true), true), chunk("data", samples(8), true)}, true));
    EXPECT_EQ(nb_open(rifx.c_str(), NB_MODE_RDWR, &info), nullptr);
    EXPECT_NE(std::string(nb_strerror(nullptr)).find("RIFX"), std::string::npos) << nb_strerror(nullptr);

    // Permission bits do not stop root, so the read-only check would fail there for no fault of
    // the library.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
        EXPECT_EQ(nb_open(path.c_str(), NB_MODE_RDWR, &info), nullptr);
        EXPECT_NE(std::string(nb_strerror(nullptr)).find("cannot be changed"), std::string::npos) << nb_strerror(nullptr);
    }
}

// Runs an update in a child process whose files may not grow past limit
// bytes (writes beyond it fail with EFBIG, as on a full disk); the child
// exits 0 when the close failed and said why.
void expect_failed_update(const bytes& file, rlim_t limit, const std::function<void(nb_handle)>& change) {
    temp_dir dir;
    const std::string path = dir.file("a.wav");
    write_file(path, file);
    // The size limit applies to a whole process. Setting it in a child leaves the test program
    // itself free to write its files and reports.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets
        // the write return the error that the library is expected to report.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{};
        ::getrlimit(RLIMIT_FSIZE, &r);
        // Only the soft limit is lowered; the hard one keeps the value just read.
        r.rlim_cur = limit;
        ::setrlimit(RLIMIT_FSIZE, &r);
        nb_info info{};
        nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
        // Code 3 tells a failed open from a failed expectation, which is 1. _exit skips
        // destructors and exit handlers, so the child does not run those of the test program it
        // was copied from.
        if (h == nullptr) ::_exit(3);
        change(h);
        const int closed = nb_close(h);
        const std::string why = nb_strerror(nullptr);
        // The message has to give both the system's reason and the name of the file; either one
        // alone fails the test.
        const bool said = why.find("File too large") != std::string::npos && why.find("a.wav") != std::string::npos;
        if (!said) std::fprintf(stderr, "close: %d, %s\n", closed, why.c_str());
        ::_exit(closed != 0 && said ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so this comes before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent checks the result on disk: the old contents are intact and no second name is left
    // in the folder.
    EXPECT_EQ(read_file(path), file);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.wav"});
}

TEST(Rdwr, FailedRebuildKeepsTheOriginalAndRemovesTheCopy) {
    // The sample data alone is twice the limit of 50000 bytes, so the copy fails partway through,
    // after a good part of it has been written.
    const bytes file = riff_wave({fmt16(), bext(bext_with("d", "")), data_chunk(100000)});
    expect_failed_update(file, 50000, history(std::string(500, 'h')));
}

TEST(Rdwr, FailedInPlaceWriteIsReported) {
    // The limit is on the position written to, not on growth: the file is already longer than 30
    // bytes, and overwriting bytes beyond that position fails all the same.
    const bytes file = riff_wave({fmt16(), bext(bext_with("d", "")), data_chunk(1000)});
    // The bext chunk starts at offset 36, past the limit.
    expect_failed_update(file, 30, description("new"));
}

// A rebuilt file is the same file to its users: it keeps the extended
// attributes of the old one (tags a file manager set, ACLs).
TEST(Rdwr, RebuiltFileKeepsItsExtendedAttributes) {
    temp_dir dir;
    const std::string path = dir.file("take.wav");
    write_file(path, riff_wave({fmt16(), bext(bext_with("old", "")), data_chunk()}));
    // Not every file system takes user attributes, so a refusal here skips the test. The length 4
    // leaves out the terminating zero.
    if (::setxattr(path.c_str(), "user.archive.id", "A-17", 4, 0) != 0) GTEST_SKIP() << "no user attributes here";
    // An attribute with an empty value is a case of its own: reading it returns 0, while a missing
    // one returns -1, so a copy that passes over empty values is noticed below.
    ASSERT_EQ(::setxattr(path.c_str(), "user.empty", "", 0, 0), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    ASSERT_EQ(update(path, history(std::string(300, 'h'))), 0) << nb_strerror(nullptr);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);  // rebuilt, not changed in place
    // The zeroed buffer supplies the terminator that the stored value lacks, which EXPECT_STREQ
    // needs.
    char value[16] = {};
    EXPECT_EQ(::getxattr(path.c_str(), "user.archive.id", value, sizeof value), 4);
    EXPECT_STREQ(value, "A-17");
    EXPECT_EQ(::getxattr(path.c_str(), "user.empty", value, sizeof value), 0);
}

TEST(Rdwr, SymbolicLinkUpdatesItsTargetAndStays) {
    // The link is opened in both rounds. The rebuild is the harder one, since putting the new file
    // at the name that was opened would replace the link itself.
    for (bool in_place : {true, false}) {
        SCOPED_TRACE(in_place ? "in place" : "rebuilt");
        temp_dir dir;
        ASSERT_EQ(::mkdir(dir.file("takes").c_str(), 0755), 0);
        // The target lies in another folder than the link, so the two listings at the end show a
        // file created or left on the wrong side.
        const std::string real = dir.file("takes/real.wav");
        const std::string link = dir.file("link.wav");
        // The 16-byte JUNK tells the rounds apart: a new description needs no extra room, while
        // 300 bytes of history do not fit in it.
        write_file(real, riff_wave({fmt16(), bext(bext_with("old", "")), junk(16), data_chunk()}));
        ::chmod(real.c_str(), 0640);
        // A relative target counts from the folder of the link, not from the working directory,
        // and the library has to resolve it that way.
        ASSERT_EQ(::symlink("takes/real.wav", link.c_str()), 0);
        ASSERT_EQ(update(link, in_place ? description("new") : history(std::string(300, 'h'))), 0) << nb_strerror(nullptr);
        struct stat ls {};
        // lstat looks at the link itself; stat would follow it and could not tell whether it is
        // still a link.
        ASSERT_EQ(::lstat(link.c_str(), &ls), 0);
        EXPECT_TRUE(S_ISLNK(ls.st_mode));
        struct stat rs {};
        ASSERT_EQ(::stat(real.c_str(), &rs), 0);
        // The rebuilt file is a new one, so the unusual mode 0640 shows that the permissions were
        // carried over.
        EXPECT_EQ(rs.st_mode & 0777, 0640u);
        const bytes after = read_file(real);
        // In the rebuild the old JUNK is kept where it was, although too small, and the bext chunk
        // moves behind it with a new reserve of its own.
        const bytes want = in_place ? riff_wave({fmt16(), bext(bext_with("new", "")), junk(16), data_chunk()})
                                    : riff_wave({fmt16(), junk(16), bext(bext_with("old", std::string(300, 'h'))),
                                                 junk(4088), data_chunk()});
        EXPECT_EQ(after, want);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"link.wav", "takes"}));
        EXPECT_EQ(names_in(dir.file("takes")), std::vector<std::string>{"real.wav"});
    }
}

// A program killed at any moment of a rebuild leaves either the original
// file or the finished one, and at most a hidden part file beside it.
TEST(Rdwr, KillDuringRebuildLeavesTheOldOrTheNewFile) {
    temp_dir dir;
    const std::string path = dir.file("victim.wav");
    // 64 MiB of samples make the copy take long enough for kills to land in the middle of it.
    const bytes original = riff_wave({fmt16(), bext(bext_with("old", "")), chunk("data", samples(64u << 20, 3))});
    // A new description and a coding history too long for the old chunk:
    // the change does not fit, so nimbrel-meta rebuilds the file.
    const std::string history(1500, 'h');
    // Runs nimbrel-meta on the file and returns its wait status. A negative delay lets it finish;
    // otherwise it is killed after that many microseconds.
    auto run_victim = [&](int kill_after_us) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, STDOUT_FILENO);
            ::execl(NIMBREL_META, NIMBREL_META, "--bext-description", "new", "--bext-coding-history", history.c_str(),
                    path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (kill_after_us >= 0) {
            // If the tool ends before the delay is over, it stays a zombie until waitpid, so its
            // process id cannot have been given to another process when the kill is sent.
            std::this_thread::sleep_for(std::chrono::microseconds(kill_after_us));
            ::kill(pid, SIGKILL);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    };

    write_file(path, original);
    const auto t0 = std::chrono::steady_clock::now();
    // The first run is left to finish. It gives both the time over which the kills are spread and
    // the finished file that later runs are compared with.
    const int full = run_victim(-1);
    const auto run_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 0);
    const bytes finished = read_file(path);
    // Were the two equal, the check in the loop could not tell an old file from a new one.
    ASSERT_NE(finished, original);

    const std::regex part(R"(\.victim\.wav\.part-[0-9a-f]{8})");
    constexpr int k_runs = 24;
    int old_seen = 0, new_seen = 0, killed = 0, parts = 0;
    for (int i = 0; i < k_runs; ++i) {
        SCOPED_TRACE(i);
        write_file(path, original);
        // Kills spread over the measured run time and a half beyond it.
        const int st = run_victim(static_cast<int>(run_us * 3 * i / (2 * k_runs)));
        // Adds 1 only if the signal ended the tool; a run that finished before its kill adds
        // nothing.
        killed += WIFSIGNALED(st);
        const bytes now = read_file(path);
        ASSERT_TRUE(now == original || now == finished) << "the file is neither the original nor the result";
        (now == original ? old_seen : new_seen)++;
        // Opening the file through the library, with a part file possibly still beside it, shows
        // that it is usable as it stands, with no repair step after a kill.
        nb_info info{};
        nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        nb_broadcast b{};
        ASSERT_EQ(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 1);
        EXPECT_STREQ(b.description, now == original ? "old" : "new");
        nb_close(h);
        for (const std::string& name : names_in(dir.path())) {
            if (name == "victim.wav") continue;
            // The hidden name made from the file's own name and eight hex digits is the only kind
            // of leftover accepted. Removing each one below keeps it from being counted again in
            // the next run.
            EXPECT_TRUE(std::regex_match(name, part)) << name;
            ++parts;
            ::unlink(dir.file(name).c_str());  // a leftover part file is never needed
        }
    }
    // The counts go into the test report, since how the runs divide between old and new depends on
    // the speed of the machine.
    RecordProperty("run_us", static_cast<int>(run_us));
    RecordProperty("killed", killed);
    RecordProperty("original", old_seen);
    RecordProperty("finished", new_seen);
    RecordProperty("part_files", parts);
    // Kills in the middle of the copy leave part files.
    EXPECT_GT(killed, 0);
    EXPECT_GT(parts, 0);
}

TEST(Rdwr, RebuildAddsThePadByteAChunkWasMissing) {
    // An odd-sized chunk whose writer left out the pad byte, before a bext
    // that grows: the rebuilt file pads it, so the chunks after it are found.
    temp_dir dir;
    const std::string path = dir.file("nopad.wav");
    // The body is 5 bytes and the pad byte is left out, so the bext chunk begins at an odd offset.
    const bytes odd = chunk("abcd", bytes(5, 'x'), false, -1, /*pad=*/false);
    write_file(path, riff_wave({fmt16(), odd, bext(bext_with("old", "")), data_chunk(64)}));
    ASSERT_EQ(update(path, broadcast([](nb_broadcast& b) {
                  b.coding_history_size = 300;
                  std::memset(b.coding_history, 'h', 300);
              })),
              0);
    const bytes expect_samples = samples(64);
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(info.frames, 32);
    nb_broadcast b{};
    ASSERT_EQ(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 1);
    EXPECT_EQ(b.coding_history_size, 300u);
    std::vector<int32_t> got(32);
    ASSERT_EQ(nb_readf_int(h, got.data(), 32), 32);
    // The samples come back in the upper 16 bits of each int32_t, hence the shift. The expected
    // value joins two bytes, low one first: the first frame is 1 and 8, which gives 0x0801 = 2049.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(got[i] >> 16, static_cast<int16_t>(expect_samples[2 * i] | expect_samples[2 * i + 1] << 8)) << i;
    nb_close(h);
    const bytes after = read_file(path);
    const std::string text(after.begin(), after.end());
    const std::size_t at = text.find("abcd");
    ASSERT_NE(at, std::string::npos);
    // The id and size take 8 bytes and the body 5, so the pad byte is at offset 13 from the id and
    // the next chunk must begin at 14.
    EXPECT_EQ(after[at + 8 + 5], 0) << "the pad byte";
    EXPECT_EQ(text.compare(at + 8 + 6, 4, "bext"), 0);
}

TEST(Rdwr, RebuildOfACutShortDataChunkKeepsItsSamples) {
    // The data chunk claims more than the file holds, and an odd number of
    // bytes is there: the rebuilt copy must not pad it into an extra frame.
    temp_dir dir;
    const std::string path = dir.file("cut.wav");
    bytes whole = riff_wave({fmt16(), chunk("data", samples(64), false, 200)});
    // Cuts the file so that 11 of the 64 sample bytes remain, which is 5 whole frames and one odd
    // byte. A pad byte would make it 12 bytes, and a reader would then find a sixth frame.
    whole.resize(whole.size() - 64 + 11);
    write_file(path, whole);
    // There is no list and no JUNK to hold the title, so the file is rebuilt and the damaged data
    // chunk is copied.
    ASSERT_EQ(update(path, [](nb_handle h) { nb_set_string(h, NB_STR_TITLE, "a title"); }), 0);
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    EXPECT_EQ(info.frames, 5);
    EXPECT_STREQ(nb_get_string(h, NB_STR_TITLE), "a title");
    nb_close(h);
}

namespace {

// Runs nimbrel-meta with args under a file size limit (0: none); returns
// its wait status and what it printed.
int run_meta(const std::vector<std::string>& args, rlim_t size_limit, std::string& output) {
    // The pipe carries only the tool's standard output; what it prints to standard error is not
    // collected.
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        // The limit set here survives execv. SIGXFSZ keeps its default action in this child,
        // unlike in expect_failed_update, so the tool itself has to deal with the signal.
        if (size_limit != 0) {
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = size_limit;
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        // The array points into the strings of args, which stay alive until execv replaces the
        // process, and it must end in a null pointer.
        std::vector<char*> argv{const_cast<char*>(NIMBREL_META)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(NIMBREL_META, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    output.clear();
    char buf[4096];
    // The loop ends when no process holds the writing end any more, which is why the parent closed
    // its own copy first. Reading before waitpid also keeps a tool with much output from blocking
    // on a full pipe.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Callers have to take this apart with WIFEXITED and WEXITSTATUS; it is not an exit code.
    return status;
}

}  // namespace

// Under a file size limit the rebuild's write fails: nimbrel-meta reports
// it and leaves the file and no part file, instead of dying of SIGXFSZ.
TEST(Rdwr, MetaUnderAFileSizeLimitReportsAndCleansUp) {
    temp_dir dir;
    const std::string path = dir.file("a.wav");
    // 1 MiB of samples against a limit of 64 KiB, so the limit is reached while the samples are
    // being copied.
    const bytes original = riff_wave({fmt16(), bext(bext_with("old", "")), chunk("data", samples(1 << 20))});
    write_file(path, original);
    std::string out;
    const int st = run_meta({"--bext-coding-history", std::string(1500, 'h'), path}, 64 * 1024, out);
    ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
    // Code 1 is the tool's own failure exit; 127 would mean that it could not be started at all.
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(out.find("Error : "), std::string::npos) << out;
    EXPECT_NE(out.find("File too large"), std::string::npos) << out;
    EXPECT_EQ(read_file(path), original);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.wav"});
}

// A rebuilt file is a new file: another name of the old one (a hard link)
// keeps the old contents, and nimbrel-meta says so.
TEST(Rdwr, MetaRebuildOfAHardLinkedFileWarns) {
    temp_dir dir;
    const std::string path = dir.file("a.wav");
    const std::string other = dir.file("b.wav");
    const bytes original = riff_wave({fmt16(), bext(bext_with("old", "")), data_chunk()});
    write_file(path, original);
    // Gives the same inode a second name. The rebuild moves only the first name to the new file,
    // so b.wav goes on naming the old contents.
    ASSERT_EQ(::link(path.c_str(), other.c_str()), 0);
    std::string out;
    const int st = run_meta({"--bext-coding-history", std::string(1500, 'h'), path}, 0, out);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    EXPECT_NE(out.find("Warning : the file had 2 names (hard links)"), std::string::npos) << out;
    EXPECT_EQ(read_file(other), original);
    EXPECT_NE(read_file(path), original);
}

// A file that may not be written is refused at the open, with its reason
// given once.
TEST(Rdwr, ReadOnlyFileIsRefusedWithOneReason) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    temp_dir dir;
    const std::string path = dir.file("ro.wav");
    write_file(path, riff_wave({fmt16(), data_chunk()}));
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    nb_info info{};
    EXPECT_EQ(nb_open(path.c_str(), NB_MODE_RDWR, &info), nullptr);
    EXPECT_STREQ(nb_strerror(nullptr), "The file cannot be changed: permission to write it is denied.");
    // The whole message is compared above; this looks at the log of the failed open, which must
    // not give the same reason a second time.
    EXPECT_FALSE(fixture::failed_open_log_repeats_error()) << fixture::failed_open_log();
}

// A writable file in a folder that is not: a change that fits is made in
// place; one that needs a new file fails with the reason, once.
TEST(Rdwr, ReadOnlyFolderTakesOnlyWhatFitsInPlace) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write in any folder";
    temp_dir dir;
    const std::string path = dir.file("take.wav");
    const bytes before = riff_wave({fmt16(), bext(bext_with("old", "")), data_chunk()});
    write_file(path, before);
    // Without write permission on the folder no file can be created or renamed in it, while the
    // existing file, whose own mode is unchanged, can still be opened and written.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    // The description has a fixed width in the record, so this change fits in place even without
    // any JUNK. The history after it needs 300 bytes more and therefore a new file.
    EXPECT_EQ(update(path, description("new")), 0) << nb_strerror(nullptr);
    EXPECT_NE(update(path, history(std::string(300, 'h'))), 0);
    // Copies the message before anything else happens. The folder then gets its write permission
    // back ahead of the checks, because its contents cannot be removed without it.
    const std::string why = nb_strerror(nullptr);
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(why, "The file could not be written completely: the new metadata does not fit where the old was, so the "
                   "file must be written anew, and a new file cannot be created in the folder " +
                       dir.path() + ": Permission denied.");
    // The first change is there and the second left no trace: a rebuild that fails takes nothing
    // back and writes nothing halfway.
    EXPECT_EQ(read_file(path), riff_wave({fmt16(), bext(bext_with("new", "")), data_chunk()}));
}

// A file with two LIST/INFO chunks (one before the samples, one after, as
// some editors leave them): the library reads both, a later item winning.
// A changed item must read back changed, whether the file is updated in
// place or rebuilt, or copied into a new file, and no other item is lost.
TEST(Rdwr, ChangesHoldInAFileWithTwoInfoLists) {
    // INAM is in both lists, while ICMT is only in the first and IART and IKEY only in the second.
    // Changing one item thus puts every other one at risk in a different way.
    const std::vector<bytes> two_lists = {fmt16(), info_list({{"INAM", "old"}, {"ICMT", "c"}}), data_chunk(),
                                          info_list({{"INAM", "later"}, {"IART", "me"}, {"IKEY", "k"}})};
    // In place: the first list takes the new text, the later list loses
    // its copy of the item, and every other byte stays.
    run_cases({{"the title, in place",
                two_lists,
                title("new"),
                {fmt16(), info_list({{"INAM", "new"}, {"ICMT", "c"}}), data_chunk(),
                 info_list({{"IART", "me"}, {"IKEY", "k"}}), junk(6)}}},
              true);

    struct text_case {
        const char* name;
        int id;
        std::string text;
    };
    // 300 characters fit nowhere in this file and force a rebuild, while the short texts and
    // removals can be done in the room the lists already have.
    const text_case cases[] = {
        {"the title, in place", NB_STR_TITLE, "new"},
        {"the title, rebuilt", NB_STR_TITLE, std::string(300, 't')},
        {"the title removed", NB_STR_TITLE, ""},
        {"the artist, held by the later list only", NB_STR_ARTIST, "someone else"},
        {"the artist removed", NB_STR_ARTIST, ""},
    };
    for (const text_case& c : cases) {
        SCOPED_TRACE(c.name);
        temp_dir dir;
        const std::string path = dir.file("take.wav");
        write_file(path, riff_wave(two_lists));
        ASSERT_EQ(update(path, [&c](nb_handle h) { EXPECT_EQ(nb_set_string(h, c.id, c.text.c_str()), 0); }), 0);
        opened f(path);
        ASSERT_NE(f.h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(f.text(c.id), c.text.empty() ? "(none)" : c.text);
        // When the artist is the item changed, the title must still read "later": the lists keep
        // their order, and with it the rule that the later item wins.
        if (c.id != NB_STR_TITLE) {
            EXPECT_EQ(f.text(NB_STR_TITLE), "later");
        }
        if (c.id != NB_STR_ARTIST) {
            EXPECT_EQ(f.text(NB_STR_ARTIST), "me");
        }
        EXPECT_EQ(f.text(NB_STR_COMMENT), "c");

        // A copy of the file keeps both lists' items, with the change.
        const std::string copy = dir.file("copy.wav");
        {
            // from is declared before to and stays in scope until to has been closed, so the
            // source of the copied records remains open for the whole life of the copy.
            opened from(path);
            nb_info info = from.info;
            nb_handle to = nb_open(copy.c_str(), NB_MODE_WRITE, &info);
            ASSERT_NE(to, nullptr) << nb_strerror(nullptr);
            // The command takes the address of a handle and the size of that handle, so the source
            // needs a variable of its own.
            nb_handle source = from.h;
            ASSERT_EQ(nb_command(to, NB_CMD_COPY_RECORDS, &source, sizeof source), 1);
            // Setting an item after the copy must add to the copied ones and not replace them.
            ASSERT_EQ(nb_set_string(to, NB_STR_GENRE, "jazz"), 0);
            ASSERT_EQ(nb_close(to), 0) << nb_strerror(nullptr);
        }
        opened g(copy);
        ASSERT_NE(g.h, nullptr) << nb_strerror(nullptr);
        for (int id : {NB_STR_TITLE, NB_STR_ARTIST, NB_STR_COMMENT}) EXPECT_EQ(g.text(id), f.text(id)) << id;
        EXPECT_EQ(g.text(NB_STR_GENRE), "jazz");
        // IKEY has no string id through which it could be read, so its presence in the copy is
        // looked up in the log.
        EXPECT_NE(g.log().find("IKEY"), std::string::npos);
    }
}
