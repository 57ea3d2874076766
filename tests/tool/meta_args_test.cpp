// The command line of nimbrel-meta, parsed without running the command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "meta_args.h"
#include "stdout_capture.hpp"

namespace {

struct parsed {
    int result = -1;
    std::string out;
    metadata_changes changes{};
    const char *names[2] = {"unset", "unset"};
};

// Parses "nimbrel-meta" followed by args; the texts stay alive in `storage`.
parsed parse(const std::vector<std::string> &args)
{
    static std::vector<std::string> storage;
    storage = args;
    storage.insert(storage.begin(), "/usr/bin/nimbrel-meta");
    std::vector<char *> argv;
    for (std::string &a : storage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    parsed p;
    p.out = capture_stdout([&] {
        p.result = meta_parse(static_cast<int>(storage.size()), argv.data(), &p.changes, p.names);
    });
    return p;
}

std::string text(const char *s) { return s ? s : "(null)"; }

struct field {
    const char *option;
    const char *metadata_changes::*change;
    bool bext;
    const char *value;  // a value the option accepts
};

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
    {"bext-umid", &metadata_changes::umid, true, "UMID"},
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
    for (const field &f : k_fields) {
        if (f.change != except) {
            EXPECT_EQ(c.*f.change, nullptr) << f.option;
        }
    }
}

TEST(MetaArgs, EveryOptionInBothForms)
{
    for (const field &f : k_fields) {
        SCOPED_TRACE(f.option);
        const std::string name = std::string("--") + f.option;
        for (const auto &args : {std::vector<std::string>{name + "=" + f.value, "in.wav"},
                                 std::vector<std::string>{"in.wav", name, f.value}}) {
            const parsed p = parse(args);
            ASSERT_EQ(p.result, META_RUN);
            EXPECT_EQ(p.out, "");
            EXPECT_EQ(text(p.changes.*f.change), f.value);
            expect_only(p.changes, f.change);
            EXPECT_EQ(p.changes.broadcast_info, f.bext ? 1 : 0);
            EXPECT_EQ(p.changes.coding_history_append, 0);
            EXPECT_EQ(text(p.names[0]), "in.wav");
            EXPECT_EQ(p.names[1], nullptr);
        }
    }
}

TEST(MetaArgs, FilesAndValues)
{
    struct {
        const char *what;
        std::vector<std::string> args;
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
    for (const auto &args : {std::vector<std::string>{"--help"}, std::vector<std::string>{"-h"},
                             std::vector<std::string>{"in.wav", "--title=T", "-h"}}) {
        const parsed p = parse(args);
        EXPECT_EQ(p.result, META_HELP);
        EXPECT_EQ(p.out, "");
    }

    const std::string usage = capture_stdout([] { meta_usage("nimbrel-meta"); });
    EXPECT_EQ(usage.rfind("Usage :\n  nimbrel-meta [options] <input file> [<output file>]\n", 0), 0u);
    for (const field &f : k_fields)
        EXPECT_NE(usage.find(std::string("--") + f.option + " <"), std::string::npos) << f.option;
    EXPECT_NE(usage.find("--bext-coding-history-append"), std::string::npos);
    EXPECT_NE(usage.find("-h, --help"), std::string::npos);
}

TEST(MetaArgs, Errors)
{
    const std::string hint = "Run 'nimbrel-meta --help' to see the options.\n";
    struct {
        std::vector<std::string> args;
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

TEST(MetaArgs, NumbersAreChecked)
{
    const char *const loudness[] = {"bext-loudness-value", "bext-loudness-range", "bext-max-true-peak",
                                    "bext-max-momentary-loudness", "bext-max-short-term-loudness"};
    for (const char *option : loudness) {
        SCOPED_TRACE(option);
        for (const char *good : {"-23.5", "0", "+1.25", " -7", "327.67", "-327.68", "327.674"}) {
            SCOPED_TRACE(good);
            EXPECT_EQ(parse({std::string("--") + option + "=" + good, "in.wav"}).result, META_RUN);
        }
        for (const char *bad : {"", "loud", "-23.5 LUFS", "327.675", "-327.685", "1e400", "nan", "inf"}) {
            SCOPED_TRACE(bad);
            const parsed p = parse({std::string("--") + option + "=" + bad, "in.wav"});
            EXPECT_EQ(p.result, META_ERROR);
            EXPECT_EQ(p.out, std::string("Error : Option '--") + option +
                                 "' takes a number from -327.68 to 327.67, not '" + bad +
                                 "'.\nRun 'nimbrel-meta --help' to see the options.\n");
        }
    }
    for (const char *good : {"0", "4294967296", "9223372036854775807"})
        EXPECT_EQ(parse({"--bext-time-ref", good, "in.wav"}).result, META_RUN) << good;
    for (const char *bad : {"", "-1", "+5", "12a", " 1", "1.5", "9223372036854775808"}) {
        SCOPED_TRACE(bad);
        const parsed p = parse({"--bext-time-ref", bad, "in.wav"});
        EXPECT_EQ(p.result, META_ERROR);
        EXPECT_EQ(p.out, std::string("Error : Option '--bext-time-ref' takes a count of frames from 0 to "
                                     "9223372036854775807, not '") +
                             bad + "'.\nRun 'nimbrel-meta --help' to see the options.\n");
    }
}

}  // namespace
