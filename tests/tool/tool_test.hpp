// Helpers shared by the tool's tests: running the tool over an argument
// list, and filling records.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "standin.hpp"
#include "tool.h"

struct ToolRun {
    std::string out;
    int status = -1;
};

// Runs the tool over argv as given (an empty list runs it with argc 0) in
// a child process, so that the duration total starts at 0 for every run;
// the stand-in's log of calls is brought back from the child.
ToolRun run_tool(std::vector<std::string> args);

// Copies text into a fixed-width field; text of the field's width or more
// fills it without a NUL.
template <size_t N>
void fill(char (&field)[N], std::string_view text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

// Resets the stand-in before every test and checks that every handle the
// tool opened was closed.
class ToolTest : public testing::Test {
protected:
    void SetUp() override { standin::reset(); }
    void TearDown() override { EXPECT_EQ(standin::open_handles(), 0) << "a handle was left open"; }
    // For tables of cases: checks the last case's handles and starts anew.
    void fresh()
    {
        EXPECT_EQ(standin::open_handles(), 0) << "a handle was left open";
        standin::reset();
    }
};

// What the record modes print for a file that cannot be opened.
inline std::string open_failure(const std::string &path)
{
    return "Error : Not able to open input file " + path + ".\n" + standin::failed_error(path) + "\n";
}
