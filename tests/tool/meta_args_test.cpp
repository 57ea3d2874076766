// The command line of nimbrel-meta, parsed without running the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta_args.h"
#include "stdout_capture.hpp"

namespace {

// Carries what one parse left behind. The changes and the two names are copies out of the request,
// kept at hand for the checks, and the text pointers in them still lead into the argument storage
// of parse(). They are good only until the next call to parse(), so a test compares one result
// before it asks for another.
struct parsed {
    int result = -1;
    std::string out;
    meta_request request{};
    metadata_changes changes{};
    const char *names[2] = {"unset", "unset"};
};

// Parses "nimbrel-meta" followed by args; the texts stay alive in `storage`.
parsed parse(const std::vector<std::string> &args)
{
    // Static, because the request keeps plain pointers into the argument texts and the checks read
    // them after parse() has returned. Each call replaces the contents, which ends the life of the
    // texts behind an earlier result.
    static std::vector<std::string> storage;
    storage = args;
    // A full path on purpose: the hint in the error messages is expected to name plain
    // nimbrel-meta, without the directory.
    storage.insert(storage.begin(), "/usr/bin/nimbrel-meta");
    std::vector<char *> argv;
    // The pointers are taken only now that storage has its final size. An insert after this point
    // could move the strings and leave argv pointing at freed memory.
    for (std::string &a : storage)
        argv.push_back(a.data());
    // Ends argv with a null pointer as main() receives it. The count passed below comes from
    // storage and so leaves this entry out: with no args it is 1, for the program name alone.
    argv.push_back(nullptr);

    parsed p;
    // The parser writes its messages to stdout, so it runs inside the capture. The return value
    // leaves the lambda through p, since the capture itself hands back only the text.
    p.out = capture_stdout([&] {
        p.result = meta_parse(static_cast<int>(storage.size()), argv.data(), &p.request);
    });
    p.changes = p.request.changes;
    p.names[0] = p.request.names[0];
    p.names[1] = p.request.names[1];
    return p;
}

// Makes a null pointer comparable as a string; building a std::string from null is undefined. It
// also keeps an option that was not given, "(null)", apart from one given an empty value, "".
std::string text(const char *s) { return s ? s : "(null)"; }

// Ties an option name, written without its dashes, to the member of metadata_changes that receives
// its text. A pointer to member lets one loop read a different field for each row. bext tells
// whether the option must also turn on broadcast_info.
struct field {
    const char *option;
    const char *metadata_changes::*change;
    bool bext;
    const char *value;  // a value the option accepts
};

// Three checks walk this table: both option forms, the fields that must stay null, and the usage
// text. A new text option needs a row here to be covered by them. --bext-umid has none, because
// its value ends up as bytes and not as text. Some values sit on an edge: -327.68 and 327.67 are
// the loudness limits, 4294967296 needs more than 32 bits, and the comment starts with dashes yet
// is still a value.
const field k_fields[] = {
    {"title", &metadata_changes::string_1, false, "Song"},
    {"copyright", &metadata_changes::string_2, false, "(c) 2024"},
    {"artist", &metadata_changes::string_4, false, "Band"},
    {"comment", &metadata_changes::string_5, false, "-- a comment"},
    {"date", &metadata_changes::string_6, false, "2024"},
    {"album", &metadata_changes::string_7, false, "Record"},
    {"genre", &metadata_changes::string_8, false, "Jazz"},
    {"bext-description", &metadata_changes::description, true, "Hall"},
    {"bext-originator", &metadata_changes::originator, true, "Desk"},
    {"bext-originator-ref", &metadata_changes::origination_ref, true, "REF1"},
    {"bext-origination-date", &metadata_changes::origination_date, true, "2024-05-06"},
    {"bext-origination-time", &metadata_changes::origination_time, true, "12:34:56"},
    {"bext-loudness-value", &metadata_changes::loudness_value, true, "-23.5"},
    {"bext-loudness-range", &metadata_changes::loudness_range, true, "7.25"},
    {"bext-max-true-peak", &metadata_changes::max_true_peak_level, true, "-1"},
    {"bext-max-momentary-loudness", &metadata_changes::max_momentary_loudness, true, "-327.68"},
    {"bext-max-short-term-loudness", &metadata_changes::max_short_term_loudness, true, "327.67"},
    {"bext-coding-history", &metadata_changes::coding_history, true, "A=PCM,F=48000"},
    {"bext-time-ref", &metadata_changes::time_ref, true, "4294967296"},
};

// Every text field but `except` is null.
void expect_only(const metadata_changes &c, const char *metadata_changes::*except)
{
    // Catches a value stored in the wrong field as well as one stored twice. It sees only the
    // fields of the table, so changes.umid is outside its reach.
    for (const field &f : k_fields) {
        if (f.change != except) {
            EXPECT_EQ(c.*f.change, nullptr) << f.option;
        }
    }
}

// Runs 19 options in two forms, 38 parses in all. The stored text must equal the argument letter
// for letter, also for dates and numbers, which are checked but not rewritten here.
TEST(MetaArgs, EveryOptionInBothForms)
{
    for (const field &f : k_fields) {
        SCOPED_TRACE(f.option);
        const std::string name = std::string("--") + f.option;
        // For the title this gives "--title=Song in.wav" and "in.wav --title Song", so the place
        // of the file changes together with the form of the option.
        for (const auto &args : {std::vector<std::string>{name + "=" + f.value, "in.wav"},
                                 std::vector<std::string>{"in.wav", name, f.value}}) {
            const parsed p = parse(args);
            ASSERT_EQ(p.result, META_RUN);
            EXPECT_EQ(p.out, "");
            EXPECT_EQ(text(p.changes.*f.change), f.value);
            expect_only(p.changes, f.change);
            // One bext option is enough to ask for a broadcast extension, and a plain text item
            // must not bring one in.
            EXPECT_EQ(p.changes.broadcast_info, f.bext ? 1 : 0);
            EXPECT_EQ(p.changes.coding_history_append, 0);
            EXPECT_EQ(text(p.names[0]), "in.wav");
            // With one file the output name stays null and not empty, which is how a request
            // without an output file can be told apart.
            EXPECT_EQ(p.names[1], nullptr);
        }
    }
}

// Covers how words are sorted into options, values and files. Only the first equals sign splits an
// option, so "--title=a=b" gives "a=b", and an option that needs a value takes the next word
// whatever it looks like.
TEST(MetaArgs, FilesAndValues)
{
    struct {
        const char *what;
        std::vector<std::string> args;
        // Expected values in the form text() gives them, so "(null)" in output means that no
        // second file was named.
        std::string title, input, output;
    } const cases[] = {
        {"a copy", {"--title", "T", "in.wav", "out.wav"}, "T", "in.wav", "out.wav"},
        {"options after the files", {"in.wav", "out.wav", "--title=T"}, "T", "in.wav", "out.wav"},
        {"an empty value", {"--title=", "in.wav"}, "", "in.wav", "(null)"},
        {"an equals sign in the value", {"--title=a=b", "in.wav"}, "a=b", "in.wav", "(null)"},
        {"a value that looks like an option", {"--title", "--artist", "in.wav"}, "--artist", "in.wav", "(null)"},
        {"the last of a repeated option", {"--title=a", "in.wav", "--title=b"}, "b", "in.wav", "(null)"},
        {"-- ends the options", {"--title=T", "--", "--help", "-x.wav"}, "T", "--help", "-x.wav"},
        {"a lone dash is a file", {"--title=T", "-"}, "T", "-", "(null)"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        const parsed p = parse(k.args);
        ASSERT_EQ(p.result, META_RUN);
        EXPECT_EQ(p.out, "");
        EXPECT_EQ(text(p.changes.string_1), k.title);
        EXPECT_EQ(text(p.names[0]), k.input);
        EXPECT_EQ(text(p.names[1]), k.output);
    }
}

// The flag stands before the history it depends on, so the parser can judge the pair only once it
// has read the whole line. The flag without a history is one of the error cases below.
TEST(MetaArgs, CodingHistoryAppendFlag)
{
    const parsed p = parse({"--bext-coding-history-append", "--bext-coding-history", "A=PCM", "in.wav", "out.wav"});
    ASSERT_EQ(p.result, META_RUN);
    EXPECT_EQ(p.changes.coding_history_append, 1);
    EXPECT_EQ(p.changes.broadcast_info, 1);
    EXPECT_EQ(text(p.changes.coding_history), "A=PCM");
}

TEST(MetaArgs, Help)
{
    // Help wins over checks that would otherwise fail: the first two lines name no input file. The
    // parser only reports META_HELP and prints nothing, which leaves the printing to meta_usage.
    for (const auto &args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                             std::vector<std::string>{"in.wav", "--title=T", "-h"}}) {
        const parsed p = parse(args);
        EXPECT_EQ(p.result, META_HELP);
        EXPECT_EQ(p.out, "");
    }

    const std::string usage = capture_stdout([] { meta_usage("nimbrel-meta"); });
    // rfind with position 0 can match only at the very start, so this is a test for a prefix.
    EXPECT_EQ(usage.rfind("Usage :\n  nimbrel-meta [options] <input file> [<output file>]\n", 0), 0u);
    // The " <" after the name demands the exact option with its value. Without it
    // "--bext-originator" would be satisfied by "--bext-originator-ref", and
    // "--bext-coding-history" by its append flag.
    for (const field &f : k_fields)
        EXPECT_NE(usage.find(std::string("--") + f.option + " <"), std::string::npos) << f.option;
    EXPECT_NE(usage.find("--bext-coding-history-append"), std::string::npos);
    for (const char *option : {"--help", "(also -h)", "--version", "--dry-run", "--quiet", "--truncate", "--bext-umid <hex>"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

// Each line must give exactly one message and the hint. Names are matched whole, so "--titles" is
// not taken for "--title", and for "--frob=3" only the part before the equals sign is quoted.
// After "--" the word "--title" is a file, which is why that case ends with nothing to change and
// not with a missing value.
TEST(MetaArgs, Errors)
{
    const std::string hint = "Run 'nimbrel-meta --help' to see the options.\n";
    struct {
        std::vector<std::string> args;
        // Only the middle of the message; the "Error : " in front and the hint behind are added in
        // the comparison.
        std::string error;
    } const cases[] = {
        {{"--frobnicate", "in.wav"}, "Unknown option '--frobnicate'."},
        {{"--frob=3", "in.wav"}, "Unknown option '--frob'."},
        {{"--titles=x", "in.wav"}, "Unknown option '--titles'."},
        {{"-x", "in.wav"}, "Unknown option '-x'."},
        {{"in.wav", "--title"}, "Option '--title' needs a value."},
        {{"in.wav", "--bext-time-ref"}, "Option '--bext-time-ref' needs a value."},
        {{"--title", "T"}, "No input file given."},
        {{}, "No input file given."},
        {{"--title=T", "a.wav", "b.wav", "c.wav"}, "Too many files: 'c.wav' comes after the input and output file."},
        {{"in.wav"}, "Nothing to change: give a text item or a broadcast extension option."},
        {{"--", "--title"}, "Nothing to change: give a text item or a broadcast extension option."},
        {{"--", "a.wav", "b.wav", "--title=T"}, "Too many files: '--title=T' comes after the input and output file."},
        {{"--help=yes"}, "Option '--help' takes no value."},
        {{"--bext-coding-history-append=1", "in.wav"}, "Option '--bext-coding-history-append' takes no value."},
        {{"--bext-coding-history-append", "in.wav"},
         "Option '--bext-coding-history-append' needs '--bext-coding-history'."},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.error);
        const parsed p = parse(k.args);
        EXPECT_EQ(p.result, META_ERROR);
        EXPECT_EQ(p.out, "Error : " + k.error + "\n" + hint);
    }
}

// The limits are those of a signed 16-bit number counted in hundredths, -32768 to 32767.
TEST(MetaArgs, NumbersAreChecked)
{
    const char *const loudness[] = {"bext-loudness-value", "bext-loudness-range", "bext-max-true-peak",
                                    "bext-max-momentary-loudness", "bext-max-short-term-loudness"};
    for (const char *option : loudness) {
        SCOPED_TRACE(option);
        // 327.674 is 32767.4 hundredths and still rounds to 32767. A leading plus sign or blank is
        // accepted too.
        for (const char *good : {"-23.5", "0", "+1.25", " -7", "327.67", "-327.68", "327.674"}) {
            SCOPED_TRACE(good);
            EXPECT_EQ(parse({std::string("--") + option + "=" + good, "in.wav"}).result, META_RUN);
        }
        // 327.675 is 32767.5 hundredths and -327.685 is -32768.5, both of which round out of the
        // range. Text after the number is refused, 1e400 is too large for a double, and an empty
        // value is an error here although a title may be empty.
        for (const char *bad : {"", "loud", "-23.5 LUFS", "327.675", "-327.685", "1e400", "nan", "inf"}) {
            SCOPED_TRACE(bad);
            const parsed p = parse({std::string("--") + option + "=" + bad, "in.wav"});
            EXPECT_EQ(p.result, META_ERROR);
            EXPECT_EQ(p.out, std::string("Error : Option '--") + option +
                                 "' takes a number from -327.68 to 327.67, not '" + bad +
                                 "'.\nRun 'nimbrel-meta --help' to see the options.\n");
        }
    }
}

// The rules of the broadcast fields: what each option takes and the
// message for what it does not.
TEST(MetaArgs, BroadcastValuesAreChecked)
{
    // Starts with a line break because it follows straight after the closing "'." of the message.
    const std::string hint = "\nRun 'nimbrel-meta --help' to see the options.\n";
    const std::string date_error = "Error : Option '--bext-origination-date' takes a date as yyyy-mm-dd, not '";
    const std::string time_error = "Error : Option '--bext-origination-time' takes a time as hh:mm:ss, not '";
    const std::string umid_error =
        "Error : Option '--bext-umid' takes a UMID of 64 or 128 hexadecimal digits (32 or 64 bytes), not '";
    const std::string ref_error = "Error : Option '--bext-time-ref' takes frames (1738137600), seconds (36202.5s) or a "
                                  "time of day (10:03:22.5), not '";
    // Two hexadecimal digits make a byte, so 64 digits are 32 bytes and 128 digits are 64. The
    // digits cover both letter cases.
    const std::string umid32(64, 'a'), umid64 = std::string(64, '0') + std::string(64, 'F');
    // Dates may use other separators, but the number of digits and the calendar are fixed: 29
    // February passes in 2024, a leap year, and fails in 2023. The time reference stops at
    // 9223372036854775807, which is 2^63 - 1. One frame more has a message of its own, while a
    // malformed value gets the general one.
    struct {
        const char *option;
        std::string value;
        std::string error;  // "": accepted
    } const cases[] = {
        {"bext-origination-date", "2024-05-17", ""},
        {"bext-origination-date", "2024:05:17", ""},
        {"bext-origination-date", "2024_05.17", ""},
        {"bext-origination-date", "2024-02-29", ""},
        {"bext-origination-date", "2023-02-29", date_error},
        {"bext-origination-date", "2024-13-01", date_error},
        {"bext-origination-date", "2024-04-31", date_error},
        {"bext-origination-date", "17/05/2024", date_error},
        {"bext-origination-date", "2024-05-17 oops", date_error},
        {"bext-origination-date", "2024-5-17", date_error},
        {"bext-origination-time", "10:03:22", ""},
        {"bext-origination-time", "23-59-59", ""},
        {"bext-origination-time", "2pm", time_error},
        {"bext-origination-time", "24:00:00", time_error},
        {"bext-origination-time", "10:60:00", time_error},
        {"bext-origination-time", "10:03:22.5", time_error},
        {"bext-umid", umid32, ""},
        {"bext-umid", umid64, ""},
        {"bext-umid", "060A2B34", umid_error},
        {"bext-umid", std::string(63, 'a') + "g", umid_error},
        {"bext-time-ref", "0", ""},
        {"bext-time-ref", "9223372036854775807", ""},
        {"bext-time-ref", "36202.5s", ""},
        {"bext-time-ref", "10s", ""},
        {"bext-time-ref", "10:03:22", ""},
        {"bext-time-ref", "10:03:22.125", ""},
        {"bext-time-ref", "9223372036854775808",
         "Error : Option '--bext-time-ref' takes at most 9223372036854775807 frames, not '"},
        {"bext-time-ref", "", ref_error},
        {"bext-time-ref", "-1", ref_error},
        {"bext-time-ref", "1.5", ref_error},
        {"bext-time-ref", "s", ref_error},
        {"bext-time-ref", "1.2.3s", ref_error},
        {"bext-time-ref", "25:00:00", ref_error},
        {"bext-time-ref", "10:03:22.", ref_error},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const parsed p = parse({std::string("--") + c.option + "=" + c.value, "in.wav"});
        if (c.error.empty()) {
            EXPECT_EQ(p.result, META_RUN);
            EXPECT_EQ(p.out, "");
            // Holds for the UMID and for times in seconds as well, although neither leaves a text
            // in the changes.
            EXPECT_EQ(p.changes.broadcast_info, 1);
        } else {
            EXPECT_EQ(p.result, META_ERROR);
            // The error texts of the table stop at the opening quote, so the refused value and the
            // closing quote are put on here.
            EXPECT_EQ(p.out, c.error + c.value + "'." + hint);
        }
    }
}

TEST(MetaArgs, UmidAndTimeReferenceForms)
{
    // 8 digits and 56 zeros make the 64 digits of a 32-byte UMID.
    parsed p = parse({"--bext-umid", std::string("060A2B34") + std::string(56, '0'), "in.wav"});
    ASSERT_EQ(p.result, META_RUN);
    EXPECT_EQ(p.changes.umid, nullptr);
    ASSERT_EQ(p.request.edit.umid_size, 32);
    // The decoded bytes lie inside the request and edit.umid points at them. A copy of the request
    // therefore keeps pointing at the buffer it was copied from.
    EXPECT_EQ(p.request.edit.umid, p.request.umid);
    // Digits are read in pairs, high half first: "06" becomes byte 0 and "34", the fourth pair,
    // becomes byte 3.
    EXPECT_EQ(p.request.umid[0], 0x06);
    EXPECT_EQ(p.request.umid[3], 0x34);
    EXPECT_EQ(p.request.umid[4], 0x00);

    // 10:03:22.5 is 10 * 3600 + 3 * 60 + 22.5 = 36202.5 seconds, the same as "36202.5s". A double
    // holds these values exactly, so they can be compared with plain equality. The expected number
    // is not looked at for a row in frames.
    struct {
        const char *value;
        bool seconds;
        double expected;
    } const refs[] = {{"48000", false, 0}, {"36202.5s", true, 36202.5}, {"10:03:22.5", true, 36202.5}, {"00:00:01", true, 1}};
    for (const auto &r : refs) {
        SCOPED_TRACE(r.value);
        p = parse({"--bext-time-ref", r.value, "in.wav"});
        ASSERT_EQ(p.result, META_RUN);
        EXPECT_EQ(p.request.edit.time_ref_in_seconds != 0, r.seconds);
        if (r.seconds) {
            EXPECT_EQ(p.request.edit.time_ref_seconds, r.expected);
            // A reference goes one way or the other: seconds are kept as a number with the text
            // left null, and frames stay as text.
            EXPECT_EQ(p.changes.time_ref, nullptr);
        } else {
            EXPECT_EQ(text(p.changes.time_ref), r.value);
        }
    }
}

TEST(MetaArgs, RunOptionsAndOutputNames)
{
    parsed p = parse({"--dry-run", "--quiet", "--truncate", "--title=T", "in.wav"});
    ASSERT_EQ(p.result, META_RUN);
    EXPECT_EQ(p.request.edit.dry_run, 1);
    EXPECT_EQ(p.request.edit.quiet, 1);
    EXPECT_EQ(p.request.edit.truncate, 1);
    // Like help, this needs neither a file nor a change.
    EXPECT_EQ(parse({"--version"}).result, META_VERSION);
    EXPECT_EQ(parse({"--version=1"}).result, META_ERROR);

    // No option is given, yet these lines run: naming an output file is enough of a request, while
    // a lone input file is refused as nothing to change. The extension is compared without regard
    // to case, a name without one passes, and the input may be an AIFF file.
    for (const char *good : {"out.wav", "OUT.WAV", "out", "out.bwf.wav"})
        EXPECT_EQ(parse({"in.aiff", good}).result, META_RUN) << good;
    const parsed bad = parse({"--title=T", "in.wav", "out.aiff"});
    EXPECT_EQ(bad.result, META_ERROR);
    EXPECT_EQ(bad.out, "Error : The output file 'out.aiff' has the extension of another container (AIFF), but "
                       "copies are written as WAV files; give it a name ending in .wav.\nRun 'nimbrel-meta --help' "
                       "to see the options.\n");
}

}  // namespace
