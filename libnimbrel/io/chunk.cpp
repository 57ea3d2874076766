/*
 * Steps through the chunks of RIFF, Wave64 and CAF files, one header per call of next(), and
 * reports where each body lies and how much of it the file really holds. The walkers share pos_,
 * which points at the next header and is moved on before a chunk is returned; when a walk fails or
 * ends, pos_ is put at end_, so further calls return false too. Sizes come from the file and may
 * be wrong, so they are compared with the bytes left before they are used to move. The free
 * functions read a chunk's body or log sizes that disagree with the file, and leave the walk
 * alone.
 */
#include "chunk.hpp"

#include <algorithm>
#include <cstring>

#include "reader.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

// A 4-byte type followed by a 64-bit size.
constexpr uint64_t k_caf_header = 12;

// The first three GUID fields are stored little-endian, so their bytes are printed in reverse: 00
// 11 22 33 44 55 66 77 comes out as 33221100-5544-7766. The last eight bytes are printed as
// stored.
void log_guid(log_text& log, const uint8_t* g, uint64_t offset, uint64_t size) {
    log.line("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X} at offset %llu, %llu bytes", g[3],
             g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15],
             static_cast<ull>(offset), static_cast<ull>(size));
}

}  // namespace

// Accepts printable ASCII including the space, so 'fmt ' passes, while zero fill or most binary
// data read as a header does not.
bool plausible_id(const uint8_t* p) {
    for (int i = 0; i < 4; ++i)
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    return true;
}

bool chunk_walker::next(chunk_info& c) {
    if (pos_ >= end_) return false;
    switch (form_) {
    case chunk_form::caf: return next_caf(c);
    case chunk_form::w64: return next_w64(c);
    case chunk_form::riff: break;
    }
    return next_riff(c);
}

