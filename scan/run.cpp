// The run: the walk feeds worker threads, whose records are printed in the
// order of the walk (or as they come), with a progress line on a terminal.
#include <sched.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "nbe.h"
#include "record.hpp"
#include "scan.hpp"

#if defined(__SANITIZE_THREAD__)
#define NB_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NB_THREAD_SANITIZER 1
#endif
#endif
#ifndef NB_THREAD_SANITIZER
#define NB_THREAD_SANITIZER 0
#endif

namespace scan {

namespace {

// The fields of one CSV record (RFC 4180), apostrophes the guard against
// formulas added taken off again.
std::vector<std::string> csv_fields(const std::string& record) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const char c = record[i];
        if (quoted) {
            if (c != '"')
                out.back() += c;
            else if (i + 1 < record.size() && record[i + 1] == '"')
                out.back() += '"', ++i;
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else {
            out.back() += c;
        }
    }
    for (std::string& f : out)
        if (nbe_csv_unguard(f.data(), f.size())) f.erase(0, 1);
    return out;
}

// The form of a path that a report's records and the walk's entries are
// matched in: "." components, repeated slashes and a slash at the end
// name no other file, so "./a//b/" and "a/b" are one path. ".." is kept
// (after a symbolic link it leads elsewhere).
std::string same_path(const std::string& p) {
    std::string out;
    out.reserve(p.size());
    if (!p.empty() && p[0] == '/') out += '/';
    for (std::size_t at = 0; at < p.size();) {
        std::size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        const std::size_t n = end - at;
        if (n != 0 && !(n == 1 && p[at] == '.')) {
            if (!out.empty() && out.back() != '/') out += '/';
            out.append(p, at, n);
        }
        at = end + 1;
    }
    if (out.empty() && !p.empty()) out = ".";
    return out;
}

// Whether a CSV text ends inside a quoted field, given the state before it.
bool inside_quotes(const char* p, std::size_t n, bool quoted) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] == '"') quoted = !quoted;  // a doubled quote toggles twice
    return quoted;
}

}  // namespace

void report_paths::add_json(const char* line, std::size_t n) {
    json r = json::parse(line, line + n, nullptr, false);
    if (r.is_discarded() || !r.is_object()) return;
    std::string path;
    auto h = r.find("path_hex");
    auto p = r.find("path");
    if (h != r.end() && h->is_string()) {
        if (!unhex(h->get_ref<const std::string&>(), path)) return;
    } else if (p != r.end() && p->is_string()) {
        path = p->get_ref<const std::string&>();
    } else {
        return;
    }
    paths_.insert(same_path(path));
}

void report_paths::add_csv(const std::string& record) {
    const std::vector<std::string> f = csv_fields(record);
    // A record with fewer fields than the header was cut short.
    if (f.size() != columns_.size()) return;
    std::string path;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (columns_[i] == "path_hex" && !f[i].empty()) {
            if (!unhex(f[i], path)) return;
            paths_.insert(same_path(path));
            return;
        }
        if (columns_[i] == "path") path = f[i];
    }
    paths_.insert(same_path(path));
}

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
    bool first = true, quoted = false, cut = false;
    std::string record;  // a CSV record so far: its fields may hold line breaks
    while ((n = ::getline(&line, &cap, in)) > 0) {
        empty = false;
        cut = line[n - 1] != '\n';
        if (first) {
            first = false;
            std::string head(line, static_cast<std::size_t>(n));
            while (!head.empty() && (head.back() == '\n' || head.back() == '\r')) head.pop_back();
            if (head.rfind("path,status,", 0) == 0) {
                // The columns by name, so that a report of a release with
                // other columns is read as well.
                csv = true;
                columns_ = csv_fields(head);
                continue;
            }
            json_lines = head.rfind("{\"", 0) == 0;
        }
        if (!csv) {
            add_json(line, static_cast<std::size_t>(n));
            continue;
        }
        record.append(line, static_cast<std::size_t>(n));
        quoted = inside_quotes(line, static_cast<std::size_t>(n), quoted);
        if (quoted || cut) continue;
        while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
        add_csv(record);
        record.clear();
    }
    if (quoted) closing += '"';
    if (cut || quoted) closing += '\n';
    const bool bad = std::ferror(in) != 0;
    std::free(line);
    std::fclose(in);
    if (bad) {
        error = std::string("the report ") + file + " could not be read to its end";
        return false;
    }
    return true;
}

