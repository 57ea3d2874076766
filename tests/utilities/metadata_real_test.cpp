// nimbrel-meta run as a process against the real library, checked with
// nimbrel-info and by reading the copy back.
#include "containers.hpp"
#include "fixture.hpp"
#include "nimbrel.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

// Runs nimbrel-meta as a child process and judges it by its exit status, the text it prints and
// the files it leaves in a temporary folder. A test builds input bytes with the fixture helpers,
// writes them out, calls run(), and then inspects the result through nimbrel-info, through the
// library, or by splitting the file into chunks with chunks_of() and riff_chunk(). Tests share no
// files, since each makes its own temp_dir; within a test, loops often reuse one path, so each
// case writes its input again. Expected bytes come from the same builders as the inputs, so a
// change in a fixture shifts both sides together.
extern char **environ;

namespace {

struct run_result {
    // Standard output only: the child's standard error is not redirected, so the error texts the
    // tests expect have to arrive on standard output.
    std::string out;
    // Stays -1 when no pipe could be made, and is also -1 when the child was ended by a signal, so
    // it cannot be mistaken for an exit status of 0 to 255.
    int status = -1;
};

// Runs program with args, its standard output captured. file_limit, when
// not 0, caps the size of the files it may write (RLIMIT_FSIZE), so that a
// write fails part way as on a full disk.
run_result run(const char *program, std::vector<std::string> args, rlim_t file_limit = 0)
{
    // The vector was taken by value, so putting the program name in front as argv[0] leaves the
    // caller's list as it was. The loops that reuse their argument lists depend on that.
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so args must not grow or change between here and
    // the execve call.
    for (std::string &a : args)
        argv.push_back(a.data());
    // execve finds the end of the list by this null pointer, not by a count.
    argv.push_back(nullptr);

    run_result r;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return r;
    }
    // Text still waiting in the stdio buffer would be duplicated into the child by fork; flushing
    // first leaves both processes with an empty buffer.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // Once standard output refers to the pipe, both original descriptors can go. A spare write
        // end left open would delay the end of file the parent waits for.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Set in the child alone, so the test process can still write files of any size. The limit
        // and the ignored signal both survive execve and so apply to the program under test.
        if (file_limit != 0) {
            // A write past the limit then fails with EFBIG instead of
            // ending the process.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{file_limit, file_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(program, argv.data(), environ);
        // Reached only when execve fails. _exit skips the exit handlers and buffers inherited from
        // the test process, and 127 is the shell's status for a command that could not be run.
        _exit(127);
    }
    // The parent has to drop its own write end, or read() below would never see end of file after
    // the child exits.
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    // The pipe is emptied before waitpid. In the other order a child that prints more than the
    // pipe holds would block on its write while the parent blocks waiting for it.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    // A directory_iterator gives entries in no particular order, so sorting is what lets tests
    // compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// The body of the first chunk id of a RIFF file, or none.
std::optional<fixture::bytes> riff_chunk(const fixture::bytes &file, const char *id)
{
    // Skips the 12 bytes in front of the first chunk: the file id, the size and the form type.
    std::size_t at = 12;
    // The test for at least 8 bytes comes first because the sizes are unsigned: for a shorter
    // file, file.size() - 8 would wrap to a huge number and the loop would read past the end.
    while (file.size() >= 8 && at <= file.size() - 8) {
        // Puts the little-endian size together byte by byte: 10 01 00 00 in hex gives 0x110, or
        // 272. The top byte is made unsigned before the shift, since 0x80 or more moved up by 24
        // does not fit a signed int.
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<uint32_t>(file[at + 7]) << 24;
        // A chunk that claims more bytes than remain ends the search, even if its id is the one
        // wanted, so a returned body is never cut short.
        if (size > file.size() - at - 8)
            return std::nullopt;
        if (std::memcmp(file.data() + at, id, 4) == 0)
            return fixture::bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                                  file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        // Chunks start at even offsets, and the pad byte is not part of the stored size: a 5-byte
        // body moves on by 8 + 5 + 1 = 14, a 6-byte body by 14 as well.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// stat follows symbolic links, so a link whose target is gone counts as not existing.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Null when the library can write WAV files; otherwise why not.
const char *writer_missing(const fixture::temp_dir &dir)
{
    // Finds out by trying: a small mono 16-bit file is opened for writing. On success probe.wav
    // stays in the folder, so a test that compares the folder's full listing should not call this
    // on the same folder.
    nb_info info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = NB_FORMAT_WAV | NB_FORMAT_PCM_16;
    nb_handle probe = nb_open(dir.file("probe.wav").c_str(), NB_MODE_WRITE, &info);
    if (probe != nullptr) {
        nb_close(probe);
        return nullptr;
    }
    // Static so that the returned pointer outlives the call. The next failing call overwrites the
    // text, so use the message before probing again.
    static std::string why;
    why = nb_strerror(nullptr);
    return why.c_str();
}

// Takes one copy through the whole chain: the change report, the record as nimbrel-info prints it,
// and the samples read back through the library. The time reference is 2^32 + 255, so it comes out
// right only if both its 32-bit halves are stored.
TEST(NimbrelMetaReal, CopyIntoWavWithBroadcastChanges)
{
    fixture::temp_dir dir;
    if (const char *why = writer_missing(dir))
        FAIL() << "a WAV file cannot be created: " << why;

    // Eight values over two channels make four frames. Both 16-bit extremes and the values next to
    // zero are there, so clipping, scaling or a lost sign would show.
    const std::vector<int32_t> samples = {0, 1000, -1000, 32767, -32768, 12345, -1, 1};
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    fixture::write_file(in, fixture::pcm_wav(2, 48000, 16, samples));

    // Uses both spellings of an option, the value as the next argument and the value after an
    // equals sign.
    const run_result meta = run(NIMBREL_META, {"--bext-description", "Recorded in the hall",
                                               "--bext-time-ref=4294967551", in, out});
    // One line for each field that changed.
    ASSERT_EQ(meta.out, "bext Description : \"\" -> \"Recorded in the hall\"\nbext Time ref : 0 -> 4294967551\n");
    ASSERT_EQ(meta.status, 0);

    const run_result info = run(NIMBREL_INFO, {"--broadcast", out});
    char seconds[64];
    // Formatted here instead of written out, so that the rounding matches printf: 4294967551 /
    // 48000 gives 89478.490646.
    std::snprintf(seconds, sizeof seconds, "%.6f", 4294967551.0 / 48000.0);
    EXPECT_EQ(info.out, std::string("Description              : Recorded in the hall\n"
                                    "Originator               : \n"
                                    "Origination ref          : \n"
                                    "Origination date         : \n"
                                    "Origination time         : \n"
                                    "Time ref                 : 0x1000000ff (") +
                            seconds +
                            " seconds)\n"
                            "BWF version              : 0\n"
                            "Coding history           : \n");
    EXPECT_EQ(info.status, 0);

    // The samples come through unchanged.
    nb_info read_info{};
    nb_handle copy = nb_open(out.c_str(), NB_MODE_READ, &read_info);
    ASSERT_NE(copy, nullptr) << nb_strerror(nullptr);
    // The mask leaves the top four bits of the format out of the comparison.
    EXPECT_EQ(read_info.format & 0x0FFFFFFF, NB_FORMAT_WAV | NB_FORMAT_PCM_16);
    EXPECT_EQ(read_info.channels, 2);
    EXPECT_EQ(read_info.samplerate, 48000);
    EXPECT_EQ(read_info.frames, 4);
    // Room for 8 frames of 2 channels. Asking for 8 when 4 are expected means extra frames in the
    // copy would show up in the returned count.
    std::vector<int32_t> back(16);
    const int64_t frames = nb_readf_int(copy, back.data(), 8);
    nb_close(copy);
    // Asserted only after nb_close, so a mismatch does not leave the handle open.
    ASSERT_EQ(frames, 4);
    // nb_readf_int gives 16-bit samples in the upper half of 32 bits: 1000 becomes 65536000 and -1
    // becomes -65536. The shift is done unsigned because the samples include negative values.
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(back[i], static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << 16)) << i;
}

// Covers a bad option and an input that does not exist. Both must end with status 1 and create no
// output; --help then shows that printing the usage counts as success.
TEST(NimbrelMetaReal, FailuresLeaveNoOutput)
{
    fixture::temp_dir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    fixture::write_file(in, fixture::pcm_wav(1, 8000, 16, {1, 2, 3}));

    run_result r = run(NIMBREL_META, {"--bogus", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error : Unknown option '--bogus'.\nRun 'nimbrel-meta --help' to see the options.\n");
    EXPECT_FALSE(exists(out));

    r = run(NIMBREL_META, {"--title=T", dir.file("missing.wav"), out});
    EXPECT_EQ(r.status, 1);
    // One line: the message with the library's reason.
    const std::string head = "Error : Not able to open input file '" + dir.file("missing.wav") + "' : ";
    EXPECT_EQ(r.out.rfind(head, 0), 0u) << r.out;
    // Longer than the head by more than the closing newline, so at least one character of a reason
    // follows. The reason itself is the library's wording and is not pinned down.
    EXPECT_GT(r.out.size(), head.size() + 1);
    // The first newline being the last character proves that the output is a single line.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
    EXPECT_FALSE(exists(out));

    r = run(NIMBREL_META, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage :\n  nimbrel-meta [options]", 0), 0u);
}


// Six samples over two channels give three frames, fed in once as AIFF and once as RIFX. Both
// copies must start with RIFF and read back to the same values. The last part checks that chunks
// which cannot be carried over are named in a warning while the copy still succeeds.
TEST(NimbrelMetaReal, CopiesOtherByteOrdersAndContainersIntoLittleEndianWav)
{
    using namespace fixture;
    temp_dir dir;
    const std::vector<int32_t> samples = {0, 1000, -1000, 32767, -32768, 12345};
    // The same samples as big-endian 16-bit words, for the data chunk of the RIFX file; aiff_pcm
    // is handed the sample values instead.
    builder be(true);
    for (int32_t v : samples) be.u16(static_cast<uint16_t>(v));
    struct source_case {
        const char *name;
        bytes file;
    };
    const std::vector<source_case> cases = {
        {"AIFF", aiff_pcm(2, 44100, 16, samples)},
        {"RIFX", riff_wave({chunk("fmt ", fmt_body(1, 2, 44100, 16, true), true), chunk("data", be.b, true)}, true)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases use the same two names, so the second copy also replaces the output of the
        // first.
        const std::string in = dir.file("in"), out = dir.file("out.wav");
        write_file(in, c.file);
        const run_result meta = run(NIMBREL_META, {"--bext-originator=Archive", in, out});
        ASSERT_EQ(meta.status, 0) << meta.out;
        // The codec warning is not printed for 16-bit PCM.
        EXPECT_EQ(meta.out, "bext Originator : \"\" -> \"Archive\"\n");
        const bytes copy = read_file(out);
        // Has to hold before the next line takes the first four bytes by iterator.
        ASSERT_GE(copy.size(), 12u);
        EXPECT_EQ(std::string(copy.begin(), copy.begin() + 4), "RIFF");
        nb_info info{};
        nb_handle h = nb_open(out.c_str(), NB_MODE_READ, &info);
        ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
        EXPECT_EQ(info.format, NB_FORMAT_WAV | NB_FORMAT_PCM_16);
        EXPECT_EQ(info.frames, 3);
        std::vector<int32_t> back(6);
        EXPECT_EQ(nb_readf_int(h, back.data(), 3), 3);
        nb_close(h);
        for (std::size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(back[i], static_cast<int32_t>(static_cast<uint32_t>(samples[i]) << 16)) << i;
        // Only the first two lines are compared, which is enough to show that the originator was
        // set and the description stayed empty.
        const std::string head = "Description              : \nOriginator               : Archive\n";
        EXPECT_EQ(run(NIMBREL_INFO, {"--broadcast", out}).out.substr(0, head.size()), head);
    }
    // A chunk of a big-endian file that the copy cannot take is named.
    const std::string in = dir.file("in"), out = dir.file("out.wav");
    write_file(in, riff_wave({chunk("fmt ", fmt_body(1, 2, 44100, 16, true), true), chunk("abcd", bytes{1, 2}, true),
                              chunk("data", be.b, true)},
                             true));
    const run_result meta = run(NIMBREL_META, {in, out});
    EXPECT_EQ(meta.status, 0) << meta.out;
    // With no option given, the run is still a plain copy: the warning comes first, then the line
    // that no field changed, and the status stays 0.
    EXPECT_EQ(meta.out, "Warning : RIFF/WAVE files cannot hold the big-endian chunks 'abcd' of " + in +
                            "; the new file is written without them\nNo field changed: each already held the value given.\n");
    // And so are the chunks of an AIFF file that no record takes.
    write_file(in, aiff_form({chunk("COMM", aiff_comm(1, 3, 16, 44100), true), chunk("APPL", bytes{'p', 'r', 'o', 'g', 1}, true),
                              chunk("ID3 ", bytes{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, true),
                              chunk("SSND", aiff_ssnd({1, 2, 3, 4, 5, 6}), true)}));
    const run_result aiff = run(NIMBREL_META, {in, out});
    EXPECT_EQ(aiff.status, 0) << aiff.out;
    EXPECT_EQ(aiff.out.rfind("Warning : RIFF/WAVE files cannot hold the 'APPL' chunk and the 'ID3 ' chunk of " + in, 0), 0u)
        << aiff.out;
}

// The chunks of a RIFF file by id, LIST chunks by id and list type
// ("LIST/INFO"), in file order.
std::vector<std::pair<std::string, fixture::bytes>> chunks_of(const fixture::bytes &file)
{
    // A list of pairs instead of a map, because order matters to the callers and an id may occur
    // more than once, as LIST does in broadcast_file.
    std::vector<std::pair<std::string, fixture::bytes>> out;
    std::size_t at = 12;
    while (file.size() >= 8 && at <= file.size() - 8) {
        const uint32_t size = file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | static_cast<uint32_t>(file[at + 7]) << 24;
        // Unlike riff_chunk, a chunk that runs past the end stops the walk but keeps what was
        // found so far, so a damaged copy shows up as a shorter list.
        if (size > file.size() - at - 8)
            break;
        std::string key(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(at + 4));
        fixture::bytes body(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                            file.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        // The list type is added to the key but also stays in the body, so the body of LIST/INFO
        // compares directly with what info_body returns. A LIST of fewer than 4 bytes keeps its
        // plain key.
        if (key == "LIST" && body.size() >= 4)
            key += "/" + std::string(body.begin(), body.begin() + 4);
        out.emplace_back(key, body);
        at += 8 + size + (size & 1);
    }
    return out;
}

struct info_item {
    const char *id;
    std::string text;
};

// Builds the content of a LIST chunk, not the chunk itself: the type INFO and then one small chunk
// for each item, in the order given. Callers wrap it with chunk("LIST", ...) for RIFF or
// w64_chunk("list", ...) for Wave64.
fixture::bytes info_body(const std::vector<info_item> &items)
{
    fixture::builder b;
    b.id("INFO");
    for (const info_item &i : items) {
        fixture::bytes text(i.text.begin(), i.text.end());
        // The closing zero byte counts in the item's size: "Take" is stored as 5 bytes. Copies are
        // compared byte for byte, so this has to match the form the library writes.
        text.push_back(0);
        b.data(fixture::chunk(i.id, text));
    }
    return b.b;
}

// A broadcast file as recorders and editors write them: every record the
// library reads and several it only carries.
struct broadcast_file {
    // The broadcast fields and text items are kept in unpacked form too, so a test can change one
    // of them and rebuild the chunk it expects in the copy.
    fixture::bext_fields bext;
    std::vector<info_item> info;
    std::vector<fixture::bytes> before, after;  // chunks around 'data'
    fixture::bytes data;

    // The chunks are packed here, once. Changing bext or info on a finished object does not alter
    // what file() returns.
    broadcast_file()
    {
        using namespace fixture;
        bext.description = "Interview, take 3";
        bext.originator = "Field recorder";
        bext.originator_ref = "REF-0001";
        bext.date = "2024-05-17";
        bext.time = "10:03:22";
        // Larger than 32 bits, so both halves of the stored time reference are non-zero.
        bext.time_ref = 0x123456789ULL;
        bext.version = 2;
        // The length is given because the bytes end in zeros: without it the string would stop
        // after the 13th byte.
        bext.umid = std::string("\x06\x0A\x2B\x34\x01\x01\x01\x05\x01\x01\x0D\x20\x13\x00\x00\x00", 16);
        // Loudness values are stored in hundredths, so -2300 stands for -23.00 LUFS.
        bext.loudness[0] = -2300;
        bext.loudness[1] = 550;
        bext.loudness[2] = -100;
        bext.loudness[3] = -1800;
        bext.loudness[4] = -2000;
        bext.coding_history = "A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n";
        // The order matters to CopyKeepsEveryRecordItDoesNotChange, which reaches title, artist
        // and genre as items 0, 1 and 5.
        info = {{"INAM", "Interview"}, {"IART", "Reporter"}, {"ICMT", "Raw take"}, {"ICOP", "(c) Station"},
                {"ICRD", "2024-05-17"}, {"IGNR", "Speech"}, {"ISFT", "Recorder 2.1"}, {"IKEY", "archive"}};
        cart_fields cart;
        cart.title = "Cart title";
        cart.cut_id = "CUT42";
        cart.level_ref = 32768;
        cart.timers[0] = {"SEC1", 4800};
        cart.tag_text = "tag\r\n";
        smpl_fields smpl;
        // The length of one sample in nanoseconds: 1000000000 / 48000 is 20833 when cut to a whole
        // number.
        smpl.period = 20833;
        smpl.loops = {{0, 10, 90, 0, 1, 0}};
        builder cue;
        // The count comes first and then one record of six 32-bit fields for each point. The
        // points lie at frames 20 and 40, inside the 120 frames of data.
        cue.u32(2);
        for (uint32_t id : {1u, 2u})
            cue.u32(id).u32(id * 20).id("data").u32(0).u32(0).u32(id * 20);
        builder adtl;
        // Each label starts with the 32-bit number of its cue point, 1 or 2, followed by the text
        // and a zero byte. The first label is 7 bytes long, so an odd chunk size is covered as
        // well.
        adtl.id("adtl").data(chunk("labl", {1, 0, 0, 0, 'I', 'n', 0})).data(chunk("labl", {2, 0, 0, 0, 'O', 'u', 't', 0}));
        const std::string ixml = "<?xml version=\"1.0\"?><BWFXML><PROJECT>News</PROJECT></BWFXML>";
        const std::string axml = "<ebuCoreMain/>";
        // Chunks are placed on both sides of the data so that a copy which carries only the ones
        // in front, or moves the later ones forward, fails the order check.
        before = {chunk("bext", bext_body(bext)), chunk("iXML", bytes(ixml.begin(), ixml.end())),
                  chunk("cart", cart_body(cart)), chunk("chna", {2, 0, 2, 0})};
        after = {chunk("cue ", cue.b), chunk("LIST", adtl.b), chunk("smpl", smpl_body(smpl)),
                 chunk("inst", inst_body(60, 0, 0, 0, 127, 1, 127)), chunk("axml", bytes(axml.begin(), axml.end())),
                 chunk("MD5 ", bytes(16, 0xAB)), chunk("LIST", info_body(info))};
        builder d;
        // 120 frames of 4 channels. The largest value, 479 * 1237 = 592523, fits in 24 bits, so
        // each sample is different and a shifted or swapped one is noticed.
        for (int i = 0; i < 120 * 4; ++i)
            d.u24(static_cast<uint32_t>(i * 1237));
        data = d.b;
    }

    fixture::bytes file() const
    {
        using namespace fixture;
        // Four channels of 24 bits; the channel mask 0x33 has four bits set, one for each channel.
        std::vector<bytes> all = {chunk("fmt ", fmt_extensible_body(1, 4, 48000, 24, 24, 0x33))};
        all.insert(all.end(), before.begin(), before.end());
        all.push_back(chunk("data", data));
        all.insert(all.end(), after.begin(), after.end());
        return riff_wave(all);
    }
};

// A copy keeps every chunk it is not asked to change byte for byte, and the
// records the library rewrites field for field; the asked-for changes win.
TEST(NimbrelMetaReal, CopyKeepsEveryRecordItDoesNotChange)
{
    using namespace fixture;
    temp_dir dir;
    const broadcast_file original;
    const std::string in = dir.file("take.wav");
    write_file(in, original.file());
    // Taken from the bytes that were written, so the expectation starts from the input itself and
    // each case only replaces the chunks it changes.
    const auto input_chunks = chunks_of(original.file());

    struct option_case {
        const char *name;
        std::vector<std::string> options;
        // Holds the items before the case's options are applied; the loop below works the text
        // options into its own copy.
        std::vector<info_item> info;  // the copy's text items
        std::string description;      // the copy's bext description
    } const cases[] = {
        {"none but a copy", {}, original.info, original.bext.description},
        {"text only", {"--title=Second take", "--genre=News"}, original.info, original.bext.description},
        {"bext only", {"--bext-description=Edited take"}, original.info, "Edited take"},
        {"both", {"--artist=Editor", "--bext-description=Edited take"}, original.info, "Edited take"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("copy.wav");
        std::vector<std::string> args = c.options;
        args.push_back(in);
        args.push_back(out);
        const run_result r = run(NIMBREL_META, args);
        ASSERT_EQ(r.status, 0) << r.out;

        // Copied for each case, so an option applied here does not carry over into the next one.
        std::vector<info_item> info = c.info;
        for (const std::string &o : c.options) {
            // The number passed to substr is the length of the option's prefix: 8 for "--title="
            // and "--genre=", 9 for "--artist=". A case with another text option needs a line of
            // its own here, or the expected items will be wrong.
            if (o.rfind("--title=", 0) == 0) info[0].text = o.substr(8);
            if (o.rfind("--artist=", 0) == 0) info[1].text = o.substr(9);
            if (o.rfind("--genre=", 0) == 0) info[5].text = o.substr(8);
        }
        bext_fields bext = original.bext;
        bext.description = c.description;

        // A copy as well, since the loop below overwrites the bodies of the two rewritten records
        // in place.
        auto expected = input_chunks;
        for (auto &[key, body] : expected) {
            if (key == "LIST/INFO") body = info_body(info);
            if (key == "bext") body = bext_body(bext);
        }
        const auto copy = chunks_of(read_file(out));
        // Every chunk of the input is there with the expected bytes, in the
        // input's order; the writer adds none but padding.
        std::vector<std::pair<std::string, bytes>> kept;
        // JUNK is padding the writer may put in, and the input has none, so dropping it cannot
        // hide a lost chunk.
        for (const auto &chunk : copy)
            if (chunk.first != "JUNK") kept.push_back(chunk);
        // Stops the test on a difference in count, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(kept.size(), expected.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(kept[i].first, expected[i].first) << i;
            EXPECT_EQ(kept[i].second, expected[i].second) << kept[i].first;
        }
    }
}

// A version 1 record with a description.
fixture::bext_fields take_one()
{
    fixture::bext_fields b;
    b.description = "Take 1";
    b.version = 1;
    return b;
}

// Reads the record back through the library. If the file cannot be opened, the failure is recorded
// and an all-zero record comes back, so the caller's checks still run on defined values.
nb_broadcast broadcast_of(const std::string &path)
{
    nb_broadcast b{};
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    // EXPECT and not ASSERT: an ASSERT returns without a value, which a function with a result
    // does not allow. The if below takes over the job of skipping the rest.
    EXPECT_NE(h, nullptr) << nb_strerror(nullptr);
    if (h != nullptr) {
        EXPECT_NE(nb_command(h, NB_CMD_GET_BROADCAST, &b, sizeof b), 0);
        nb_close(h);
    }
    return b;
}

// The rules of nimbrel-meta that need a file: each case changes a fresh
// copy of one broadcast file in place, and gives the expected output, exit
// status and the record afterwards.
TEST(NimbrelMetaReal, CommandRules)
{
    using namespace fixture;
    temp_dir dir;
    bext_fields fields = take_one();
    fields.coding_history = "A=PCM,F=48000\r\n";
    const bytes original = pcm_wav(1, 48000, 16, {1, 2, 3, 4}, {chunk("bext", bext_body(fields))});
    // 44 bytes more than the 256 the description field holds.
    const std::string long_text(300, 'x');
    // 255 bytes, then a two-byte character that would straddle the limit.
    const std::string straddling = std::string(255, 'a') + "\xC3\xA9";
    // Sixteen bytes in hex and then 32 zero digits, 64 digits in all for a UMID of 32 bytes. The
    // expected report leaves out the zero bytes at the end.
    const std::string umid_hex = "060A2B340101010501010D2013000000" + std::string(32, '0');

    struct rule_case {
        const char *what;
        std::vector<std::string> args;
        std::string out;
        int status;
        // Set it for a case that may rewrite the file, even when the record ends up the same; null
        // demands that the file keep its exact bytes.
        std::function<void(const nb_broadcast &)> check;  // null: the file is unchanged
    } const cases[] = {
        {"appended history is a new CR LF line",
         {"--bext-coding-history-append", "--bext-coding-history", "T=edit"},
         "bext Coding history : \"A=PCM,F=48000\\r\\n\" -> \"A=PCM,F=48000\\r\\nT=edit\\r\\n\"\n", 0,
         [](const nb_broadcast &b) {
             // Built from the stored size, so a surplus or missing line end at the close of the
             // history would be seen.
             EXPECT_EQ(std::string(b.coding_history, b.coding_history_size), "A=PCM,F=48000\r\nT=edit\r\n");
         }},
        {"a replaced history gets CR LF line ends", {"--quiet", "--bext-coding-history", "A=PCM\nT=new"}, "", 0,
         [](const nb_broadcast &b) {
             // The bare newline in the argument becomes CR LF, and the last line, given without an
             // end, gets one too.
             EXPECT_EQ(std::string(b.coding_history, b.coding_history_size), "A=PCM\r\nT=new\r\n");
         }},
        {"a text too long for its field", {"--bext-description", long_text},
         "Error : The bext description given is 300 bytes long; its field holds at most 256 bytes. Give a shorter "
         "text, or --truncate to cut it to fit.\n",
         1, nullptr},
        {"truncation keeps whole characters", {"--quiet", "--truncate", "--bext-description", straddling}, "", 0,
         [](const nb_broadcast &b) {
             // strnlen stops at 256, since a text that fills the field leaves no room for a
             // closing zero. The limit falls after the first byte of the two-byte character, so
             // that character is dropped whole and 255 bytes remain.
             EXPECT_EQ(std::string(b.description, strnlen(b.description, 256)), std::string(255, 'a'));
         }},
        {"the UMID is stored as bytes", {"--bext-umid", umid_hex}, "bext UMID : none -> 060A2B340101010501010D2013\n", 0,
         [](const nb_broadcast &b) {
             const unsigned char want[] = {0x06, 0x0A, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x05, 0x01, 0x01, 0x0D, 0x20, 0x13, 0x00};
             EXPECT_EQ(std::memcmp(b.umid, want, sizeof want), 0);
         }},
        {"a time of day at the file's rate", {"--quiet", "--bext-time-ref", "10:00:00.5"}, "", 0,
         [](const nb_broadcast &b) {
             // 10:00:00.5 is 36000.5 seconds, which at 48000 Hz is sample 1728024000. The halves
             // are joined in 64 bits so that the high word is not lost in the shift.
             EXPECT_EQ((uint64_t{b.time_ref_high} << 32) + b.time_ref_low, 36000.5 * 48000);
         }},
        {"seconds at the file's rate", {"--bext-time-ref=2.5s"}, "bext Time ref : 0 -> 120000\n", 0,
         [](const nb_broadcast &b) { EXPECT_EQ(b.time_ref_low, 120000u); }},
        {"a dry run changes nothing", {"--dry-run", "--bext-description=Take 2", "--title=Two"},
         "bext Description : \"Take 1\" -> \"Take 2\"\nTitle : (none) -> \"Two\"\nDry run : nothing was changed.\n", 0,
         nullptr},
        {"nothing to change", {"--bext-description=Take 1"}, "No field changed: each already held the value given.\n", 0,
         [](const nb_broadcast &b) { EXPECT_STREQ(b.description, "Take 1"); }},
    };
    for (const rule_case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("take.wav");
        // Written again for each case, so no case sees the changes of the one before it.
        write_file(path, original);
        std::vector<std::string> args = c.args;
        args.push_back(path);
        const run_result r = run(NIMBREL_META, args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        if (c.check)
            c.check(broadcast_of(path));
        else
            EXPECT_EQ(read_file(path), original);
    }

    // --version has to name the tool's own version, starting with 0., and also the version string
    // of the library that this test is linked with.
    const run_result version = run(NIMBREL_META, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(std::string("nimbrel-meta ") + "0.", 0), 0u) << version.out;
    EXPECT_NE(version.out.find(nb_version_string()), std::string::npos) << version.out;
}

// From the other containers of the RIFF family the chunks come across
// too: Wave64's 'list' is RIFF's LIST, and RF64's 'ds64' is not copied.
TEST(NimbrelMetaReal, CopyFromWave64AndRf64KeepsTheirChunks)
{
    using namespace fixture;
    temp_dir dir;
    const bytes fmt = fmt_body(1, 1, 8000, 16);
    // 64 bytes of mono 16-bit samples are 32 frames, the count given to ds64_body for the RF64
    // file.
    const bytes data(64, 3);
    const std::string xml = "<BWFXML/>";
    const bytes ixml(xml.begin(), xml.end());
    const bytes info = info_body({{"INAM", "Take"}, {"ISFT", "Recorder"}});
    // In the RF64 file the size field of the data chunk holds 0xFFFFFFFF, which marks the real
    // size as being in ds64. The copy has to use that size, as the expected 64-byte data chunk
    // shows.
    const struct {
        const char *name;
        bytes file;
    } cases[] = {
        {"Wave64", w64_file({w64_chunk("fmt ", fmt), w64_chunk("iXML", ixml), w64_chunk("data", data),
                             w64_chunk("list", info)})},
        {"RF64", rf64_file(ds64_body(0, data.size(), 32), {chunk("fmt ", fmt), chunk("iXML", ixml),
                                                            chunk("data", data, false, 0xFFFFFFFF), chunk("LIST", info)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in"), out = dir.file("out.wav");
        write_file(in, c.file);
        const run_result r = run(NIMBREL_META, {in, out});
        EXPECT_EQ(r.status, 0) << r.out;
        // Padding the writer keeps for itself aside.
        auto copy = chunks_of(read_file(out));
        std::erase_if(copy, [](const auto &chunk) { return chunk.first == "JUNK"; });
        // The same list serves both containers: ids, bodies and order must come out as in the
        // source. The Wave64 chunk named 'list' has to appear as LIST/INFO.
        const std::vector<std::pair<std::string, bytes>> expected = {
            {"fmt ", fmt}, {"iXML", ixml}, {"data", data}, {"LIST/INFO", info}};
        EXPECT_EQ(copy, expected);
    }
}

// Every refusal ends with status 1 and leaves every file as it was; a dry
// run of a copy creates no output.
TEST(NimbrelMetaReal, RefusalsChangeNothing)
{
    using namespace fixture;
    temp_dir dir;
    const bytes plain_wav = pcm_wav(1, 8000, 16, {1, 2, 3});
    const bytes aiff = aiff_pcm(1, 8000, 16, {1, 2, 3});
    // Most cases pair a title, or another change the file could take, with one that is refused. If
    // the tool applied changes one by one, the title would already be in the file when the refusal
    // came, and the byte comparison below would fail.
    const struct {
        const char *what;
        bytes file;
        // "@out" is a marker for the output path, which is not known until the folder exists. It
        // has to be the last entry, because only the last one is looked at when the path is added.
        std::vector<std::string> args;
        std::string out;  // the start of the output
        int status;
    } cases[] = {
        {"a broadcast change in place without a record", plain_wav, {"--title=T", "--bext-description=D"},
         "Error : Attempting in-place broadcast info update", 1},
        {"a broadcast change in an AIFF file", aiff, {"--title=T", "--bext-description=D"},
         "Error : This is not a WAV file", 1},
        {"a text item AIFF has no place for", aiff, {"--title=T", "--album=A"}, "Error : Not able to store the album", 1},
        {"a text too long for its field, as a copy", plain_wav, {"--bext-originator", std::string(33, 'o'), "@out"},
         "Error : The bext originator given is 33 bytes long", 1},
        {"a dry run of a copy", plain_wav, {"--dry-run", "--title=T", "@out"}, "Title : (none) -> \"T\"\n", 0},
        // The cart, cue points and checksum are changed with the text items
        // in one edit: a refusal of one keeps the others out as well.
        {"a title and a cart title too long", plain_wav, {"--title=T", "--cart-title", std::string(70, 'c')},
         "Error : The cart title takes at most 64 bytes", 1},
        {"a title and a cart title too long, as a copy", plain_wav,
         {"--title=T", "--cart-title", std::string(70, 'c'), "@out"}, "Error : The cart title takes at most 64 bytes", 1},
        {"a title and cue points in an AIFF file", aiff, {"--title=T", "--cue", "1:a"},
         "cue 1 : frame 1, \"a\"\nError : The cue points cannot be stored", 1},
        {"a title and a checksum in an AIFF file", aiff, {"--title=T", "--md5-embed"},
         "Error : '", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("take"), out = dir.file("copy.wav");
        write_file(path, c.file);
        // The marker is filtered out here and the real path is added after the input, giving the
        // order options, input, output.
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            if (a != "@out")
                args.push_back(a);
        args.push_back(path);
        if (c.args.back() == "@out")
            args.push_back(out);
        const run_result r = run(NIMBREL_META, args);
        EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(read_file(path), c.file);
        // A single remaining name covers both an output that should not exist and a temporary file
        // left behind. It holds for the successful dry run too.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"take"});
    }
}

// A chunk too big to be carried is not left out quietly: the copy fails
// and leaves nothing. (The file is sparse; no 300 MiB are written.)
TEST(NimbrelMetaReal, CopyRefusesAChunkTooBigToCarry)
{
    using namespace fixture;
    temp_dir dir;
    const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
    // 300 * 1048576 = 314572800 bytes, the number in the expected message and above the limit of
    // 256 MiB.
    const uint32_t huge = 300u << 20;
    // The last chunk is only a header here, so the size of the RIFF form is given by hand: 4 for
    // the form type, 24 each for fmt and data with their headers, 8 for the levl header, and then
    // the huge body, 314572860 in all.
    bytes file = riff_wave({chunk("fmt ", fmt_body(1, 1, 8000, 16)), chunk("data", bytes(16, 1)),
                            builder().id("levl").u32(huge).b},
                           false, 4 + 24 + 24 + 8 + huge);
    write_file(in, file);
    // Lengthens the file to the size its headers announce. Without this the chunk would be
    // truncated instead of too big, and a different rule would be tested.
    std::filesystem::resize_file(in, file.size() + huge);
    const run_result r = run(NIMBREL_META, {"--title=T", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error : Not able to copy the metadata of input file '" + in + "' into output file '" + out +
                         "' : The 'levl' chunk of " + in +
                         " holds 314572800 bytes; a copy takes chunks of at most 256 MiB, and 1024 MiB in all.\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"in.wav"});
}

// A metadata copy leaves every sample as it was, for every codec the WAV
// writer takes: the copy's data chunk holds the input's bytes.
TEST(NimbrelMetaReal, CopiedSamplesAreTheInputsBitForBit)
{
    using namespace fixture;
    temp_dir dir;
    // Packs the values as 32-bit floats, so the cases can be written as numbers although the
    // comparison is made on bytes.
    auto floats = [](std::initializer_list<float> v) {
        builder b;
        for (float x : v) b.f32(x);
        return b.b;
    };
    builder doubles;
    // 1e-300 is too small for a 32-bit float and would become zero on the way through one. The
    // negative zero shows whether the sign bit is kept.
    for (double x : {0.25, -3.5, 1e-300, -0.0, 2.0}) doubles.f64(x);
    builder pcm24;
    // The smallest positive step, both ends of the 24-bit range and an ordinary value; 0x800000 is
    // the most negative sample.
    for (uint32_t x : {0x000001u, 0x7FFFFFu, 0x800000u, 0x123456u}) pcm24.u24(x);
    builder pcm32;
    for (uint32_t x : {0x00000001u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu}) pcm32.u32(x);
    // tag is the format code of the fmt chunk: 1 for PCM, 3 for floating point, 6 for A-law and 7
    // for u-law.
    struct codec_case {
        const char *name;
        uint16_t tag, bits;
        bytes data;
    } const cases[] = {
        {"8-bit PCM", 1, 8, {0, 1, 127, 128, 255, 17}},
        {"16-bit PCM", 1, 16, {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0x34, 0x12}},
        {"24-bit PCM", 1, 24, pcm24.b},
        {"32-bit PCM", 1, 32, pcm32.b},
        {"float peaking at 1.5", 3, 32, floats({0.5f, -1.5f, 1.25f, 1e-30f})},
        {"silent float", 3, 32, floats({0.0f, 0.0f, -0.0f, 0.0f})},
        {"double", 3, 64, doubles.b},
        {"A-law", 6, 8, {0xD5, 0x55, 0x2A, 0xAA}},
        {"u-law", 7, 8, {0xFF, 0x7F, 0x00, 0x80}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir.file("in.wav"), out = dir.file("out.wav");
        write_file(in, riff_wave({chunk("fmt ", fmt_body(c.tag, 1, 8000, c.bits)), chunk("data", c.data)}));
        const run_result r = run(NIMBREL_META, {"--title=Copy", in, out});
        EXPECT_EQ(r.status, 0) << r.out;
        const auto data = riff_chunk(read_file(out), "data");
        // The value is read through the optional below, so a copy without a complete data chunk
        // has to stop the test here.
        ASSERT_TRUE(data.has_value());
        // Compared as bytes, not as decoded samples: 0.0 equals -0.0 as a number, but not as
        // bytes. The float case that peaks at 1.5 would show scaling or clipping to the range of
        // 1.0.
        EXPECT_EQ(*data, c.data);
    }
}

// A copy that fails part way (here: the output may not grow past 64 KiB, as
// on a full disk) leaves an existing file of the output's name exactly as
// it was, and no temporary file beside it.
TEST(NimbrelMetaReal, FailedCopyLeavesTheOldOutputAndNoTrace)
{
    using namespace fixture;
    temp_dir dir;
    const std::string in = dir.file("long.wav"), out = dir.file("out.wav");
    // 200000 samples of 2 bytes make 400000 bytes, well over the limit of 65536, so the copy is
    // sure to fail while it is being written.
    write_file(in, pcm_wav(1, 8000, 16, std::vector<int32_t>(200000, 1234)));
    // A valid file that differs from the input, so a partial copy or an emptied file cannot pass
    // for the old output.
    const bytes before = pcm_wav(1, 8000, 16, {1, 2, 3});
    write_file(out, before);

    // The limit applies to files and not to pipes, so the error message still reaches run() in
    // full.
    const run_result r = run(NIMBREL_META, {"--title=Big", in, out}, 64 * 1024);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("Error : Not able to complete output file '" + out + "' : ", 0), 0u) << r.out;
    EXPECT_EQ(read_file(out), before);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"long.wav", "out.wav"}));
}


// The long-form broadcast files (RF64, BW64) and Wave64 files have their
// broadcast extension changed in place like WAV files.
TEST(NimbrelMetaReal, InPlaceBroadcastChangeOfRf64AndWave64)
{
    using namespace fixture;
    temp_dir dir;
    bext_fields b = take_one();
    b.originator = "Recorder";
    const bytes fmt = fmt_body(1, 1, 48000, 16);
    // 96 bytes of mono 16-bit samples are 48 frames, matching the count in the ds64 chunks below.
    const bytes data(96, 7);
    const struct {
        const char *name;
        bytes file;
    } cases[] = {
        {"RF64", rf64_file(ds64_body(0, data.size(), 48), {chunk("fmt ", fmt), chunk("bext", bext_body(b)),
                                                            chunk("data", data, false, 0xFFFFFFFF)})},
        {"BW64", rf64_file(ds64_body(0, data.size(), 48),
                           {chunk("fmt ", fmt), chunk("bext", bext_body(b)), chunk("data", data, false, 0xFFFFFFFF)},
                           "BW64")},
        {"Wave64", w64_file({w64_chunk("fmt ", fmt), w64_chunk("bext", bext_body(b)), w64_chunk("data", data)})},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("take");
        write_file(path, c.file);
        // 96000 samples at 48000 Hz are 2 seconds, shown by nimbrel-info as 0x000017700 and
        // 2.000000. The originator is not mentioned and so has to survive.
        const run_result r = run(NIMBREL_META, {"--bext-description=Take 2", "--bext-time-ref=96000", path});
        EXPECT_EQ(r.status, 0) << r.out;
        const run_result info = run(NIMBREL_INFO, {"--broadcast", path});
        EXPECT_EQ(info.out, "Description              : Take 2\n"
                            "Originator               : Recorder\n"
                            "Origination ref          : \n"
                            "Origination date         : \n"
                            "Origination time         : \n"
                            "Time ref                 : 0x000017700 (2.000000 seconds)\n"
                            "BWF version              : 1\n"
                            "UMID                     : \n"
                            "Coding history           : \n");
        const auto samples_now = read_file(path);
        // Looks for the samples as one unbroken run anywhere in the file. Their position is left
        // open, so the test does not depend on whether chunks moved.
        EXPECT_NE(std::search(samples_now.begin(), samples_now.end(), data.begin(), data.end()), samples_now.end());
    }
}

// Input and output that are one file, by the same name, a hard link or a
// symbolic link, are refused before anything is written.
TEST(NimbrelMetaReal, InputAndOutputThatAreOneFileAreRefused)
{
    using namespace fixture;
    temp_dir dir;
    const std::string in = dir.file("take.wav");
    const bytes before = pcm_wav(1, 8000, 16, {1, 2, 3}, {chunk("bext", bext_body(take_one()))});
    write_file(in, before);
    ASSERT_EQ(link(in.c_str(), dir.file("hard.wav").c_str()), 0);
    // The target is relative and is resolved from the folder that holds the link, so it leads to
    // the input whatever the working directory is.
    ASSERT_EQ(symlink("take.wav", dir.file("soft.wav").c_str()), 0);
    // Four ways to name one file. Comparing path strings would catch only the first; the hard link
    // and the symbolic link call for a comparison of the files themselves.
    for (const std::string &out : {in, dir.file("hard.wav"), dir.file("soft.wav"), dir.path() + "/./take.wav"}) {
        SCOPED_TRACE(out);
        const run_result r = run(NIMBREL_META, {"--title", "x", in, out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Error : The input file '" + in + "' and the output file '" + out +
                             "' are the same file. A copy needs an output of its own; to change the file in place, "
                             "give its name alone.\n");
        EXPECT_EQ(read_file(in), before);
    }
    // The two links and the file are still the only entries, so a refusal neither replaces a link
    // nor leaves a temporary file.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"hard.wav", "soft.wav", "take.wav"}));
}

// In place on an AIFF file: a title is stored in its NAME chunk, and a
// broadcast change is refused with the utilities' own message before the
// file is changed at all.
TEST(NimbrelMetaReal, InPlaceOnAiff)
{
    using fixture::chunk;
    fixture::temp_dir dir;
    const std::string path = dir.file("take.aiff");
    // Eight bytes of mono 16-bit sound are four frames, the count stated in the COMM chunk.
    const fixture::bytes ssnd = chunk("SSND", fixture::aiff_ssnd({1, 2, 3, 4, 5, 6, 7, 8}), true);
    const fixture::bytes comm = chunk("COMM", fixture::aiff_comm(1, 4, 16, 44100), true);
    // A NAME chunk holds the bare text with no closing zero, and its length comes from the chunk
    // size.
    auto name = [](const std::string &t) { return chunk("NAME", fixture::bytes(t.begin(), t.end()), true); };
    const fixture::bytes before = fixture::aiff_form({comm, name("Room"), ssnd});
    fixture::write_file(path, before);

    run_result r = run(NIMBREL_META, {"--bext-description", "X", path});
    EXPECT_EQ(r.out, "Error : This is not a WAV file and hence broadcast info cannot be added to it.\n\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(fixture::read_file(path), before);

    // Text items AIFF has no chunk for are refused, and the file keeps every
    // byte, the items it could have taken included.
    for (const char *option : {"--genre=Jazz", "--album=Record", "--date=2024"}) {
        SCOPED_TRACE(option);
        // The title is given first and AIFF could store it, so an unchanged file shows that the
        // refusal of the second item also held back the first.
        r = run(NIMBREL_META, {"--title", "Hall", option, path});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.rfind("Error : Not able to store the ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("has no place in AIFF files"), std::string::npos) << r.out;
        EXPECT_EQ(fixture::read_file(path), before);
    }

    r = run(NIMBREL_META, {"--title", "Hall", path});
    EXPECT_EQ(r.out, "Title : \"Room\" -> \"Hall\"\n");
    EXPECT_EQ(r.status, 0);
    // Compares the whole file with one built around the new name, so COMM, SSND and the order of
    // the chunks must be the same as before.
    EXPECT_EQ(fixture::read_file(path), fixture::aiff_form({comm, name("Hall"), ssnd}));
    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    ASSERT_NE(h, nullptr) << nb_strerror(nullptr);
    const char *title = nb_get_string(h, NB_STR_TITLE);
    // Read while the file is still open, because the text was obtained through this handle.
    EXPECT_STREQ(title ? title : "(none)", "Hall");
    nb_close(h);
}

// ---------------------------------------------------------------------------
// Cart, cue points, MD5 and loudness; --show, --json and the CSV exchange.

// A stereo 24-bit WAV of a 1 kHz sine at -20 dBFS, four seconds long.
fixture::bytes sine_wav()
{
    std::vector<int32_t> samples;
    // -20 dB is a factor of 0.1, so the peak is about 838861 of 8388607. A cycle takes 48 samples,
    // which puts a sample exactly on each crest, and the true peak reads -20.00.
    const double amp = std::pow(10.0, -20.0 / 20.0) * 8388607.0;
    for (int i = 0; i < 4 * 48000; ++i) {
        const int32_t v = static_cast<int32_t>(std::lround(amp * std::sin(2 * M_PI * 1000.0 * i / 48000.0)));
        // The same value goes to both channels. A sine at a tenth of full scale has a mean square
        // of 0.005, and two channels add up to 0.01 or -20 dB, which is why about -20 LUFS is
        // expected.
        samples.push_back(v);
        samples.push_back(v);
    }
    return fixture::pcm_wav(2, 48000, 24, samples);
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Gives one run nearly every kind of record, first for a copy and then in place, and checks each
// through nimbrel-info, the library and --md5-verify. Later steps build on these files: the copy
// is damaged to make the checksum fail, and the input loses its cue points.
TEST(NimbrelMetaRecords, CartCueMd5AndLoudnessInPlaceAndAsACopy)
{
    fixture::temp_dir dir;
    if (const char *why = writer_missing(dir))
        GTEST_SKIP() << why;
    const std::string in = dir.file("in.wav"), copy = dir.file("copy.wav");
    fixture::write_file(in, sine_wav());
    // The second cue label contains a colon itself, so only the first colon may separate the frame
    // from the label.
    const std::vector<std::string> changes = {"--cart-title", "Morning News", "--cart-cut-id=CUT42",
                                              "--cart-start-date", "2024-05-01", "--cart-level-ref", "-1200",
                                              "--cart-post-timer", "2=SEC1:48000", "--cue", "0:Top",
                                              "--cue", "96000:Break: ads", "--md5-embed", "--measure-loudness"};
    // The copy first, while the input has none of the records.
    for (const std::string &target : {copy, in}) {
        SCOPED_TRACE(target);
        std::vector<std::string> args = changes;
        args.push_back(in);
        // Only the in-place run adds a title, so the records are also changed together with a text
        // item in one edit.
        if (target == copy)
            args.push_back(copy);
        else
            args.insert(args.end(), {"--title", "Take"});
        const run_result r = run(NIMBREL_META, args);
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(has(r.out, "Loudness of '" + target + "' : integrated -19.99 LUFS, range 0.00 LU, true peak -20.00 dBTP")) << r.out;

        const run_result cart = run(NIMBREL_INFO, {"--cart", target});
        EXPECT_TRUE(has(cart.out, "Title          : Morning News\n")) << cart.out;
        EXPECT_TRUE(has(cart.out, "Level ref.     : -1200\n")) << cart.out;
        EXPECT_TRUE(has(cart.out, "  2   SEC1    48000\n")) << cart.out;
        const run_result bext = run(NIMBREL_INFO, {"--broadcast", target});
        // The loudness fields belong to version 2 of the broadcast record, so measuring has to
        // create a record of that version although no bext option is given.
        EXPECT_TRUE(has(bext.out, "BWF version              : 2\n")) << bext.out;
        EXPECT_TRUE(has(bext.out, "Loudness value           : -19.99 LUFS\n")) << bext.out;
        const run_result info = run(NIMBREL_INFO, {target});
        // Frame 96000 at 48000 Hz is the two-second mark.
        EXPECT_TRUE(has(info.out, "    cue 2 at frame 96000 (00:00:02.000), label \"Break: ads\"\n")) << info.out;

        nb_info i{};
        nb_handle h = nb_open(target.c_str(), NB_MODE_READ, &i);
        ASSERT_NE(h, nullptr);
        // Has room for four points where two are expected, so a surplus point would raise the
        // returned count instead of being cut off.
        nb_cue_point cues[4];
        EXPECT_EQ(nb_command(h, NB_CMD_GET_CUE, cues, sizeof cues), 2);
        EXPECT_STREQ(cues[0].label, "Top");
        nb_cart c;
        ASSERT_EQ(nb_command(h, NB_CMD_GET_CART, &c, sizeof c), 1);
        // Only the first five characters are taken, so the check does not depend on how the rest
        // of the field is filled.
        EXPECT_EQ(std::string(c.cut_id, 5), "CUT42");
        nb_close(h);

        const run_result ok = run(NIMBREL_META, {"--md5-verify", target});
        EXPECT_EQ(ok.status, 0) << ok.out;
        EXPECT_TRUE(has(ok.out, "'MD5 ' chunk")) << ok.out;
    }
    // A damaged sample, and a file with no checksum.
    fixture::bytes file = fixture::read_file(copy);
    const char data_id[] = {'d', 'a', 't', 'a'};
    const auto data = std::search(file.begin(), file.end(), data_id, data_id + 4);
    ASSERT_NE(data, file.end());
    // Skips the 8-byte chunk header and flips one bit of sample byte 100. The size and the headers
    // stay valid, so the checksum alone can reveal the change.
    data[8 + 100] ^= 1;  // a byte of the samples
    fixture::write_file(copy, file);
    const std::string plain = dir.file("plain.wav");
    fixture::write_file(plain, sine_wav());
    // Both files go into one run, and both errors are expected, so the first failure must not end
    // the checking.
    const run_result bad = run(NIMBREL_META, {"--md5-verify", copy, plain});
    EXPECT_EQ(bad.status, 1);
    EXPECT_TRUE(has(bad.out, "Error : The 'MD5 ' chunk of '" + copy + "' is ")) << bad.out;
    EXPECT_TRUE(has(bad.out, "Error : '" + plain + "' stores no checksum of its samples.\n")) << bad.out;
    // --cue-clear removes the points.
    EXPECT_EQ(run(NIMBREL_META, {"--cue-clear", in}).status, 0);
    EXPECT_FALSE(has(run(NIMBREL_INFO, {in}).out, "Cue points :"));
}

// Lets an independent JSON parser judge the output. The awkward parts are chosen for escaping:
// quotes in a file name, a tab and a two-byte character in a cue label. The missing file still has
// to give a line of its own, with an error entry, while the exit status becomes 1.
TEST(NimbrelMetaRecords, JsonIsReadByPython)
{
    fixture::temp_dir dir;
    if (const char *why = writer_missing(dir))
        GTEST_SKIP() << why;
    const std::string a = dir.file("a \"1\".wav"), b = dir.file("b.wav");
    fixture::write_file(a, sine_wav());
    fixture::write_file(b, sine_wav());
    ASSERT_EQ(run(NIMBREL_META, {"--cue", "5:\xC3\xA9\ttab", "--cart-title", "T", a}).status, 0);
    const run_result r = run(NIMBREL_META, {"--json", a, b, dir.file("missing.wav")});
    EXPECT_EQ(r.status, 1);
    const std::string out = dir.file("out.json"), py = dir.file("check.py");
    fixture::write_file(out, fixture::bytes(r.out.begin(), r.out.end()));
    // Each line is parsed by itself, so the output has to be one complete object per line. A false
    // assertion ends the script with a non-zero status.
    const std::string script = "import json,sys\n"
                               "rows=[json.loads(l) for l in open(sys.argv[1], encoding='utf-8')]\n"
                               "assert len(rows)==3\n"
                               "assert rows[0]['cues'][0]['label']=='\\u00e9\\ttab', rows[0]\n"
                               "assert rows[0]['cart']['title']=='T'\n"
                               "assert 'cart' not in rows[1] and rows[1]['cues']==[]\n"
                               "assert 'error' in rows[2]\n";
    fixture::write_file(py, fixture::bytes(script.begin(), script.end()));
    // The paths are put in single quotes for the shell, and python3 has to be on the search path.
    EXPECT_EQ(std::system(("python3 '" + py + "' '" + out + "'").c_str()), 0) << r.out;
    const run_result text = run(NIMBREL_META, {"--show", a});
    EXPECT_EQ(text.status, 0);
    EXPECT_TRUE(has(text.out, "File : " + a + "\n")) << text.out;
}

// Exports one file, points the exported row at another file, imports it there and exports again.
// If the two exports match apart from the path, the exported fields survived the round trip. A
// second sheet then mixes bad rows with a good one.
TEST(NimbrelMetaRecords, CsvExportThenImportOnACopy)
{
    fixture::temp_dir dir;
    if (const char *why = writer_missing(dir))
        GTEST_SKIP() << why;
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav");
    fixture::write_file(a, sine_wav());
    fixture::write_file(b, sine_wav());
    // The comma in the title makes the export quote that field, and the import has to undo it.
    // Writing to a2.wav leaves a.wav without the changes.
    ASSERT_EQ(run(NIMBREL_META, {"--title", "One, two", "--bext-description", "desc", "--cart-title", "T",
                                 "--cue", "7:x", a, dir.file("a2.wav")})
                  .status,
              0);
    const std::string a2 = dir.file("a2.wav");
    run_result csv = run(NIMBREL_META, {"--export-csv", a2});
    ASSERT_EQ(csv.status, 0) << csv.out;
    // The position of the path in the export. It is used again for the expected text further down,
    // which works because csv.out itself is not modified.
    const std::size_t at = csv.out.find(a2);
    ASSERT_NE(at, std::string::npos);
    std::string rows = csv.out;
    rows.replace(at, a2.size(), b);
    const std::string sheet = dir.file("meta.csv");
    fixture::write_file(sheet, fixture::bytes(rows.begin(), rows.end()));
    const run_result imported = run(NIMBREL_META, {"--import-csv", sheet});
    EXPECT_EQ(imported.status, 0) << imported.out;
    const run_result again = run(NIMBREL_META, {"--export-csv", b});
    std::string want = csv.out;
    want.replace(at, a2.size(), b);
    EXPECT_EQ(again.out, want);
    // Failed rows are counted; the others are applied.
    const std::string broken = "file,title\r\n" + dir.file("none.wav") + ",x\r\n" + b + ",New\r\nshort\r\n";
    fixture::write_file(sheet, fixture::bytes(broken.begin(), broken.end()));
    const run_result partly = run(NIMBREL_META, {"--import-csv", sheet});
    EXPECT_EQ(partly.status, 2) << partly.out;
    nb_info i{};
    nb_handle h = nb_open(b.c_str(), NB_MODE_READ, &i);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(nb_get_string(h, NB_STR_TITLE), "New");
    nb_close(h);
}

// None of the files named here is created, so these messages have to come from checking the
// arguments, before a file is opened. They cover values that cannot be read, a date that is not in
// the calendar, and options that exclude each other.
TEST(NimbrelMetaRecords, CommandLineErrors)
{
    const struct {
        std::vector<std::string> args;
        // Entries that stop in mid-sentence pin down only the start of a longer message; those
        // ending in a newline fix the text up to the end of the line.
        const char *line;
    } cases[] = {
        {{"--cue", "x:y", "f.wav"}, "Error : Option '--cue' takes FRAME:LABEL (a frame from 0 to 4294967295, then the label), not 'x:y'.\n"},
        {{"--cart-post-timer", "9=A:1", "f.wav"}, "Error : Option '--cart-post-timer' takes SLOT=USAGE:VALUE"},
        {{"--cart-start-date", "2024-02-30", "f.wav"}, "Error : Option '--cart-start-date' takes a date as yyyy-mm-dd, not '2024-02-30'.\n"},
        {{"--show", "--title", "x", "f.wav"}, "Error : Options '--show', '--json', '--md5-verify' and '--export-csv' change nothing"},
        {{"--show", "--md5-verify", "f.wav"}, "Error : Option '--md5-verify' cannot be combined"},
        {{"--import-csv", "m.csv", "f.wav"}, "Error : Option '--import-csv' takes no other file and no change"},
    };
    for (const auto &c : cases) {
        const run_result r = run(NIMBREL_META, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.out, c.line)) << r.out;
    }
}

}  // namespace