bool chunk_walker::next_riff(chunk_info& c) {
    // Too short for a header. Zero bytes here are taken as trailing fill and passed over without a
    // warning.
    if (end_ - pos_ < 8) {
        uint8_t rest[8] = {};
        std::size_t n = src_.read_at(pos_, rest, static_cast<std::size_t>(end_ - pos_));
        bool zero = true;
        for (std::size_t i = 0; i < n; ++i) zero = zero && rest[i] == 0;
        if (!zero)
            log_.warning("%llu bytes at offset %llu are too few for a chunk header; ignored",
                         static_cast<ull>(end_ - pos_), static_cast<ull>(pos_));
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
    // Eight bytes are enough: a header at the very end of the file has no ninth byte to read.
    if (got < 8) {
        log_.warning("chunk header at offset %llu could not be read", static_cast<ull>(pos_));
        pos_ = end_;
        return false;
    }
    // After an odd-sized chunk whose pad byte is not zero, the writer may
    // have left the pad out: then the header one byte earlier is the real
    // one. It is taken when it fits the file and the padded one does not.
    auto fits = [&](const uint8_t* p, uint64_t at) {
        // The size is compared by subtraction, after the test that 8 bytes are left, so that a
        // large size cannot wrap an offset.
        const uint64_t size = be_ ? load_u32be(p + 4) : load_u32le(p + 4);
        return plausible_id(p) && end_ - at >= 8 && size <= end_ - at - 8;
    };
    uint8_t back[9];
    // last_odd_ also guarantees that a chunk lies before pos_, so pos_ - 1 is within the file. A
    // non-zero byte there may be the first letter of an id.
    const bool pad_suspect = last_odd_ && src_.read_exact(pos_ - 1, back, 9) && back[0] != 0;
    // Example: a little-endian 'LIST' header of size 32 with a body starting 'INFO' begins one
    // byte early. At pos_ the id then reads 'IST ', which is plausible because 32 is a space, but
    // the size bytes are 00 00 00 'I', or 0x49000000, which does not fit an ordinary small file.
    // The header at pos_ - 1 does fit and is used.
    if (pad_suspect && plausible_id(h) && !fits(h, pos_) && fits(back, pos_ - 1)) {
        char id[17];
        printable_id(reinterpret_cast<const char*>(back), id);
        log_.warning("the chunk before offset %llu has an odd size but no pad byte; reading '%s' at offset %llu",
                     static_cast<ull>(pos_), id, static_cast<ull>(pos_ - 1));
        pos_ -= 1;
        std::memcpy(h, back, 8);
    }
    if (!plausible_id(h)) {
        // An odd-sized chunk whose writer left out the pad byte: the id
        // starts one byte earlier than expected.
        uint8_t earlier[8];
        // No size test here: with no plausible id at pos_, a plausible one a byte earlier is
        // enough, even if its size overruns the file. place_next cuts that later.
        if (last_odd_ && src_.read_exact(pos_ - 1, earlier, 8) && plausible_id(earlier)) {
            char id[17];
            printable_id(reinterpret_cast<const char*>(earlier), id);
            log_.warning("the chunk before offset %llu has an odd size but no pad byte; reading '%s' at offset %llu",
                         static_cast<ull>(pos_), id, static_cast<ull>(pos_ - 1));
            pos_ -= 1;
            std::memcpy(h, earlier, 8);
        } else {
            char id[17];
            printable_id(reinterpret_cast<const char*>(h), id);
            log_.warning("invalid chunk id '%s' at offset %llu; the rest of the file is not examined", id,
                         static_cast<ull>(pos_));
            pos_ = end_;
            return false;
        }
    }
    std::memcpy(c.id, h, 4);
    c.header_offset = pos_;
    c.data_offset = pos_ + 8;
    c.declared = be_ ? load_u32be(h + 4) : load_u32le(h + 4);
    c.family = guid_family::none;
    c.unsized = false;
    // id, data_offset and declared must be set before this call, which reads them. When it returns
    // true it has set usable and pos_ itself; running place_next afterwards would cut a body of
    // stated size 0 back to nothing.
    if (unsized_id_ != nullptr && id_is(c, unsized_id_) && to_end_if_unsized(c, 8, 32)) return true;
    place_next(c);
    return true;
}

// Only logs; the walk's bounds are not changed. A size marked unset is left to finish_outer_size,
// so at most one of the two warns about the same outer_size.
void check_outer_size(log_text& log, const outer_size& s) {
    if (s.unset || s.stated_end == s.file_size) return;
    if (s.stated_end > s.file_size)
        log.warning("the %s size says the file has %llu bytes, but it has %llu", s.name, static_cast<ull>(s.stated_end),
                    static_cast<ull>(s.file_size));
    else
        log.warning("the %s size covers %llu bytes of the file's %llu; chunks after it are read as well", s.name,
                    static_cast<ull>(s.stated_end), static_cast<ull>(s.file_size));
}

// Needs samples_unsized, so it belongs after the sample chunk has been examined. It stays quiet
// when that is set, as the unsized samples have a warning of their own.
void finish_outer_size(log_text& log, const outer_size& s, bool samples_unsized) {
    if (!s.unset || samples_unsized || s.stated_end == s.file_size) return;
    log.warning("the %s size is %llu, which a writer leaves when it never filled it in; the chunks are read to the "
                "end of the file, %llu bytes",
                s.name, static_cast<ull>(s.stated), static_cast<ull>(s.file_size));
}

// Decides whether a size of 0 or all ones is a placeholder, and if so extends the chunk to the end
// of the file. On false, c and pos_ are unchanged and the caller goes on with the stated size.
bool chunk_walker::to_end_if_unsized(chunk_info& c, uint64_t header_bytes, int size_bits) {
    // 64 bits are handled apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t all_ones = size_bits == 64 ? UINT64_MAX : (uint64_t{1} << size_bits) - 1;
    if (c.declared != 0 && c.declared != all_ones) return false;
    const uint64_t avail = end_ > c.data_offset ? end_ - c.data_offset : 0;
    // With nothing after the header there are no samples to recover, and the chunk stays as
    // stated.
    if (avail == 0) return false;
    // Is there a chunk where the stated size ends?
    if (c.declared < avail) {
        // A plausible id at this point shows that the stated size is real. With size 0 and the
        // body at 44, the check looks at 44 itself in a RIFF file; an end at 44 in Wave64 is
        // rounded up to 48.
        uint64_t next = c.data_offset + c.declared;
        if (form_ == chunk_form::riff && (c.declared & 1) != 0) next += 1;
        else if (form_ == chunk_form::w64) next = (next + 7) & ~uint64_t{7};
        uint8_t h[8];
        // next < end_ is tested first so that the subtraction cannot wrap.
        if (next < end_ && end_ - next >= header_bytes && src_.read_exact(next, h, 8) && plausible_id(h)) return false;
    }
    if (size_bits < 64 && avail > all_ones)
        log_.warning("the '%.4s' chunk at offset %llu gives its size as %llu, but %llu bytes follow it, more than its "
                     "%d-bit size can state, as a recorder that passed 4 GiB without switching to RF64 leaves it; its "
                     "samples are taken to the end of the file",
                     c.id, static_cast<ull>(c.header_offset), static_cast<ull>(c.declared), static_cast<ull>(avail),
                     size_bits);
    else
        log_.warning("the '%.4s' chunk at offset %llu gives its size as %llu, as a recorder that stopped before "
                     "closing the file leaves it; its samples are taken to the end of the file, %llu bytes",
                     c.id, static_cast<ull>(c.header_offset), static_cast<ull>(c.declared), static_cast<ull>(avail));
    c.usable = avail;
    // declared keeps the file's value, so warn_overrun relies on this flag to leave the chunk
    // alone.
    c.unsized = true;
    last_odd_ = false;
    // The rest of the file now counts as samples, so no later chunk is returned unless resize
    // moves pos_ back.
    pos_ = end_;
    return true;
}

bool chunk_walker::next_caf(chunk_info& c) {
    if (count_++ == k_max_chunks) {
        log_.warning("more than %d chunks; the rest of the file is not examined", k_max_chunks);
        pos_ = end_;
        return false;
    }
    uint8_t ch[k_caf_header];
    if (end_ - pos_ < k_caf_header || !src_.read_exact(pos_, ch, sizeof ch)) {
        log_.warning("%llu bytes at offset %llu are too few for a chunk header; ignored", static_cast<ull>(end_ - pos_),
                     static_cast<ull>(pos_));
        pos_ = end_;
        return false;
    }
    if (!plausible_id(ch)) {
        char id[17];
        printable_id(reinterpret_cast<const char*>(ch), id);
        log_.warning("invalid chunk type '%s' at offset %llu; the rest of the file is not examined", id,
                     static_cast<ull>(pos_));
        pos_ = end_;
        return false;
    }
    std::memcpy(c.id, ch, 4);
    c.header_offset = pos_;
    c.data_offset = pos_ + k_caf_header;
    c.family = guid_family::none;
    // Read as signed, since a CAF 'data' chunk may state -1 for a body that runs to the end of the
    // file. Any other negative size stops the walk, because the next header cannot be found.
    const int64_t size = static_cast<int64_t>(load_u64be(ch + 4));
    const uint64_t avail = end_ - c.data_offset;
    const bool to_end = size == -1 && id_is(c, "data");
    if (size < 0 && !to_end) {
        log_.chunk(c.id, pos_, 0);
        log_.warning("the '%.4s' chunk at offset %llu gives the size %lld; the rest of the file is not examined", c.id,
                     static_cast<ull>(pos_), static_cast<long long>(size));
        pos_ = end_;
        return false;
    }
    // For -1 the real length is stored, so declared equals usable and warn_overrun has nothing to
    // report.
    c.declared = to_end ? avail : static_cast<uint64_t>(size);
    c.usable = std::min(c.declared, avail);
    c.unsized = false;
    if (to_end) {
        log_.line("'data' at offset %llu, size -1: to the end of the file, %llu bytes", static_cast<ull>(pos_),
                  static_cast<ull>(avail));
    } else {
        log_.chunk(c.id, pos_, c.declared);
        // Unlike -1, a zero size is not a regular way to say "to the end", so it counts as
        // unfinished only if no chunk header follows.
        if (size == 0 && id_is(c, "data") && to_end_if_unsized(c, k_caf_header, 64)) return true;
    }
    // Bodies follow one another unpadded.
    pos_ = c.declared >= avail ? end_ : c.data_offset + c.declared;
    return true;
}

bool chunk_walker::next_w64(chunk_info& c) {
    if (count_++ == k_max_chunks) {
        log_.warning("more than %d chunks; the rest of the file is not examined", k_max_chunks);
        pos_ = end_;
        return false;
    }
    uint8_t ch[k_w64_header];
    if (end_ - pos_ < k_w64_header || !src_.read_exact(pos_, ch, sizeof ch)) {
        log_.warning("%llu bytes at offset %llu are too few for a chunk header; ignored", static_cast<ull>(end_ - pos_),
                     static_cast<ull>(pos_));
        pos_ = end_;
        return false;
    }
    // A Wave64 size includes the 24-byte header, so an empty chunk states 24.
    const uint64_t size = load_u64le(ch + 16);
    // The first four GUID bytes hold the readable id and the other twelve tell the family. An id
    // such as 'data' counts only together with the right tail.
    c.family = std::memcmp(ch + 4, k_w64_wave_tail, 12) == 0   ? guid_family::wave
               : std::memcmp(ch + 4, k_w64_riff_tail, 12) == 0 ? guid_family::riff
                                                               : guid_family::none;
    // The log gives the size of the body, as for the other containers.
    const uint64_t body = size < k_w64_header ? size : size - k_w64_header;
    if (c.family == guid_family::none)
        log_guid(log_, ch, pos_, body);
    else
        log_.chunk(reinterpret_cast<const char*>(ch), pos_, body);
    c.unsized = false;
    // Three sizes may mean an unfinished recording: 0, the bare header's 24, and all ones.
    if (c.family == guid_family::wave && std::memcmp(ch, "data", 4) == 0 &&
        (size == 0 || size == k_w64_header || size == UINT64_MAX)) {
        std::memcpy(c.id, ch, 4);
        c.header_offset = pos_;
        c.data_offset = pos_ + k_w64_header;
        // to_end_if_unsized expects a body size, so 0 and 24 both become 0, while all ones is kept
        // as its own marker. If it declines, the code below treats 24 as an ordinary empty chunk
        // and 0 as an invalid size.
        c.declared = size == UINT64_MAX ? size : 0;
        if (to_end_if_unsized(c, k_w64_header, 64)) return true;
    }
    // Must come before the subtraction for declared, which would wrap for a smaller size.
    if (size < k_w64_header) {
        log_.warning("the chunk at offset %llu gives a size of %llu, less than its own 24-byte header; the rest of the "
                     "file is not examined",
                     static_cast<ull>(pos_), static_cast<ull>(size));
        pos_ = end_;
        return false;
    }
    std::memcpy(c.id, ch, 4);
    c.header_offset = pos_;
    c.data_offset = pos_ + k_w64_header;
    c.declared = size - k_w64_header;
    c.usable = std::min(c.declared, end_ - c.data_offset);
    // Next chunk: after this one, rounded up to a multiple of 8 (checked by
    // subtraction so a huge size cannot wrap).
    if (size > end_ - pos_) {
        pos_ = end_;
        return true;
    }
    const uint64_t next = pos_ + size;
    // Fewer than 8 bytes cannot hold another header, so the walk ends instead of rounding past the
    // end: with end_ at 100, a next of 98 would become 104. Otherwise 81 becomes 88.
    if (end_ - next < 8 && (next & 7) != 0)
        pos_ = end_;
    else
        pos_ = (next + 7) & ~uint64_t{7};
    return true;
}

// Cuts usable to what the file holds and moves pos_ by the RIFF padding rule. A 5-byte body at 20
// ends at 25, so the next header is expected at 26.
void chunk_walker::place_next(chunk_info& c) {
    const uint64_t avail = end_ > c.data_offset ? end_ - c.data_offset : 0;
    c.usable = c.declared < avail ? c.declared : avail;
    // Set before the early return, so that it describes this chunk on both paths; next_riff uses
    // it to look for a missing pad byte.
    last_odd_ = (c.declared & 1) != 0;
    if (c.declared >= avail) {
        pos_ = end_;
        return;
    }
    uint64_t next = c.data_offset + c.declared;
    if (last_odd_ && next < end_) next += 1;  // bodies are padded to an even length
    pos_ = next;
}

// Gives the chunk just returned a size learned elsewhere and moves pos_ to match, also after the
// chunk was taken to the end of the file. Call it before the next next(), with data_offset
// untouched. It pads as RIFF does: a body at 80 resized to 101 puts pos_ at 182.
void chunk_walker::resize(chunk_info& c, uint64_t size) {
    c.declared = size;
    c.unsized = false;
    place_next(c);
}

std::size_t read_chunk_body(source& src, const chunk_info& c, uint8_t* buf, std::size_t cap) {
    // The minimum is taken in 64 bits before the cast, so a body over 4 GiB is not truncated where
    // size_t is narrower.
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(c.usable, cap));
    return want ? src.read_at(c.data_offset, buf, want) : 0;
}

// cap bounds the allocation, and the second resize drops the tail that a short read did not fill.
// An empty body gives an empty vector.
std::vector<uint8_t> read_chunk_body(source& src, const chunk_info& c, std::size_t cap) {
    std::vector<uint8_t> b(static_cast<std::size_t>(std::min<uint64_t>(c.usable, cap)));
    b.resize(read_chunk_body(src, c, b.data(), b.size()));
    return b;
}

void warn_overrun(log_text& log, const chunk_info& c, bool samples) {
    // An unsized chunk can have declared at all ones, far above usable, but to_end_if_unsized has
    // already logged it.
    if (c.declared <= c.usable || c.unsized) return;
    if (samples)
        log.warning("'%.4s' chunk at offset %llu claims %llu bytes, the file has %llu; reading %llu", c.id,
                    static_cast<ull>(c.header_offset), static_cast<ull>(c.declared), static_cast<ull>(c.usable),
                    static_cast<ull>(c.usable));
    else
        log.warning("'%.4s' chunk at offset %llu claims %llu bytes, only %llu are left in the file", c.id,
                    static_cast<ull>(c.header_offset), static_cast<ull>(c.declared), static_cast<ull>(c.usable));
}

}  // namespace nb
