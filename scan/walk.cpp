// The walk over the paths given and the folders below them.
#include <dirent.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scan.hpp"

namespace scan {

namespace {

struct dir_id {
    dev_t dev;
    ino_t ino;
};

// The names of one folder, kept in one buffer and sorted by their bytes
// through references that hold each name's first eight bytes as a number:
// most comparisons are one of two numbers, and the sort moves 16-byte
// references, not strings. A name holds no NUL byte, so the zeros that pad
// a short one sort it before every longer name it begins.
class folder_names {
public:
    void add(const char* name, std::size_t n, unsigned char type, uint64_t ahead) {
        uint64_t key = 0;
        for (std::size_t i = 0; i < 8; ++i) key = key << 8 | (i < n ? static_cast<unsigned char>(name[i]) : 0u);
        refs_.push_back({key, text_.size(), static_cast<uint32_t>(n), type, ahead});
        text_.append(name, n);
    }

    void sort() {
        const char* t = text_.data();
        std::sort(refs_.begin(), refs_.end(), [t](const ref& a, const ref& b) {
            if (a.key != b.key) return a.key < b.key;
            // The same first eight bytes: a name of eight or fewer is the
            // shorter one.
            if (a.len <= 8 || b.len <= 8) return a.len < b.len;
            const int c = std::memcmp(t + a.at + 8, t + b.at + 8, std::min(a.len, b.len) - 8);
            return c != 0 ? c < 0 : a.len < b.len;
        });
    }

    std::size_t size() const { return refs_.size(); }
    unsigned char type(std::size_t i) const { return refs_[i].type; }
    uint64_t ahead(std::size_t i) const { return refs_[i].ahead; }
    // prefix followed by the i-th name.
    std::string path(const std::string& prefix, std::size_t i) const {
        std::string p;
        p.reserve(prefix.size() + refs_[i].len);
        p.append(prefix).append(text_, refs_[i].at, refs_[i].len);
        return p;
    }

private:
    struct ref {
        uint64_t key;
        std::size_t at;
        uint32_t len;
        unsigned char type;
        uint64_t ahead;  // what the read_ahead gave, or 0
    };
    std::vector<ref> refs_;
    std::string text_;
};

class walker {
public:
    walker(const options& o, const entry_sink& sink, const read_ahead* ahead)
        : o_(o), sink_(sink), ahead_(ahead) {}

    // A path given by the user: always reported, a folder walked with -r.
    bool path(const std::string& p) {
        // A line of a list that holds a NUL byte would be opened as the
        // path before it, and its record would stand for another file.
        if (p.find('\0') != std::string::npos)
            return emit(entry::failed, p, "the path holds a NUL byte, which no name of a file can");
        struct stat st;
        const bool there = ::stat(p.c_str(), &st) == 0;
        if (there && S_ISDIR(st.st_mode)) {
            if (!o_.recursive) return emit(entry::failed, p, "it is a folder (use -r to scan folders)");
            std::vector<dir_id> above{{st.st_dev, st.st_ino}};
            return folder(p, above);
        }
        return emit(entry::named, p, "", there && S_ISREG(st.st_mode));
    }

private:
    bool emit(entry::kind_t kind, std::string p, const char* reason, bool regular = true, uint64_t ahead = 0) {
        entry e;
        e.kind = kind;
        e.path = std::move(p);
        e.reason = reason;
        e.regular = regular;
        e.ahead = ahead;
        return sink_(std::move(e));
    }

