// The command line: usage text, option words, record-mode status.
#include "tool_test.hpp"

using standin::Op;

namespace {

// The expected usage output with name in place of each '@'. The comparison is exact, so this text
// has to change together with the tool's.
std::string usage_text(const std::string &name)
{
    std::string text =
        "Usage :\n"
        "  @ <file> ...\n"
        "    Prints out information about one or more sound files.\n"
        "\n"
        "  @ --instrument <file>\n"
        "    Prints out the instrument data for the given file.\n"
        "\n"
        "  @ --broadcast <file>\n"
        "    Prints out the broadcast WAV info for the given file.\n"
        "\n"
        "  @ --channel-map <file>\n"
        "    Prints out the channel map for the given file.\n"
        "\n"
        "  @ --cart <file>\n"
        "    Prints out the cart chunk WAV info for the given file.\n"
        "\n"
        "Using libnimbrel-0.0-standin.\n"
        "\n";
    // Each search starts again from the front, so name must not contain '@' or the loop would
    // never end. An empty name just removes the marks.
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, name);
    return text;
}

// The four options that print one kind of record; the tests below loop over them to hold all to
// the same rules.
const char *const record_options[] = {"--instrument", "--broadcast", "--channel-map", "--cart"};

// A file that has every record.
standin::File full_file()
{
    standin::File f;
    f.info.samplerate = 48000;
    f.info.channels = 1;
    // The records are present but zeroed, which is enough for tests that ask whether a record
    // exists, not what it says.
    f.instrument = nb_instrument{};
    f.broadcast = nb_broadcast{};
    f.cart = nb_cart{};
    // One entry, to match the single channel set above.
    f.channel_map = std::vector<int32_t>{NB_CHANNEL_MAP_MONO};
    return f;
}

}  // namespace

// The name is what follows the last slash, less one leading "lt-". Only one prefix goes, so
// "./lt-lt-x" gives "lt-x", and a directory called "lt-b" has no effect on the name.
TEST(ProgramName, LastComponentWithoutLibtoolPrefix)
{
    struct Case {
        const char *path;
        const char *name;
    } cases[] = {
        {"/usr/bin/lt-info", "info"},
        {"/usr/bin/lt-", ""},
        {"/usr/bin/", ""},
        {"/usr/bin/lt", "lt"},
        {"bin/ltx", "ltx"},
        {"nimbrel-info", "nimbrel-info"},
        {"lt-nimbrel-info", "nimbrel-info"},
        {"./lt-lt-x", "lt-x"},
        {"/a/lt-b/c", "c"},
        {"", ""},
        {"l", "l"},
        {"/bin/lx-info", "lx-info"},
        {"lt_info", "lt_info"},
    };
    for (const Case &c : cases) {
        const char *name = program_name(c.path);
        EXPECT_STREQ(name, c.name) << c.path;
        // A pointer into the text it was given.
        EXPECT_EQ(name, c.path + (std::strlen(c.path) - std::strlen(c.name))) << c.path;
    }
}

class Dispatch : public ToolTest {};

// Covers no arguments, both help words with files after them, and an empty argument list, where
// the name falls back to "nimbrel-info". A path ending in a slash gives an empty name instead.
TEST_F(Dispatch, UsageTextAndStatus1WithoutOpeningAnything)
{
    struct Case {
        std::vector<std::string> args;
        const char *name;
    } cases[] = {
        {{"/usr/local/bin/lt-nimbrel-info"}, "nimbrel-info"},
        {{"./info", "--help"}, "info"},
        {{"info", "-h"}, "info"},
        {{"/x/y/z", "--help", "a.wav", "--cart"}, "z"},
        {{"/x/y/", "-h", "a.wav"}, ""},
        {{}, "nimbrel-info"},  // no argv[0] at all
    };
    for (const Case &c : cases) {
        fresh();
        // Makes a.wav available, so that the lack of open calls shows that help wins over the file
        // names after it.
        standin::add("a.wav", full_file());
        ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, usage_text(c.name));
        EXPECT_TRUE(standin::calls_of(Op::open).empty());
    }
}