bool report_paths::contains(const std::string& path) const { return paths_.count(same_path(path)) != 0; }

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

// The threads of a run. The walk (on the calling thread) writes entries
// into a ring of slots, one for each entry of the window, and publishes
// them by moving a counter on; each worker claims a run of consecutive
// published entries by moving another counter on with a compare-and-swap,
// copies them out (which frees their slots for the walk) and formats their
// records into one piece of text.
// Neither side takes a lock for an entry: a lock is taken only to sleep
// when there is no work, or to wake a worker that sleeps. The pieces are
// written in walk order (or as they come) by whichever worker finishes the
// piece that is next: it writes every piece that is ready then, while the
// others go on with their files, so that there is no thread that only
// prints, to be woken for each piece and to take a core from the workers.
// The finished pieces have a lock of their own, and the output is written
// with it not held. While the walk reads a folder, the workers that have
// nothing else to do read its files ahead (see offer_ahead).
class pipeline {
public:
    pipeline(const options& o, bool no_header) : o_(o), no_header_(no_header) {
        progress_ = o.progress != 0 && ::isatty(STDERR_FILENO);
        stdout_tty_ = ::isatty(STDOUT_FILENO);
        start_ = std::chrono::steady_clock::now();
    }

    int run(const report_paths& done) {
        if (o_.jobs < 1) o_.jobs = cores();
        const std::string head = no_header_ ? std::string() : header(o_);
        if (!head.empty()) write(head);

        std::thread ticker, counter;
        // Where a list on standard input starts, before the walk reads any
        // of it (the shell may have handed it over part read).
        if (o_.files_from == "-" && list_can_be_reread()) list_start_ = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (progress_) {
            // A process that may start no more threads goes without the
            // progress line, or without the time left.
            if (!start(ticker, [this] { tick(); }, "progress line")) {
                progress_ = false;
            } else if (!start(counter, [this, &done] { count(done); }, "count of the files ahead")) {
                count_state_ = k_uncountable;
            }
        }

        // One thread alone walks, reads and prints.
        auto alone = [&] {
            return walk(o_, [&](entry&& e) {
                if (skip(done, e)) return true;
                piece p;
                add(p, read_now(e));
                {
                    std::lock_guard<std::mutex> lock(o_m_);
                    count_in(p);
                }
                std::lock_guard<std::mutex> lock(print_m_);
                write(p.text);
                return !out_failed_.load(std::memory_order_relaxed);
            });
        };
        bool walked = true;
        std::vector<std::thread> workers;
        if (o_.jobs > 1) {
            ring_.resize(window());
            ahead_.resize(k_ahead);
            workers.resize(static_cast<std::size_t>(o_.jobs));
            for (std::size_t i = 0; i < workers.size(); ++i) {
                if (start(workers[i], [this] { work(); }, "worker")) continue;
                std::fprintf(stderr, "nimbrel-scan: %zu of the %d threads asked for could be started; the run goes on with %zu\n",
                             i, o_.jobs, std::max<std::size_t>(i, 1));
                workers.resize(i);
                break;
            }
        }
        if (workers.empty()) {
            walked = alone();
        } else {
            const read_ahead ahead = [&](const std::string& path) { return offer_ahead(done, path); };
            walked = walk(o_, [&](entry&& e) {
                if (out_failed_.load(std::memory_order_relaxed)) return false;
                if (skip(done, e)) return true;
                give(std::move(e));
                return true;
            }, -1, &ahead);
            publish();
            {
                std::lock_guard<std::mutex> lock(q_m_);
                walk_done_ = true;
            }
            ready_.notify_all();
            for (auto& t : workers) t.join();
            // Every piece was written by the worker that finished the last
            // one before it; this is only a safeguard.
            print_ready();
        }

        {
            std::lock_guard<std::mutex> lock(o_m_);
            over_ = true;
        }
        tick_cv_.notify_all();
        if (ticker.joinable()) ticker.join();
        if (counter.joinable()) counter.join();
        if (progress_) summary();

        if (out_failed_) {
            std::fprintf(stderr, "nimbrel-scan: the records could not all be written, so the run was stopped: %s\n",
                         std::strerror(out_errno_));
            return 1;
        }
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "nimbrel-scan: the records could not all be written: %s\n", std::strerror(errno));
            return 1;
        }
        if (!walked) return 2;
        return failed_ ? 1 : 0;
    }