    // The folders from the top of the walk down to this one are in above,
    // so that a link back up is seen.
    bool folder(const std::string& dir, std::vector<dir_id>& above) {
        folder_names names;
        DIR* d = ::opendir(dir.c_str());
        if (d == nullptr) {
            const std::string why = std::string("the folder cannot be read: ") + std::strerror(errno);
            return emit(entry::failed, dir, why.c_str());
        }
        const std::string prefix = !dir.empty() && dir.back() == '/' ? dir : dir + "/";
        std::string ahead_path;
        errno = 0;
        while (const struct dirent* de = ::readdir(d)) {
            if (std::strcmp(de->d_name, ".") == 0 || std::strcmp(de->d_name, "..") == 0) continue;
            const std::size_t n = std::strlen(de->d_name);
            uint64_t ahead = 0;
            if (ahead_ != nullptr && de->d_type == DT_REG) {
                ahead_path.assign(prefix).append(de->d_name, n);
                ahead = (*ahead_)(ahead_path);
                errno = 0;  // of readdir only
            }
            names.add(de->d_name, n, de->d_type, ahead);
        }
        const int read_errno = errno;
        ::closedir(d);  // before going deeper, so that deep trees need one descriptor
        if (read_errno != 0) {
            const std::string why = std::string("the folder could not be read to its end: ") + std::strerror(read_errno);
            if (!emit(entry::failed, dir, why.c_str())) return false;
        }
        names.sort();

        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string p = names.path(prefix, i);
            unsigned char type = names.type(i);
            struct stat st;
            if (type == DT_UNKNOWN) {
                if (::lstat(p.c_str(), &st) != 0) {
                    if (!emit(entry::failed, p, std::strerror(errno))) return false;
                    continue;
                }
                type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
            }
            bool go_on = true;
            if (type == DT_REG) {
                go_on = emit(entry::found, std::move(p), "", true, names.ahead(i));
            } else if (type == DT_DIR) {
                go_on = subfolder(p, above, false);
            } else if (type == DT_LNK) {
                if (!o_.follow) {
                    go_on = emit(entry::skipped, p, "a symbolic link (use -L to follow links)");
                } else if (::stat(p.c_str(), &st) != 0) {
                    if (errno == ENOENT || errno == ENOTDIR) {
                        go_on = emit(entry::skipped, p, "a symbolic link to nothing");
                    } else if (errno == ELOOP) {
                        go_on = emit(entry::skipped, p, "a symbolic link in a loop of links");
                    } else {
                        const std::string why = std::string("the symbolic link cannot be followed: ") + std::strerror(errno);
                        go_on = emit(entry::failed, p, why.c_str());
                    }
                } else if (S_ISDIR(st.st_mode)) {
                    go_on = subfolder(p, above, true);
                } else if (S_ISREG(st.st_mode)) {
                    go_on = emit(entry::found, p, "");
                } else {
                    go_on = emit(entry::skipped, p, "a symbolic link to something that is not a regular file");
                }
            } else {
                go_on = emit(entry::skipped, p, "not a regular file");
            }
            if (!go_on) return false;
        }
        return true;
    }

    bool subfolder(const std::string& p, std::vector<dir_id>& above, bool via_link) {
        if (!o_.recursive) return true;
        struct stat st;
        if (::stat(p.c_str(), &st) != 0) return emit(entry::failed, p, std::strerror(errno));
        // Without -L only real folders are entered, and those cannot lead
        // back up; with it, a link to a folder above would never end.
        if (via_link || o_.follow) {
            for (const dir_id& a : above)
                if (a.dev == st.st_dev && a.ino == st.st_ino)
                    return emit(entry::skipped, p, "a link back to a folder above it");
        }
        above.push_back({st.st_dev, st.st_ino});
        const bool go_on = folder(p, above);
        above.pop_back();
        return go_on;
    }

    const options& o_;
    const entry_sink& sink_;
    const read_ahead* ahead_;
};

}  // namespace

namespace {

// Lines of standard input read with pread from a given offset, so that
// the position the run itself reads the list from is not moved.
class reread_list {
public:
    explicit reread_list(off_t from) : offset_(from) {}

    bool next(std::string& line) {
        line.clear();
        for (;;) {
            if (at_ == len_) {
                const ssize_t n = ::pread(STDIN_FILENO, buf_, sizeof buf_, offset_);
                if (n <= 0) return !line.empty();
                offset_ += static_cast<off_t>(n);
                at_ = 0;
                len_ = static_cast<std::size_t>(n);
            }
            const char* start = buf_ + at_;
            const void* nl = std::memchr(start, '\n', len_ - at_);
            const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) : len_ - at_;
            line.append(start, take);
            at_ += take;
            if (nl) {
                ++at_;
                return true;
            }
        }
    }

private:
    char buf_[1 << 16];
    off_t offset_ = 0;
    std::size_t at_ = 0, len_ = 0;
};

}  // namespace

bool walk(const options& o, const entry_sink& sink, int64_t reread_stdin_from, const read_ahead* ahead) {
    walker w(o, sink, ahead);
    for (const std::string& p : o.paths)
        if (!w.path(p)) return true;
    if (o.files_from.empty()) return true;
    if (o.files_from == "-" && reread_stdin_from >= 0) {
        auto list = std::make_unique<reread_list>(static_cast<off_t>(reread_stdin_from));
        for (std::string p; list->next(p);)
            if (!p.empty() && !w.path(p)) break;
        return true;
    }
    FILE* list = o.files_from == "-" ? stdin : std::fopen(o.files_from.c_str(), "r");
    if (list == nullptr) {
        std::fprintf(stderr, "nimbrel-scan: cannot read the list of paths %s: %s\n", o.files_from.c_str(),
                     std::strerror(errno));
        return false;
    }
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n;
    bool ok = true;
    while ((n = ::getline(&line, &cap, list)) >= 0) {
        std::string p(line, static_cast<std::size_t>(n));
        if (!p.empty() && p.back() == '\n') p.pop_back();
        if (p.empty()) continue;
        if (!w.path(p)) break;
    }
    if (std::ferror(list)) {
        std::fprintf(stderr, "nimbrel-scan: the list of paths %s could not be read to its end\n",
                     o.files_from.c_str());
        ok = false;
    }
    std::free(line);
    if (list != stdin) std::fclose(list);
    return ok;
}

}  // namespace scan
