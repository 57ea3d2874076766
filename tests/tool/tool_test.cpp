#include "tool_test.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string read_file(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The status, then one call a line: op, cmd, size, out_pos, out_flushed,
// path; then the number of handles left open.
void write_calls(FILE *to, int status)
{
    std::fprintf(to, "status %d\n", status);
    for (const auto &c : standin::calls())
        std::fprintf(to, "%d %d %d %ld %d %s\n", static_cast<int>(c.op), c.cmd, c.size, c.out_pos,
                     c.out_flushed ? 1 : 0, c.path.c_str());
    std::fprintf(to, "open %d\n", standin::open_handles());
}

int read_calls(const std::string &text)
{
    std::vector<standin::Call> calls;
    // The status stays -1 if the child ended before writing its report.
    int open = 0, status = -1;
    std::istringstream in(text);
    std::string line;
    if (std::getline(in, line))
        std::sscanf(line.c_str(), "status %d", &status);
    while (std::getline(in, line)) {
        if (std::sscanf(line.c_str(), "open %d", &open) == 1)
            break;
        standin::Call c{};
        int op, flushed, used = 0;
        // The %n stores where the path begins, so a path with spaces is kept whole and an empty
        // one gives an empty string.
        std::sscanf(line.c_str(), "%d %d %d %ld %d %n", &op, &c.cmd, &c.size, &c.out_pos, &flushed, &used);
        c.op = static_cast<standin::Op>(op);
        c.out_flushed = flushed != 0;
        c.path = line.substr(static_cast<size_t>(used));
        calls.push_back(c);
    }
    standin::adopt(std::move(calls), open);
    return status;
}

}  // namespace

ToolRun run_tool(std::vector<std::string> args)
{
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    // The closing null pointer is not counted in argc.
    argv.push_back(nullptr);

    char out_path[] = "/tmp/nimbrel-tool-out-XXXXXX";
    char calls_path[] = "/tmp/nimbrel-tool-calls-XXXXXX";
    int out_fd = mkstemp(out_path);
    int calls_fd = mkstemp(calls_path);
    if (out_fd < 0 || calls_fd < 0) {
        ADD_FAILURE() << "mkstemp failed";
        return {};
    }
    // Text still buffered here would be copied into the child and turn up in the captured output.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        int status = tool_main(static_cast<int>(args.size()), argv.data());
        // _exit does not flush stdio buffers, so this must be done by hand.
        std::fflush(stdout);
        FILE *calls = fdopen(calls_fd, "w");
        write_calls(calls, status);
        std::fclose(calls);
        // Leaves without running the exit handlers inherited from the test process.
        _exit(0);
    }
    close(out_fd);
    close(calls_fd);
    ToolRun r;
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << "the tool did not end normally";
    r.out = read_file(out_path);
    // What tool_main returned, in full: the process would keep 8 bits.
    r.status = read_calls(read_file(calls_path));
    unlink(out_path);
    unlink(calls_path);
    return r;
}