private:
    // The records of a run of consecutive entries, formatted.
    struct piece {
        uint64_t count = 0;  // entries
        std::string text;
        uint64_t failed = 0, skipped = 0, bytes = 0;
    };

    // Entries a worker takes at most at once, and the walk publishes at
    // once while no worker waits for work.
    static constexpr uint64_t k_share = 32, k_batch = 16;

    // Slots of the ring and of the table of files read ahead: made
    // k_chunk at a time when the walk first reaches them, so that a run of
    // a few files makes few. Each has a stamp, the number of the item it is
    // free for: at first its place; the walk writes item n into its slot
    // once the stamp says n, and the worker that is done with item n sets
    // it to n + the number of slots.
    static constexpr uint64_t k_chunk = 1024;
    template <class Slot>
    class slots {
    public:
        void resize(uint64_t n) { chunks_.resize(n / k_chunk); }
        // For the walk: the slot at a place, made if need be.
        Slot& make(uint64_t at) {
            std::unique_ptr<Slot[]>& c = chunks_[at / k_chunk];
            if (!c) {
                c = std::make_unique<Slot[]>(k_chunk);
                for (uint64_t i = 0; i < k_chunk; ++i) c[i].stamp.store(at - at % k_chunk + i, std::memory_order_relaxed);
            }
            return c[at % k_chunk];
        }
        // For the workers: a slot of an item published to them, which the
        // walk made before.
        Slot& operator[](uint64_t at) { return chunks_[at / k_chunk][at % k_chunk]; }

    private:
        std::vector<std::unique_ptr<Slot[]>> chunks_;  // sized before the workers start
    };
    struct ring_slot {
        entry e;
        std::atomic<uint64_t> stamp{0};
    };

    // How far the walk may run ahead of the printing, in entries. It bounds
    // the ring and the pieces that wait behind a slow file, so memory
    // stays the same however many files there are (a record is about half
    // a kilobyte). It is wide because one worker held up (by a large file,
    // or by other programs on its core) holds up the printing, and the
    // others stop when the window is full: at half a million small files
    // a second, 32768 entries are 65 ms.
    uint64_t window() const { return std::max<uint64_t>(32768, 1024 * static_cast<uint64_t>(o_.jobs)); }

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
            try {
                record j;
                j.path = as_utf8(e.path);
                j.status = record::failed;
                j.has_error = true;
                j.error = std::string("nimbrel-scan could not make the record: ") + x.what();
                format_record(j, o_, r.line);
            } catch (...) {
                r.line.clear();
            }
            return r;
        }
    }

    static void add(piece& p, result&& r) {
        ++p.count;
        p.failed += r.failed;
        p.skipped += r.skipped;
        p.bytes += r.bytes;
        // The first record's text becomes the piece's.
        if (p.text.empty())
            p.text.swap(r.line);
        else
            p.text += r.line;
    }

    // Counts what a piece holds as done, for the progress line and the
    // exit status; called with o_m_ held.
    void count_in(const piece& p) {
        files_ += p.count;
        failed_ += p.failed;
        skipped_ += p.skipped;
        bytes_ += p.bytes;
    }

    // The walk's side of the ring: each entry goes into its slot, and the
    // entries are published in small batches, or at once while a worker
    // waits for work. The slot of an entry is free again once the entry a
    // window before it is printed: the worker that read it is done with it.
    void give(entry&& e) {
        if (written_ + 1 > room_) {
            publish();
            const uint64_t w = window();
            uint64_t printed = printed_.load(std::memory_order_acquire);
            if (written_ + 1 - printed > w) {
                // The walk goes on when an eighth of the window is free
                // again, not after each piece written: it is woken once for
                // many batches.
                std::unique_lock<std::mutex> lock(o_m_);
                walk_resumes_at_ = written_ + 1 - w + w / 8;
                walk_waits_ = true;
                space_.wait(lock, [&] { return printed_.load(std::memory_order_acquire) >= walk_resumes_at_; });
                walk_waits_ = false;
                printed = printed_.load(std::memory_order_acquire);
            }
            room_ = printed + w;
        }
        ring_slot& s = ring_.make(written_ % window());
        // The entry a window before was claimed (it is printed, or counted
        // as printed), but the worker may not have copied it out yet: that
        // takes moments.
        while (s.stamp.load(std::memory_order_acquire) != written_) std::this_thread::yield();
        // The entry the slot held before is given back to this thread's
        // heap here, where its texts were made.
        s.e = std::move(e);
        ++written_;
        if (written_ - published_ >= k_batch ||
            (idle_.load() > 0 && taken_.load(std::memory_order_relaxed) == published_))
            publish();
    }

    void publish() {
        publish_ahead();
        if (written_ == published_) return;
        published_ = written_;
        given_.store(published_);
        // One waiting worker is woken; it wakes the next if work is left.
        // The store above and the count of idle workers below are in one
        // order with a worker's count and look (both sequentially
        // consistent), so that a worker that goes to sleep has either seen
        // the entries, or is seen here.
        if (idle_.load() > 0) wake_one();
    }

    // Wakes a worker, unless one is being woken: the walk publishes often
    // while workers wait, and each wake-up is a call into the kernel, more
    // of them while the woken worker has not yet run. The flag is cleared by
    // a worker that comes out of its wait, and by one that goes into it (so
    // that it never stays set while a worker waits unwoken).
    void wake_one() {
        if (waking_.exchange(true)) return;
        { std::lock_guard<std::mutex> lock(q_m_); }
        ready_.notify_one();
    }

    // Files read ahead. Reading a large folder takes the walk long (the
    // kernel gives the names of a folder of 50,000 files in tens of
    // milliseconds), and no entry of the folder can be given in order
    // before all its names are sorted; meanwhile the workers would wait.
    // So each regular file of a folder is offered as its name is read, and
    // workers that have no entries in order to read read such files and
    // keep their records in a table. When the walk gives the entry in
    // order, its record is taken from there, or waited for while a worker
    // reads the file; if no worker has begun to read it by then, the read
    // ahead is called off and the entry read as any other.
    // The table has k_ahead slots, so its memory is bounded; a file offered
    // when no slot is free is not read ahead. Its slots and their numbers
    // work as the ring's do: the walk writes read ahead number a into its
    // slot once the stamp says a; the worker that is done with the slot
    // last sets the stamp to a + k_ahead.
    static constexpr uint64_t k_ahead = 32768, k_ahead_backlog = 64;
    enum : int { ahead_queued, ahead_reading, ahead_done, ahead_off };
    struct ahead_slot {
        std::string path;
        result r;
        std::atomic<int> state{ahead_queued};
        std::atomic<uint64_t> stamp{0};
    };

    // The walk's side: returns what goes with the entry (the read ahead's
    // number + 1), or 0.
    uint64_t offer_ahead(const report_paths& done, const std::string& path) {
        if (!o_.resume.empty() && done.contains(path)) return 0;
        const uint64_t a = ahead_written_;
        // No more than the workers take up soon: a file offered that is
        // not read before its entry comes costs a look at its slot, which
        // another core wrote, for nothing.
        if (a - ahead_taken_.load(std::memory_order_relaxed) >= k_ahead_backlog * static_cast<uint64_t>(o_.jobs))
            return 0;
        ahead_slot& s = ahead_.make(a % k_ahead);
        if (s.stamp.load(std::memory_order_acquire) != a) return 0;
        s.path.assign(path);
        s.state.store(ahead_queued, std::memory_order_relaxed);
        ++ahead_written_;
        if (ahead_written_ - ahead_published_ >= k_batch ||
            (idle_.load() > 0 && ahead_taken_.load(std::memory_order_relaxed) == ahead_published_))
            publish_ahead();
        return a + 1;
    }

    void publish_ahead() {
        if (ahead_written_ == ahead_published_) return;
        ahead_published_ = ahead_written_;
        ahead_given_.store(ahead_published_);
        if (idle_.load() > 0) wake_one();
    }

    void free_ahead(ahead_slot& s, uint64_t a) { s.stamp.store(a + k_ahead, std::memory_order_release); }

    // A worker's read of files read ahead.
    void read_ahead_run(uint64_t first, uint64_t count, entry& e) {
        for (uint64_t a = first; a < first + count; ++a) {
            ahead_slot& s = ahead_[a % k_ahead];
            int state = ahead_queued;
            if (!s.state.compare_exchange_strong(state, ahead_reading, std::memory_order_acq_rel)) {
                free_ahead(s, a);  // called off before it was read
                continue;
            }
            e.kind = entry::found;
            e.path.assign(s.path);
            e.reason.clear();
            e.regular = true;
            e.ahead = 0;
            // Copied into the slot's own text, which keeps its room: a text
            // given up by another thread than the one that made it goes
            // back to that thread's heap through its lock, which that thread
            // takes for each file it reads.
            const result r = read_now(e);
            s.r = r;
            s.state.store(ahead_done, std::memory_order_release);
            s.state.notify_all();  // a worker may wait for it
        }
    }

    // Adds the record of an entry in order to a piece: from the table when
    // its file was read ahead, else read now.
    void add_record(piece& p, const entry& e) {
        if (e.ahead == 0) return add(p, read_now(e));
        const uint64_t a = e.ahead - 1;
        ahead_slot& s = ahead_[a % k_ahead];
        int state = s.state.load(std::memory_order_acquire);
        for (;;) {
            if (state == ahead_done) {
                add(p, result(s.r));  // a copy: the slot keeps its text
                free_ahead(s, a);
                return;
            }
            if (state == ahead_reading) {
                // Waited for, not read twice: it may be a large file, and
                // its record is printed before the next one anyway.
                s.state.wait(ahead_reading, std::memory_order_acquire);
                state = s.state.load(std::memory_order_acquire);
                continue;
            }
            if (s.state.compare_exchange_weak(state, ahead_off, std::memory_order_acq_rel, std::memory_order_acquire))
                return add(p, read_now(e));
        }
    }

    // Claims the next run of entries in order, or else of files read
    // ahead: false when the walk is over and every entry is claimed.
    bool claim(uint64_t& first, uint64_t& count, bool& ahead) {
        const uint64_t jobs = static_cast<uint64_t>(o_.jobs);
        uint64_t t = taken_.load(std::memory_order_relaxed);
        for (;;) {
            const uint64_t g = given_.load(std::memory_order_acquire);
            if (t >= g) {
                uint64_t at = ahead_taken_.load(std::memory_order_relaxed);
                const uint64_t ag = ahead_given_.load(std::memory_order_acquire);
                if (at < ag) {
                    const uint64_t share = std::clamp<uint64_t>((ag - at) / (2 * jobs), 1, k_share);
                    if (ahead_taken_.compare_exchange_weak(at, at + share, std::memory_order_acquire,
                                                           std::memory_order_relaxed)) {
                        first = at;
                        count = share;
                        ahead = true;
                        if (ag > at + share && idle_.load() > 0) wake_one();
                        return true;
                    }
                    t = taken_.load(std::memory_order_relaxed);
                    continue;
                }
                std::unique_lock<std::mutex> lock(q_m_);
                ++idle_;
                waking_.store(false);
                ready_.wait(lock, [&] {
                    return given_.load() > taken_.load() || ahead_given_.load() > ahead_taken_.load() || walk_done_;
                });
                --idle_;
                waking_.store(false);
                // Files read ahead that are left when the walk is over all
                // have their entries in order claimed: none is wanted.
                const bool over = walk_done_ && given_.load() <= taken_.load();
                lock.unlock();
                if (over) return false;
                t = taken_.load(std::memory_order_relaxed);
                continue;
            }
            // A share of what waits, smaller as the ring runs low, so that
            // the counter is moved rarely and the last files still spread
            // over every thread.
            const uint64_t share = std::clamp<uint64_t>((g - t) / (2 * jobs), 1, k_share);
            if (taken_.compare_exchange_weak(t, t + share, std::memory_order_acquire, std::memory_order_relaxed)) {
                first = t;
                count = share;
                ahead = false;
                if (g > t + share && idle_.load() > 0) wake_one();
                return true;
            }
        }
    }

    void work() {
        // A descriptor table of this thread's own: opening and closing a file
        // change the table, and one table shared by every thread of the
        // process is guarded by one lock in the kernel, which many threads
        // that each open thousands of files a second queue for. Nothing this
        // thread opens is used by another one. Where the kernel refuses, the
        // shared table serves as before. (ThreadSanitizer takes a descriptor
        // for one file in the whole process, and would see two threads'
        // descriptors of the same number as one: its builds keep the shared
        // table.)
#if !NB_THREAD_SANITIZER
        (void)::unshare(CLONE_FILES);
#endif
        std::vector<entry> mine(k_share);
        uint64_t first, count;
        bool ahead;
        const uint64_t w = window();
        while (claim(first, count, ahead)) {
            if (ahead) {
                read_ahead_run(first, count, mine[0]);
                continue;
            }
            for (uint64_t i = 0; i < count; ++i) {
                ring_slot& s = ring_[(first + i) % w];
                // Copied into texts of this thread's that keep their room
                // from file to file.
                mine[i] = s.e;
                s.stamp.store(first + i + w, std::memory_order_release);
            }
            piece p;
            for (uint64_t i = 0; i < count; ++i) add_record(p, mine[i]);
            {
                std::lock_guard<std::mutex> lock(o_m_);
                finished_.emplace(first, std::move(p));
                // Another worker writes what is ready, this one included.
                if (printing_) continue;
            }
            print_ready();
        }
    }

    // Writes the finished pieces that are next in order (or all of them,
    // unordered), again and again while more become ready; returns when
    // none is, or when another thread is writing them.
    void print_ready() {
        std::vector<piece> out;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(o_m_);
                if (!out.empty()) {
                    uint64_t n = 0;
                    for (const piece& p : out) {
                        count_in(p);
                        n += p.count;
                    }
                    const uint64_t printed = printed_.fetch_add(n, std::memory_order_release) + n;
                    if (walk_waits_ && printed >= walk_resumes_at_) space_.notify_one();
                    out.clear();
                } else if (printing_) {
                    return;
                }
                while (!finished_.empty() && (o_.unordered || finished_.begin()->first == next_print_)) {
                    auto it = finished_.begin();
                    next_print_ = it->first + it->second.count;
                    out.push_back(std::move(it->second));
                    finished_.erase(it);
                }
                printing_ = !out.empty();
                if (!printing_) return;
            }
            std::lock_guard<std::mutex> lock(print_m_);
            for (const piece& p : out) write(p.text);
        }
    }

    // Called with print_m_ held.
    void write(const std::string& text) {
        if (text.empty()) return;
        // A record on the terminal of the progress line first clears it.
        if (progress_ && stdout_tty_ && shown_) {
            std::fputs("\r\033[K", stderr);
            shown_ = false;
        }
        if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && !std::ferror(stdout)) return;
        // A closed pipe or a full disk: the records that follow would be
        // lost too, so the walk stops and what is left is not read.
        if (!out_failed_.load(std::memory_order_relaxed)) {
            out_errno_ = errno;
            out_failed_.store(true);
        }
    }

    // Starts a thread; false (with the reason on standard error) when the
    // system gives no more.
    template <class F>
    static bool start(std::thread& t, F&& f, const char* what) {
        try {
            t = std::thread(std::forward<F>(f));
            return true;
        } catch (const std::system_error& x) {
            std::fprintf(stderr, "nimbrel-scan: a thread for the %s could not be started: %s\n", what, x.what());
            return false;
        }
    }

    // The record of an entry, or nothing once the output has failed.
    result read_now(const entry& e) {
        if (out_failed_.load(std::memory_order_relaxed)) return result();
        return safe_inspect(e);
    }

    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

    void tick() {
        std::unique_lock<std::mutex> lock(o_m_);
        while (!over_) {
            tick_cv_.wait_for(lock, std::chrono::milliseconds(250));
            if (over_) break;
            const std::string line = "\r" + progress_line() + "\033[K";
            lock.unlock();
            {
                std::lock_guard<std::mutex> out(print_m_);
                if (stdout_tty_) std::fflush(stdout);
                std::fputs(line.c_str(), stderr);
                shown_ = true;
            }
            lock.lock();
        }
    }

    // Called with o_m_ held.
    std::string progress_line() const {
        const double t = elapsed();
        const double rate = t > 0 ? static_cast<double>(bytes_) / t : 0.0;
        std::string line = std::to_string(files_);
        const int counted = count_state_.load();
        const uint64_t total = total_files_.load();
        if (counted == k_counted) line += "/" + std::to_string(total);
        line += " files";
        if (failed_) line += ", " + std::to_string(failed_) + " failed";
        line += ", " + mib(rate) + "/s";
        if (counted == k_counted && rate > 0) {
            const uint64_t all = total_bytes_.load();
            const double left = all > bytes_ ? static_cast<double>(all - bytes_) / rate : 0.0;
            line += ", " + hms(left).substr(0, 8) + " left";
        } else if (counted == k_uncountable) {
            line += ", time left unknown";
        } else {
            line += ", counting";
        }
        return line;
    }

    void summary() {
        std::lock_guard<std::mutex> lock(o_m_);
        std::string line = "nimbrel-scan: " + std::to_string(files_) + " files, " + std::to_string(failed_) +
                           " failed, " + std::to_string(skipped_) +
                           " passed over, " + mib(static_cast<double>(bytes_));
        char t[32];
        std::snprintf(t, sizeof t, " in %.1f s", elapsed());
        line += t;
        if (const uint64_t r = resumed_.load()) line += ", " + std::to_string(r) + " already in the report";
        std::fputs(("\r" + line + "\033[K\n").c_str(), stderr);
    }

    // A walk of its own that only counts, for the time left. A list of
    // paths on standard input is counted only when it is a file, read
    // without moving the position the run reads it from; a pipe or a
    // terminal cannot be read twice, and the time left is then unknown.
    void count(const report_paths& done) {
        if (o_.files_from == "-" && list_start_ < 0) {
            count_state_ = k_uncountable;
            return;
        }
        walk(o_, [&](entry&& e) {
            if (over_flag()) return false;
            if (!o_.resume.empty() && done.contains(e.path)) return true;
            struct stat st;
            if (::stat(e.path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                total_bytes_.fetch_add(static_cast<uint64_t>(st.st_size));
            total_files_.fetch_add(1);
            return true;
        }, list_start_);
        count_state_ = k_counted;
    }

    static bool list_can_be_reread() {
        struct stat st;
        return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode);
    }

    bool over_flag() {
        std::lock_guard<std::mutex> lock(o_m_);
        return over_;
    }

    options o_;
    int64_t list_start_ = -1;  // offset of a list on standard input that is a file
    bool no_header_ = false;  // CSV appended to a report that has its header
    bool progress_ = false, stdout_tty_ = false;
    std::chrono::steady_clock::time_point start_;

    // Each group of members below is used by other threads than the one
    // before it, and starts a cache line of its own, so that a write to
    // one does not make the cores that use the other reload their line.

    // The ring: entries written by the walk, published, and claimed by a
    // worker; the counters are entries since the start of the run.
    slots<ring_slot> ring_;
    alignas(64) std::atomic<uint64_t> given_{0};  // published: written only by the walk
    alignas(64) std::atomic<uint64_t> taken_{0};  // claimed by workers
    alignas(64) std::atomic<int> idle_{0};        // workers asleep for want of work
    std::atomic<bool> waking_{false};             // a worker is being woken
    std::mutex q_m_;                              // for sleeping and waking only
    std::condition_variable ready_;
    bool walk_done_ = false;

    // The walk's own: entries written into the ring, entries published,
    // and how far it may write before it looks at the printing again; the
    // same of files read ahead.
    alignas(64) uint64_t written_ = 0, published_ = 0, room_ = 0;
    uint64_t ahead_written_ = 0, ahead_published_ = 0;

    // Files read ahead: the table, the read aheads published, and claimed.
    slots<ahead_slot> ahead_;
    alignas(64) std::atomic<uint64_t> ahead_given_{0};
    alignas(64) std::atomic<uint64_t> ahead_taken_{0};

    // The finished pieces, the counts and the window.
    alignas(64) std::mutex o_m_;
    std::condition_variable space_, tick_cv_;
    std::map<uint64_t, piece> finished_;  // by the sequence number of their first entry
    std::atomic<uint64_t> printed_{0};
    uint64_t next_print_ = 0;
    uint64_t walk_resumes_at_ = 0;  // the entries printed that let a waiting walk go on
    bool printing_ = false;         // a worker is writing pieces
    bool walk_waits_ = false, over_ = false;
    uint64_t files_ = 0, failed_ = 0, skipped_ = 0, bytes_ = 0;

    // Standard output, and the progress line's state on standard error.
    alignas(64) std::mutex print_m_;
    bool shown_ = false;
    std::atomic<bool> out_failed_{false};  // a record could not be written
    int out_errno_ = 0;                    // why, set before out_failed_

    static constexpr int k_counting = 0, k_counted = 1, k_uncountable = 2;
    alignas(64) std::atomic<uint64_t> resumed_{0}, total_files_{0}, total_bytes_{0};
    std::atomic<int> count_state_{k_counting};
};

}  // namespace

