// Walks a sequence of chunks: an id, a size, a body. The header form is a
// policy of the walk:
//   riff  RIFF and IFF: a four-character id and a 32-bit size (in the
//         file's byte order), bodies padded to an even length;
//   caf   Core Audio: a four-character type and a signed big-endian 64-bit
//         size; a 'data' size of -1 means "to the end of the file";
//   w64   Wave64: a 16-byte GUID and a little-endian 64-bit size that
//         counts the 24-byte header, chunks at multiples of 8.
//
// The walk is bounded by the smaller of the container's own end and the
// file's end, moves strictly forward, stops at an id that is not printable
// ASCII and after a fixed number of chunks, and logs every irregularity it
// tolerates. Bodies are read through read_chunk_body, which never reads
// past the bytes of the chunk that are in the file, and a chunk that runs
// past the file's end is reported by warn_overrun.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "../log.hpp"
#include "source.hpp"

namespace nb {

enum class chunk_form : uint8_t { riff, caf, w64 };

// Which family a Wave64 chunk's GUID belongs to: the RIFF one ('riff',
// 'list'), the WAVE one (every other chunk of ours), or none (a foreign
// GUID, whose id is only its first four bytes).
enum class guid_family : uint8_t { none, riff, wave };

// Wave64 GUIDs are a four-character code followed by one of two fixed tails.
inline constexpr uint8_t k_w64_riff_tail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
inline constexpr uint8_t k_w64_wave_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
inline constexpr uint64_t k_w64_header = 24;

struct chunk_info {
    char id[4];
    uint64_t header_offset;  // where the id starts
    uint64_t data_offset;    // where the body starts
    uint64_t declared;       // size the header states (of the body)
    uint64_t usable;         // bytes of the body that are in the file
    guid_family family = guid_family::none;  // Wave64 only
    // A samples chunk whose size was never filled in (see
    // chunk_walker::take_unsized): usable runs to the end of the walk.
    bool unsized = false;
};

inline bool id_is(const chunk_info& c, const char* id4) { return std::memcmp(c.id, id4, 4) == 0; }
bool plausible_id(const uint8_t* p);

class chunk_walker {
public:
    static constexpr int k_max_chunks = 50000;

    // A RIFF/IFF walk. The caller logs each chunk it is given.
    chunk_walker(source& src, log_text& log, uint64_t start, uint64_t end, bool big_endian)
        : src_(src), log_(log), pos_(start), end_(end), be_(big_endian) {}
    // A walk of another header form. CAF and Wave64 chunks are logged by the
    // walk itself (their size fields have forms of their own: -1, or a size
    // that counts the header).
    chunk_walker(source& src, log_text& log, uint64_t start, uint64_t end, chunk_form form)
        : src_(src), log_(log), pos_(start), end_(end), be_(form == chunk_form::caf), form_(form) {}

    // The next chunk, or false at the end of the walk.
    bool next(chunk_info& c);
    // Replaces the size of the chunk last returned (a 64-bit size stored
    // elsewhere, as RF64 does); the walk continues after the new size.
    void resize(chunk_info& c, uint64_t size);
    // Ends the walk after the chunk last returned (e.g. a data chunk whose
    // size runs to the end of the file).
    void stop() { pos_ = end_; }
    // Names the samples chunk of a container ("data", "SSND") whose size a
    // recorder that stopped before closing the file leaves as written at
    // the start: 0, or all ones. When such a chunk is the last (no chunk
    // follows where its size says it ends), its samples are taken to the
    // end of the walk, with a warning, and the walk ends there. CAF and
    // Wave64 walks always treat their 'data' chunk so.
    void take_unsized(const char* id) { unsized_id_ = id; }

    uint64_t end() const { return end_; }
    chunk_form form() const { return form_; }

private:
    bool next_riff(chunk_info& c);
    bool next_caf(chunk_info& c);
    bool next_w64(chunk_info& c);
    void place_next(chunk_info& c);
    // Applies take_unsized to chunk c of a size field of size_bits bits;
    // true when its samples now run to the end.
    bool to_end_if_unsized(chunk_info& c, uint64_t header_bytes, int size_bits);

    source& src_;
    log_text& log_;
    uint64_t pos_;
    uint64_t end_;
    bool be_;
    chunk_form form_ = chunk_form::riff;
    int count_ = 0;
    bool last_odd_ = false;
    const char* unsized_id_ = nullptr;
};

// Reads up to cap bytes of the body of c, never past its usable bytes; a
// short read gives fewer. Returns the bytes read.
std::size_t read_chunk_body(source& src, const chunk_info& c, uint8_t* buf, std::size_t cap);
std::vector<uint8_t> read_chunk_body(source& src, const chunk_info& c, std::size_t cap);

// Logs, when chunk c claims more bytes than the file has, the one warning
// for it: samples chunks say how much is read, others how much is left.
void warn_overrun(log_text& log, const chunk_info& c, bool samples = false);

// The size of a file's outer chunk (RIFF, FORM) against the file: the
// chunks are read to the end of the file whatever that size says, and the
// log says once why. A set size that disagrees gets its warning at once
// (check_outer_size). A size of 0 or all ones was never filled in: a
// recorder that stopped, or one that passed 4 GiB without switching to
// RF64, leaves it so, and its samples chunk then has an unset size as well;
// that chunk's warning tells the story, so the outer size is warned about
// only when no such chunk came (finish_outer_size, after the walk).
struct outer_size {
    const char* name;     // "RIFF", "FORM"
    uint64_t stated;      // the size field
    uint64_t stated_end;  // the file size it gives
    uint64_t file_size;
    bool unset;           // 0 or all ones
};
// Logs the warning of a set size that disagrees with the file.
void check_outer_size(log_text& log, const outer_size& s);
// After the walk: the warning of an unset size, unless the samples chunk
// had an unset size too.
void finish_outer_size(log_text& log, const outer_size& s, bool samples_unsized);

}  // namespace nb
