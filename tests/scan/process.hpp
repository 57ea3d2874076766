// Runs a program and collects its standard output, standard error and exit
// status; standard error can be a pseudo-terminal instead of a pipe,
// standard output a file opened for appending, and standard input a file
// or a pipe written after a pause.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace proc {

struct outcome {
    std::string out, err;
    int status = -1;  // exit status, -1 when killed or not started
};

struct how {
    bool err_on_terminal = false;  // standard error on a pseudo-terminal
    std::string append_to;         // standard output appended to this file
    std::string stdin_file;        // standard input read from this file (default: /dev/null)
    // With a pause of 0 ms or more, standard input is a pipe that gets
    // stdin_text after the pause and is closed then.
    int stdin_pause_ms = -1;
    std::string stdin_text;
    // With a pause: the pause ends as soon as standard error has shown this
    // text, so a test that waits for a line does not depend on the load.
    std::string stdin_after_err;
};

inline outcome run(const std::string& program, const std::vector<std::string>& args, const how& h = {}) {
    outcome r;
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (h.append_to.empty() && pipe(out) != 0) return r;
    if (h.err_on_terminal) {
        if (openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) return r;
    } else if (pipe(err) != 0) {
        return r;
    }
    int file = -1;
    if (!h.append_to.empty()) {
        file = open(h.append_to.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
        if (file < 0) return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, file >= 0 ? file : out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    int in[2] = {-1, -1};
    if (h.stdin_pause_ms >= 0) {
        if (pipe(in) != 0) return r;
        posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&fa, in[1]);
    } else {
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, h.stdin_file.empty() ? "/dev/null" : h.stdin_file.c_str(),
                                         O_RDONLY, 0);
    }
    pid_t pid;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    std::thread feeder;
    std::mutex seen_m;
    std::condition_variable seen_cv;
    bool seen = false;
    if (in[0] >= 0) close(in[0]);
    if (in[1] >= 0 && rc != 0) close(in[1]);
    if (in[1] >= 0 && rc == 0) {
        const int w = in[1];
        feeder = std::thread([w, &h, &seen_m, &seen_cv, &seen] {
            {
                std::unique_lock<std::mutex> lock(seen_m);
                seen_cv.wait_for(lock, std::chrono::milliseconds(h.stdin_pause_ms), [&seen] { return seen; });
            }
            for (std::size_t done = 0; done < h.stdin_text.size();) {
                const ssize_t n = write(w, h.stdin_text.data() + done, h.stdin_text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            close(w);
        });
    }
    if (file >= 0) close(file);
    if (out[1] >= 0) close(out[1]);
    close(err[1]);
    if (rc != 0) {
        if (out[0] >= 0) close(out[0]);
        close(err[0]);
        return r;
    }
    // Both at once, so that neither pipe fills up and stops the program.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_fds = (out[0] >= 0) + 1;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
                if (i == 1 && !h.stdin_after_err.empty() && r.err.find(h.stdin_after_err) != std::string::npos) {
                    std::lock_guard<std::mutex> lock(seen_m);
                    if (!seen) {
                        seen = true;
                        seen_cv.notify_all();
                    }
                }
            } else {
                // EOF, or EIO once the last writer of a pseudo-terminal is gone.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    if (feeder.joinable()) feeder.join();
    int ws = 0;
    waitpid(pid, &ws, 0);
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
    return r;
}

}  // namespace proc
