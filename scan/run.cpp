// The run: the walk feeds worker threads, whose records are printed in the
// order of the walk (or as they come), with a progress line on a terminal.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "record.hpp"
#include "scan.hpp"

namespace scan {

bool report_paths::load(const std::string& file, std::string& error) {
    FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) {
        // A first run of a restart loop has no report yet.
        if (errno == ENOENT) return true;
        error = std::string("cannot read the report ") + file + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fileno(in), &st) == 0) {
        dev = st.st_dev;
        ino = st.st_ino;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    while ((n = ::getline(&line, &cap, in)) > 0) {
        ends_cut_short = line[n - 1] != '\n';
        json r = json::parse(line, line + n, nullptr, false);
        if (r.is_discarded() || !r.is_object()) continue;
        std::string path;
        auto h = r.find("path_hex");
        auto p = r.find("path");
        if (h != r.end() && h->is_string()) {
            if (!unhex(h->get_ref<const std::string&>(), path)) continue;
        } else if (p != r.end() && p->is_string()) {
            path = p->get_ref<const std::string&>();
        } else {
            continue;
        }
        paths_.insert(std::move(path));
    }
    const bool bad = std::ferror(in) != 0;
    std::free(line);
    std::fclose(in);
    if (bad) {
        error = std::string("the report ") + file + " could not be read to its end";
        return false;
    }
    return true;
}

bool report_paths::contains(const std::string& path) const { return paths_.count(path) != 0; }

namespace {

int cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

std::string mib(double bytes) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MiB", bytes / 1048576.0);
    return buf;
}

// Everything the threads share. One mutex guards the queue, the records
// waiting for their turn, the output and the counts.
class pipeline {
public:
    explicit pipeline(const options& o) : o_(o) {
        progress_ = o.progress != 0 && ::isatty(STDERR_FILENO);
        stdout_tty_ = ::isatty(STDOUT_FILENO);
        start_ = std::chrono::steady_clock::now();
    }

    int run(const report_paths& done) {
        if (o_.jobs < 1) o_.jobs = cores();
        const std::string head = header(o_);
        if (!head.empty()) write(head);

        std::thread ticker, counter;
        if (progress_) {
            ticker = std::thread([this] { tick(); });
            // Counting needs a second walk, which a list on standard input
            // cannot give.
            if (o_.files_from != "-") counter = std::thread([this, &done] { count(done); });
        }

        bool walked = true;
        if (o_.jobs == 1) {
            walked = walk(o_, [&](entry&& e) {
                if (skip(done, e)) return true;
                finish(safe_inspect(e));
                return true;
            });
        } else {
            std::vector<std::thread> workers;
            for (int i = 0; i < o_.jobs; ++i) workers.emplace_back([this] { work(); });
            // The walk hands entries over in batches, so that the queue's
            // lock is taken once per batch; a batch goes out early when a
            // worker waits for work.
            std::vector<entry> batch;
            auto hand_over = [&] {
                std::unique_lock<std::mutex> lock(m_);
                // The window bounds both the queue and the records that
                // wait behind a slow file, so memory stays the same
                // however many files there are.
                space_.wait(lock, [&] { return next_seq_ - next_print_ < window(); });
                for (entry& e : batch) queue_.push_back({next_seq_++, std::move(e)});
                batch.clear();
                if (idle_ > 0) ready_.notify_all();
            };
            walked = walk(o_, [&](entry&& e) {
                if (skip(done, e)) return true;
                batch.push_back(std::move(e));
                if (batch.size() >= k_batch || idle_.load(std::memory_order_relaxed) > 0) hand_over();
                return true;
            });
            if (!batch.empty()) hand_over();
            {
                std::lock_guard<std::mutex> lock(m_);
                walk_done_ = true;
            }
            ready_.notify_all();
            for (auto& t : workers) t.join();
        }

        {
            std::lock_guard<std::mutex> lock(m_);
            over_ = true;
        }
        tick_cv_.notify_all();
        if (ticker.joinable()) ticker.join();
        if (counter.joinable()) counter.join();
        if (progress_) summary();

        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "nimbrel-scan: the records could not all be written: %s\n", std::strerror(errno));
            return 1;
        }
        if (!walked) return 2;
        return failed_ ? 1 : 0;
    }

