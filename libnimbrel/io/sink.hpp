// Byte sink: a new file, written through a buffer into a temporary file in
// the directory of its final name, and renamed over that name only once it
// is complete.
//
// Until commit() the name keeps whatever it held before (an open reader of
// the old file keeps reading it); a sink that is abandoned, or destroyed
// without a commit, removes its temporary file. A symbolic link given as
// the name is followed, so that the rename replaces the file it points to
// and the link stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../status.hpp"

namespace nb {

class sink {
public:
    // Prepares to write path. On failure returns null and sets st and why
    // (a sentence naming the problem).
    static std::unique_ptr<sink> create(const char* path, status& st, std::string& why);

    ~sink();
    sink(const sink&) = delete;
    sink& operator=(const sink&) = delete;

    // Bytes written so far, buffered ones included.
    uint64_t size() const { return written_ + len_; }
    bool failed() const { return failed_; }
    // What went wrong, as a phrase: "writing to a.wav failed: No space
    // left on device", with the name as the caller gave it.
    const std::string& error() const { return error_; }
    // The file that commit() replaces or creates (links resolved).
    const std::string& target() const { return target_; }
    // When an existing file is replaced: the names it has (hard links other
    // than this name keep its old contents), and whether the new file has
    // the old one's owner and group (only root may give a file away).
    unsigned long replaced_links() const { return links_; }
    bool owner_kept() const { return owner_kept_; }
    // Gives the new file the extended attributes of the file it replaces
    // (user tags, ACLs, security labels), for a rewrite of that same file;
    // returns how many of them could not be set (0 when there are none).
    std::size_t keep_attributes();

    // Appends n bytes; false after any write error.
    bool write(const void* data, std::size_t n);
    // Room for n bytes (at most k_area) at the end of what was written, to
    // be filled in place of a write(): the bytes count once appended() is
    // called with how many were filled. Null after a write error. The room
    // is valid until the next call of any other member.
    static constexpr std::size_t k_area = 64 * 1024;
    uint8_t* area(std::size_t n);
    void appended(std::size_t n) { len_ += n; }
    // Rewrites bytes already written (header sizes); false on error.
    bool write_at(uint64_t offset, const void* data, std::size_t n);
    // Reads back n bytes already written at offset (encoders that update
    // their headers); false on error or when they are not all there.
    bool read_at(uint64_t offset, void* data, std::size_t n);
    // Moves the end of the file n bytes on without writing them: they read
    // as zero bytes and, on file systems that allow it, take no space (a
    // hole). Later writes follow them.
    bool skip(uint64_t n);
    // Writes out the buffer, syncs the file to the disk and renames it
    // over the target; on any failure the temporary file is removed and
    // the target left as it was.
    bool commit();
    // Removes the temporary file; the target is left as it was.
    void abandon();

private:
    sink() = default;
    bool flush();
    bool settle();
    bool write_out(const uint8_t* p, std::size_t n);
    void start_writeback();
    std::size_t fill_limit() const;
    // what: the action, with %s where the file's name goes.
    bool set_error(const char* what, int err);

    int fd_ = -1;
    std::string temp_;
    std::string target_;
    std::string shown_;  // the name as the caller gave it, for messages
    std::unique_ptr<uint8_t[]> buf_;  // k_capacity bytes
    std::size_t len_ = 0;
    uint64_t written_ = 0;
    uint64_t started_ = 0;  // bytes before this offset are being written to the disk
    bool skipped_ = false;  // the file may end in a hole that write() never reached
    bool failed_ = false;
    std::string error_;
    unsigned long links_ = 0;
    bool owner_kept_ = true;
};

}  // namespace nb
