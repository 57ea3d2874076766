// Walks a sequence of chunks with a four-character id and a 32-bit size,
// as RIFF and IFF files store them: bodies padded to an even length.
//
// The walk is bounded by the smaller of the container's own end and the
// file's end, moves strictly forward, stops at an id that is not printable
// ASCII and after a fixed number of chunks, and logs every irregularity it
// tolerates.
#pragma once

#include <cstdint>
#include <cstring>

#include "../log.hpp"
#include "source.hpp"

namespace nb {

struct chunk_info {
    char id[4];
    uint64_t header_offset;  // where the id starts
    uint64_t data_offset;    // where the body starts
    uint64_t declared;       // size the header states
    uint64_t usable;         // bytes of the body that are in the file
};

inline bool id_is(const chunk_info& c, const char* id4) { return std::memcmp(c.id, id4, 4) == 0; }
bool plausible_id(const uint8_t* p);

class chunk_walker {
public:
    static constexpr int k_max_chunks = 50000;

    chunk_walker(source& src, log_text& log, uint64_t start, uint64_t end, bool big_endian)
        : src_(src), log_(log), pos_(start), end_(end), be_(big_endian) {}

    // The next chunk, or false at the end of the walk.
    bool next(chunk_info& c);
    // Replaces the size of the chunk last returned (a 64-bit size stored
    // elsewhere, as RF64 does); the walk continues after the new size.
    void resize(chunk_info& c, uint64_t size);
    // Ends the walk after the chunk last returned (e.g. a data chunk whose
    // size runs to the end of the file).
    void stop() { pos_ = end_; }

    uint64_t end() const { return end_; }

private:
    void place_next(const chunk_info& c);

    source& src_;
    log_text& log_;
    uint64_t pos_;
    uint64_t end_;
    bool be_;
    int count_ = 0;
    bool last_odd_ = false;
};

}  // namespace nb
