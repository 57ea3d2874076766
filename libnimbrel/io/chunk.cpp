#include "chunk.hpp"

#include <cstring>

#include "reader.hpp"

namespace nb {

bool plausible_id(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

bool chunk_walker::next(chunk_info& c) {
    if (pos_ >= end_) return false;
    if (end_ - pos_ < 8) {
        uint8_t rest[8] = {};
        std::size_t n = src_.read_at(pos_, rest, static_cast<std::size_t>(end_ - pos_));
        bool zero = true;
        for (std::size_t i = 0; i < n; ++i) zero = zero && rest[i] == 0;
        if (!zero)
            log_.warning("%llu bytes at offset %llu are too few for a chunk header; ignored",
                         static_cast<unsigned long long>(end_ - pos_), static_cast<unsigned long long>(pos_));
        pos_ = end_;
        return false;
    }
    if (++count_ > k_max_chunks) {
        log_.warning("more than %d chunks; the rest of the file is not examined", k_max_chunks);
        pos_ = end_;
        return false;
    }
    uint8_t h[9];
    std::size_t got = src_.read_at(pos_, h, 9);
    if (got < 8) {
        log_.warning("chunk header at offset %llu could not be read", static_cast<unsigned long long>(pos_));
        pos_ = end_;
        return false;
    }
    // After an odd-sized chunk whose pad byte is not zero, the writer may
    // have left the pad out: then the header one byte earlier is the real
    // one. It is taken when it fits the file and the padded one does not.
    auto fits = [&](const uint8_t* p, uint64_t at) {
        const uint64_t size = be_ ? load_u32be(p + 4) : load_u32le(p + 4);
        return plausible_id(p) && end_ - at >= 8 && size <= end_ - at - 8;
    };
    uint8_t back[9];
    const bool pad_suspect = last_odd_ && src_.read_exact(pos_ - 1, back, 9) && back[0] != 0;
    if (pad_suspect && plausible_id(h) && !fits(h, pos_) && fits(back, pos_ - 1)) {
        char id[17];
        printable_id(reinterpret_cast<const char*>(back), id);
        log_.warning("the chunk before offset %llu has an odd size but no pad byte; reading '%s' at offset %llu",
                     static_cast<unsigned long long>(pos_), id, static_cast<unsigned long long>(pos_ - 1));
        pos_ -= 1;
        std::memcpy(h, back, 8);
    }
    if (!plausible_id(h)) {
        // An odd-sized chunk whose writer left out the pad byte: the id
        // starts one byte earlier than expected.
        uint8_t back[8];
        if (last_odd_ && src_.read_exact(pos_ - 1, back, 8) && plausible_id(back)) {
            char id[17];
            printable_id(reinterpret_cast<const char*>(back), id);
            log_.warning("the chunk before offset %llu has an odd size but no pad byte; reading '%s' at offset %llu",
                         static_cast<unsigned long long>(pos_), id, static_cast<unsigned long long>(pos_ - 1));
            pos_ -= 1;
            std::memcpy(h, back, 8);
        } else {
            char id[17];
            printable_id(reinterpret_cast<const char*>(h), id);
            log_.warning("invalid chunk id '%s' at offset %llu; the rest of the file is not examined", id,
                         static_cast<unsigned long long>(pos_));
            pos_ = end_;
            return false;
        }
    }
    std::memcpy(c.id, h, 4);
    c.header_offset = pos_;
    c.data_offset = pos_ + 8;
    c.declared = be_ ? load_u32be(h + 4) : load_u32le(h + 4);
    place_next(c);
    return true;
}

void chunk_walker::place_next(const chunk_info& c_in) {
    chunk_info& c = const_cast<chunk_info&>(c_in);
    const uint64_t avail = end_ > c.data_offset ? end_ - c.data_offset : 0;
    c.usable = c.declared < avail ? c.declared : avail;
    last_odd_ = (c.declared & 1) != 0;
    if (c.declared >= avail) {
        pos_ = end_;
        return;
    }
    uint64_t next = c.data_offset + c.declared;
    if (last_odd_ && next < end_) next += 1;  // bodies are padded to an even length
    pos_ = next;
}

void chunk_walker::resize(chunk_info& c, uint64_t size) {
    c.declared = size;
    place_next(c);
}

}  // namespace nb