private:
    struct task {
        uint64_t seq;
        entry e;
    };

    static constexpr std::size_t k_batch = 64;

    uint64_t window() const { return std::max<uint64_t>(256, 16 * static_cast<uint64_t>(o_.jobs)); }

    bool skip(const report_paths& done, const entry& e) {
        if (o_.resume.empty() || !done.contains(e.path)) return false;
        resumed_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }

    result safe_inspect(const entry& e) {
        try {
            return inspect(e, o_);
        } catch (const std::exception& x) {
            result r;
            r.failed = true;
            json j;
            j["path"] = as_utf8(e.path);
            j["status"] = "failed";
            j["error"] = std::string("nimbrel-scan could not make the record: ") + x.what();
            try {
                r.line = format_record(j, o_);
            } catch (...) {
                r.line.clear();
            }
            return r;
        }
    }

    void work() {
        std::vector<task> mine;
        std::vector<std::pair<uint64_t, result>> done;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                if (queue_.empty() && !walk_done_) {
                    ++idle_;
                    ready_.wait(lock, [&] { return !queue_.empty() || walk_done_; });
                    --idle_;
                }
                if (queue_.empty()) return;
                // A share of what waits, smaller as the queue runs low, so
                // that the lock is taken rarely and the last files still
                // spread over every thread.
                const std::size_t share = std::clamp<std::size_t>(
                    queue_.size() / (2 * static_cast<std::size_t>(o_.jobs)), 1, k_batch);
                for (std::size_t i = 0; i < share; ++i) {
                    mine.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
            }
            for (task& t : mine) done.emplace_back(t.seq, safe_inspect(t.e));
            mine.clear();
            std::lock_guard<std::mutex> lock(m_);
            for (auto& [seq, r] : done) {
                if (o_.unordered) {
                    emit(r);
                    ++next_print_;
                } else {
                    waiting_.emplace(seq, std::move(r));
                }
            }
            done.clear();
            for (auto it = waiting_.begin(); it != waiting_.end() && it->first == next_print_;
                 it = waiting_.erase(it)) {
                emit(it->second);
                ++next_print_;
            }
            space_.notify_one();
        }
    }

    // With -j 1 there is no other thread but the progress line's.
    void finish(const result& r) {
        std::lock_guard<std::mutex> lock(m_);
        emit(r);
    }

    void emit(const result& r) {
        ++files_;
        bytes_ += r.bytes;
        failed_ += r.failed;
        skipped_ += r.skipped;
        if (!r.line.empty()) write(r.line);
    }

    void write(const std::string& line) {
        // A record on the terminal of the progress line first clears it.
        if (progress_ && stdout_tty_ && shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
        std::fwrite(line.data(), 1, line.size(), stdout);
    }

    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    void tick() {
        std::unique_lock<std::mutex> lock(m_);
        while (!over_) {
            tick_cv_.wait_for(lock, std::chrono::milliseconds(250));
            if (over_) break;
            if (stdout_tty_) std::fflush(stdout);
            std::fputs(("\r" + progress_line() + "\033[K").c_str(), stderr);
            shown_ = true;
        }
    }

    std::string progress_line() const {
        const double t = elapsed();
        const double rate = t > 0 ? static_cast<double>(bytes_) / t : 0.0;
        std::string line = std::to_string(files_);
        const bool counted = count_done_.load();
        const uint64_t total = total_files_.load();
        if (counted) line += "/" + std::to_string(total);
        line += " files";
        if (failed_) line += ", " + std::to_string(failed_) + " failed";
        line += ", " + mib(rate) + "/s";
        if (counted && rate > 0) {
            const uint64_t all = total_bytes_.load();
            const double left = all > bytes_ ? static_cast<double>(all - bytes_) / rate : 0.0;
            line += ", " + hms(left).substr(0, 8) + " left";
        } else if (!counted && o_.files_from != "-") {
            line += ", counting";
        }
        return line;
    }

    void summary() {
        std::lock_guard<std::mutex> lock(m_);
        std::string line = "nimbrel-scan: " + std::to_string(files_) + " files, " + std::to_string(failed_) +
                           " failed, " + std::to_string(skipped_) +
                           " passed over, " + mib(static_cast<double>(bytes_));
        char t[32];
        std::snprintf(t, sizeof t, " in %.1f s", elapsed());
        line += t;
        if (const uint64_t r = resumed_.load()) line += ", " + std::to_string(r) + " already in the report";
        std::fputs(("\r" + line + "\033[K\n").c_str(), stderr);
    }

    // A walk of its own that only counts, for the time left.
    void count(const report_paths& done) {
        walk(o_, [&](entry&& e) {
            if (over_flag()) return false;
            if (!o_.resume.empty() && done.contains(e.path)) return true;
            struct stat st;
            if (::stat(e.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                total_bytes_.fetch_add(static_cast<uint64_t>(st.st_size));
            total_files_.fetch_add(1);
            return true;
        });
        count_done_ = true;
    }

    bool over_flag() {
        std::lock_guard<std::mutex> lock(m_);
        return over_;
    }

    options o_;
    bool progress_ = false, stdout_tty_ = false, shown_ = false;
    std::chrono::steady_clock::time_point start_;

    std::mutex m_;
    std::condition_variable ready_, space_, tick_cv_;
    std::deque<task> queue_;
    std::map<uint64_t, result> waiting_;
    uint64_t next_seq_ = 0, next_print_ = 0;
    bool walk_done_ = false, over_ = false;
    uint64_t files_ = 0, failed_ = 0, skipped_ = 0, bytes_ = 0;

    std::atomic<int> idle_{0};  // workers waiting for work
    std::atomic<uint64_t> resumed_{0}, total_files_{0}, total_bytes_{0};
    std::atomic<bool> count_done_{false};
};

}  // namespace

int run(const options& o) {
    if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    report_paths done;
    if (!o.resume.empty()) {
        std::string error;
        if (!done.load(o.resume, error)) {
            std::fprintf(stderr, "nimbrel-scan: %s\n", error.c_str());
            return 2;
        }
        // Appended to a report cut short in the middle of a line, the first
        // record starts a line of its own.
        struct stat st;
        if (done.ends_cut_short && ::fstat(STDOUT_FILENO, &st) == 0 && st.st_dev == done.dev &&
            st.st_ino == done.ino)
            std::fputc('\n', stdout);
    }
    pipeline p(o);
    return p.run(done);
}

}  // namespace scan
