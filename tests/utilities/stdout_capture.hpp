// stdout_capture.hpp - what a call prints on standard output.
#ifndef NIMBREL_TESTS_UTILITIES_STDOUT_CAPTURE_HPP
#define NIMBREL_TESTS_UTILITIES_STDOUT_CAPTURE_HPP

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

// Runs fn with file descriptor 1 sent to a temporary file and returns what
// was written there.
template <typename Fn>
std::string capture_stdout(Fn fn)
{
    std::FILE *tmp = std::tmpfile();
    if (tmp == nullptr)
        return "<no temporary file>";
    std::fflush(stdout);
    const int saved = dup(1);
    dup2(fileno(tmp), 1);
    fn();
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);

    std::string text;
    std::rewind(tmp);
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, tmp)) > 0)
        text.append(chunk, n);
    std::fclose(tmp);
    return text;
}

// text cut at each '\n'; a text ending in '\n' gives no empty last line.
inline std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

#endif