int run(const options& o) {
    if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    report_paths done;
    bool appending = false;
    if (!o.resume.empty()) {
        std::string error;
        if (!done.load(o.resume, error)) {
            std::fprintf(stderr, "nimbrel-scan: %s\n", error.c_str());
            return 2;
        }
        // Appended to a report cut short in the middle of a record, the
        // first new one starts a line of its own (a CSV field left open is
        // closed first); appended to a CSV report, the header is not
        // repeated.
        struct stat st;
        if (::fstat(STDOUT_FILENO, &st) == 0 && st.st_dev == done.dev && st.st_ino == done.ino) {
            // Records of another form would make the report one that no
            // later run (nor any other reader) takes whole.
            const char* needs = done.csv && o.format != output_format::csv               ? "CSV (--csv)"
                                : done.json_lines && o.format != output_format::json ? "JSON Lines (--json)"
                                                                                      : nullptr;
            if (needs != nullptr) {
                std::fprintf(stderr, "nimbrel-scan: the report %s is in %s: the records appended to it must be too\n",
                             o.resume.c_str(), needs);
                return 2;
            }
            std::fputs(done.closing.c_str(), stdout);
            appending = !done.empty && done.csv;
        }
    }
    pipeline p(o, appending);
    return p.run(done);
}

}  // namespace scan
