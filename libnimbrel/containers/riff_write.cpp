/*
 * Builds the bodies of WAVE chunks in memory as byte vectors. Most of them grow by little-endian
 * appends; 'bext' and 'ds64' have a fixed layout, so they start zero-filled and are stored into at
 * offsets. The two LIST bodies open with their list type and pass each item through append_chunk,
 * and the result still needs a chunk header of its own. Nothing is kept between calls, but the cue
 * and adtl builders must get the same points, as a label finds its point by id.
 */
#include "riff_write.hpp"

#include <cstddef>
#include <cstring>

#include "../codecs/adpcm.hpp"
#include "../io/reader.hpp"
#include "riff_common.hpp"

namespace nb {

uint64_t riff_size_limit = 0xFFFFFFFFu;

namespace {

void put16(byte_vector& v, uint16_t x) { v.push_back(static_cast<uint8_t>(x)); v.push_back(static_cast<uint8_t>(x >> 8)); }
void put32(byte_vector& v, uint32_t x) { for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i))); }
void put_bytes(byte_vector& v, const void* p, std::size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    v.insert(v.end(), b, b + n);
}

// KSDATAFORMAT_SUBTYPE_*: the format tag in the first two bytes of the
// GUID, then this fixed tail.
constexpr uint8_t k_subformat_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Offsets of the 'bext' fixed part (EBU Tech 3285).
constexpr std::size_t k_bext_fixed = 602;
// The fields follow one another without gaps: 338 + 8 = 346, + 2 = 348, + 64 = 412, + 5 x 2 = 422,
// + 180 = 602, where the history starts.
constexpr std::size_t k_bext_time_ref = 338;
constexpr std::size_t k_bext_version = 346;
constexpr std::size_t k_bext_umid = 348;
constexpr std::size_t k_bext_loudness = 412;
constexpr std::size_t k_bext_reserved = 422;

}  // namespace

byte_vector fmt_chunk_body(const wave_write_format& w) {
    byte_vector v;
    put16(v, w.extensible ? k_tag_extensible : w.tag);
    put16(v, w.channels);
    put32(v, w.rate);
    // For 48000 Hz and 6-byte frames this gives 288000. A block codec must set byte_rate itself,
    // since its block_align spans many frames and the product would be far too large.
    put32(v, w.byte_rate ? w.byte_rate : w.rate * static_cast<uint32_t>(w.block_align));
    put16(v, w.block_align);
    put16(v, w.bits);
    if (w.extensible) {
        // Bytes after this field: valid bits 2, mask 4, GUID 16. The extra bytes are not written
        // in this form.
        put16(v, 22);
        put16(v, w.bits);  // valid bits
        put32(v, w.channel_mask);
        put16(v, w.tag);
        put_bytes(v, k_subformat_tail, sizeof k_subformat_tail);
    } else if (w.tag != k_tag_pcm) {
        // Written even when extra is empty, so a float format gets a count of 0 and an 18-byte
        // body.
        put16(v, static_cast<uint16_t>(w.extra.size()));
        put_bytes(v, w.extra.data(), w.extra.size());
    }
    return v;
}

byte_vector wave_block_extra(uint16_t tag, uint32_t frames_per_block) {
    byte_vector v;
    put16(v, static_cast<uint16_t>(frames_per_block));
    if (tag == k_tag_ms_adpcm) {
        // The number of pairs that follow; it must agree with the table. With 7 pairs the extra
        // bytes come to 2 + 2 + 7 x 4 = 32.
        put16(v, 7);
        for (const ms_coef& c : k_ms_default_coefs) {
            put16(v, static_cast<uint16_t>(c.c1));
            put16(v, static_cast<uint16_t>(c.c2));
        }
    }
    return v;
}