TEST_F(Dispatch, OtherFirstArgumentsAreFileNames)
{
    // Near misses of the option words: wrong case, a letter too many or too few, a trailing equals
    // sign. Only an exact match counts as an option, so each of these must reach open unchanged.
    for (const char *arg : {"-x", "--HELP", "-hh", "--help=", "--cart=", "--instrumen", "-"}) {
        fresh();
        ToolRun r = run_tool({"info", arg});
        EXPECT_EQ(r.status, 0) << arg;
        auto opens = standin::calls_of(Op::open);
        ASSERT_EQ(opens.size(), 1u) << arg;
        EXPECT_EQ(opens[0].path, arg);
        EXPECT_EQ(r.out.rfind(std::string("Error : Not able to open input file ") + arg + ".\n", 0), 0u)
            << r.out;
    }
}

TEST_F(Dispatch, OptionWordsAfterTheFirstArgumentAreFileNames)
{
    standin::add("a.wav", full_file());
    ToolRun r = run_tool({"info", "a.wav", "--cart", "--help"});
    EXPECT_EQ(r.status, 0);
    // Both option words were summarised as files that cannot be opened,
    // and the total follows.
    EXPECT_NE(r.out.find("Error : Not able to open input file --cart.\n"), std::string::npos);
    // Even --help loses its meaning here: only the first argument is checked for options.
    EXPECT_NE(r.out.find("Error : Not able to open input file --help.\n"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("========================================\nTotal Duration : 00:00:00.000\n"))
        << r.out;
    // The output must begin with the block for a.wav, so the arguments are handled in the order
    // given.
    EXPECT_EQ(r.out.rfind("========================================\ncanned log\n", 0), 0u);
}

TEST_F(Dispatch, RecordOptionWithoutFilesPrintsNothing)
{
    for (const char *option : record_options) {
        fresh();
        ToolRun r = run_tool({"info", option});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out, "") << option;
        // Looks at calls of every kind, not just opens: with no files listed the library must not
        // be touched.
        EXPECT_TRUE(standin::calls().empty()) << option;
    }
}

TEST_F(Dispatch, RecordModeStatusIsTheNumberOfFailedFiles)
{
    for (const char *option : record_options) {
        fresh();
        standin::add("good.wav", full_file());
        standin::File bare;
        bare.info.channels = 1;
        standin::add("bare.wav", bare);
        // Two ways to fail, one file that cannot be opened and one that lacks the record, give
        // status 2. The good file is listed twice to show that a success neither adds to the count
        // nor resets it.
        ToolRun r = run_tool({"info", option, "missing.wav", "good.wav", "bare.wav", "good.wav"});
        EXPECT_EQ(r.status, 2) << option;
        std::vector<std::string> opened;
        for (const auto &c : standin::calls_of(Op::open))
            opened.push_back(c.path);
        // Files are opened in the order of the command line, a repeated name once for each
        // mention, and a failure does not end the run.
        EXPECT_EQ(opened, (std::vector<std::string>{"missing.wav", "good.wav", "bare.wav", "good.wav"}));
        EXPECT_EQ(r.out.rfind(open_failure("missing.wav"), 0), 0u) << option;
    }
}

TEST_F(Dispatch, RecordModeStatusStopsAt255)
{
    struct Case {
        int failing;
        // The cases sit on both sides of the limit. Cut to eight bits, 256 would give 0 and 300
        // would give 44, so both must be held at 255.
        int status;
    } cases[] = {{1, 1}, {254, 254}, {255, 255}, {256, 255}, {300, 255}};
    for (const Case &c : cases) {
        fresh();
        std::vector<std::string> args{"info", "--cart"};
        for (int i = 0; i < c.failing; i++)
            args.push_back("missing-" + std::to_string(i) + ".wav");
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.status, c.status) << c.failing;
        // Every file was still tried.
        EXPECT_EQ(standin::calls_of(Op::open).size(), static_cast<size_t>(c.failing));
    }
}
