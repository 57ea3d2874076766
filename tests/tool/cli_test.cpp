// nimbrel-info run as a process, against the real library.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char **environ;

namespace {

struct Result {
    std::string out;
    int status = -1;
};

Result run(const std::vector<std::string> &args)
{
    std::vector<std::string> all{NIMBREL_INFO};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid;
    int rc = posix_spawn(&pid, NIMBREL_INFO, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    Result r;
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "cannot run " << NIMBREL_INFO;
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return r;
}

std::string missing_path(const std::string &name)
{
    return (std::filesystem::temp_directory_path() / "nimbrel-cli-test-no-such-dir" / name).string();
}

}  // namespace

TEST(NimbrelInfo, UsageWithoutArguments)
{
    Result r = run({});
    EXPECT_EQ(r.status, 1);
    const std::string head =
        "Usage :\n"
        "  nimbrel-info <file> ...\n"
        "    Prints out information about one or more sound files.\n"
        "\n"
        "  nimbrel-info --instrument <file>\n"
        "    Prints out the instrument data for the given file.\n"
        "\n"
        "  nimbrel-info --broadcast <file>\n"
        "    Prints out the broadcast WAV info for the given file.\n"
        "\n"
        "  nimbrel-info --channel-map <file>\n"
        "    Prints out the channel map for the given file.\n"
        "\n"
        "  nimbrel-info --cart <file>\n"
        "    Prints out the cart chunk WAV info for the given file.\n"
        "\n"
        "Using ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_TRUE(r.out.ends_with(".\n\n")) << r.out;
    EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 2) << "one version line";
}

TEST(NimbrelInfo, MissingFileInDefaultMode)
{
    const std::string path = missing_path("gone.wav");
    Result r = run({path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Error : Not able to open input file " + path + ".\n", 0), 0u) << r.out;
    EXPECT_EQ(r.out.find("Total Duration"), std::string::npos);
}

TEST(NimbrelInfo, CartStatusStopsAt255)
{
    std::vector<std::string> args{"--cart"};
    for (int i = 0; i < 256; i++)
        args.push_back(missing_path("gone-" + std::to_string(i) + ".wav"));
    Result r = run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Error : Not able to open input file " + args.back() + ".\n"), std::string::npos);
}