byte_vector bext_chunk_body(const nb_broadcast& b) {
    std::size_t history = b.coding_history_size;
    // Keeps the copy below inside the record's array when the stated size is larger.
    if (history > sizeof b.coding_history) history = sizeof b.coding_history;
    byte_vector v(k_bext_fixed + history, 0);
    std::memcpy(v.data(), b.description, 256);
    std::memcpy(v.data() + 256, b.originator, 32);
    std::memcpy(v.data() + 288, b.origination_ref, 32);
    std::memcpy(v.data() + 320, b.origination_date, 10);
    std::memcpy(v.data() + 330, b.origination_time, 8);
    store_u32le(v.data() + k_bext_time_ref, b.time_ref_low);
    store_u32le(v.data() + k_bext_time_ref + 4, b.time_ref_high);
    store_u16le(v.data() + k_bext_version, static_cast<uint16_t>(b.bwf_version));
    std::memcpy(v.data() + k_bext_umid, b.umid, 64);
    const int16_t loudness[5] = {b.loudness_value, b.loudness_range, b.max_true_peak_level, b.max_momentary_loudness,
                                 b.max_short_term_loudness};
    // Negative values keep their two's complement bits: -2300 is stored as 0xF704.
    for (int i = 0; i < 5; ++i) store_u16le(v.data() + k_bext_loudness + 2 * i, static_cast<uint16_t>(loudness[i]));
    std::memcpy(v.data() + k_bext_reserved, b.reserved, 180);
    std::memcpy(v.data() + k_bext_fixed, b.coding_history, history);
    return v;
}

byte_vector info_list_body(const metadata& m) {
    byte_vector v{'I', 'N', 'F', 'O'};
    for (int id = 1; id <= 8; ++id) {
        const char* text = nullptr;
        std::size_t len = 0;
        // An item set to an empty text counts as not set, so an empty software item gets the
        // library's name too.
        if (m.has_string[id] && !m.strings[id].empty()) {
            text = m.strings[id].c_str();
            // A text item ends at its first NUL.
            len = std::strlen(text);
        } else if (id == NB_STR_SOFTWARE) {
            text = nb_version_string();
            len = std::strlen(text);
        }
        if (text == nullptr || len == 0) continue;
        // INFO items are NUL-terminated strings.
        byte_vector item(text, text + len);
        // The terminator counts in the item's size: "abcd" gives size 5, then a pad byte.
        item.push_back(0);
        append_chunk(v, info_id_for_string(id), item);
    }
    return v;
}

byte_vector cue_chunk_body(const std::vector<cue_entry>& cues) {
    byte_vector v;
    put32(v, static_cast<uint32_t>(cues.size()));
    for (const cue_entry& e : cues) {
        put32(v, e.id);
        put32(v, e.position);
        put_bytes(v, "data", 4);
        put32(v, 0);  // chunk start: the only 'data' chunk
        put32(v, 0);  // block start
        put32(v, static_cast<uint32_t>(e.frame));
    }
    return v;
}

byte_vector adtl_list_body(const std::vector<cue_entry>& cues) {
    byte_vector v{'a', 'd', 't', 'l'};
    auto text_chunk = [&v](const char* id, uint32_t cue, const std::string& text) {
        byte_vector b;
        put32(b, cue);
        put_bytes(b, text.c_str(), std::strlen(text.c_str()));
        b.push_back(0);
        append_chunk(v, id, b);
    };
    for (const cue_entry& e : cues) {
        if (!e.label.empty()) text_chunk("labl", e.id, e.label);
        if (!e.note.empty()) text_chunk("note", e.id, e.note);
        // The fixed part is 20 bytes; without a text it ends there, with no terminator.
        if (e.length > 0 || e.purpose[0] || !e.text.empty()) {
            byte_vector b;
            put32(b, e.id);
            put32(b, static_cast<uint32_t>(e.length));
            put_bytes(b, e.purpose, 4);
            for (int i = 0; i < 4; ++i) put16(b, 0);  // country, language, dialect, code page
            if (!e.text.empty()) {
                put_bytes(b, e.text.c_str(), std::strlen(e.text.c_str()));
                b.push_back(0);
            }
            append_chunk(v, "ltxt", b);
        }
    }
    // Only the list type was written, so no point had anything to say.
    if (v.size() == 4) v.clear();
    return v;
}

byte_vector ds64_chunk_body(uint64_t riff_size, uint64_t data_size, uint64_t frames) {
    // The three sizes fill 24 bytes; the last 4 stay zero as the table's entry count.
    byte_vector v(k_ds64_body, 0);
    store_u64le(v.data(), riff_size);
    store_u64le(v.data() + 8, data_size);
    store_u64le(v.data() + 16, frames);
    return v;
}

// The size field leaves out the pad byte: a 5-byte body stores 5 but adds 8 + 5 + 1 = 14 bytes.
// body must not be out itself, which grows during the copy.
void append_chunk(byte_vector& out, const char* id4, const byte_vector& body) {
    put_bytes(out, id4, 4);
    put32(out, static_cast<uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
}

}  // namespace nb
