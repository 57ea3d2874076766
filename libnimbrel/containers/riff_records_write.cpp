#include "riff_records_write.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "../io/digest.hpp"
#include "../io/reader.hpp"
#include "riff_common.hpp"
#include "riff_update.hpp"

namespace nb {

namespace {

constexpr std::size_t k_bext_fixed = 602;

void put32(byte_vector& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

enum class record_kind { none, bext, cart, smpl, inst };

record_kind kind_of(const char id[4]) {
    if (std::memcmp(id, "bext", 4) == 0) return record_kind::bext;
    if (std::memcmp(id, "cart", 4) == 0) return record_kind::cart;
    if (std::memcmp(id, "smpl", 4) == 0) return record_kind::smpl;
    if (std::memcmp(id, "inst", 4) == 0) return record_kind::inst;
    return record_kind::none;
}

template <class Record>
bool same_record(bool has_a, const Record& a, bool has_b, const Record& b) {
    return has_a == has_b && (!has_a || std::memcmp(&a, &b, sizeof a) == 0);
}

// The record behind kind is as it was taken from another file.
bool unchanged(const metadata& m, record_kind kind) {
    if (!m.copied) return false;
    const metadata& c = *m.copied;
    switch (kind) {
    case record_kind::bext: return same_record(m.has_broadcast, m.broadcast.get(), c.has_broadcast, c.broadcast.get());
    case record_kind::cart: return same_record(m.has_cart, m.cart.get(), c.has_cart, c.cart.get());
    case record_kind::smpl:
    case record_kind::inst: return same_record(m.has_instrument, m.instrument, c.has_instrument, c.instrument);
    default: return true;
    }
}

bool present(const metadata& m, record_kind kind) {
    switch (kind) {
    case record_kind::bext: return m.has_broadcast;
    case record_kind::cart: return m.has_cart;
    case record_kind::smpl:
    case record_kind::inst: return m.has_instrument;
    default: return false;
    }
}

// The body of a record's chunk as it stands now; raw is the chunk of the
// file the record was taken from, if any. None when the record is not set.
std::optional<byte_vector> record_body(const nb_file& f, record_kind kind, const byte_vector* raw) {
    const metadata& m = f.meta;
    if (!present(m, kind)) return std::nullopt;
    if (raw != nullptr && unchanged(m, kind)) return *raw;
    switch (kind) {
    case record_kind::bext: {
        byte_vector body = bext_chunk_body(m.broadcast.get());
        // A coding history longer than the record holds is kept whole when
        // the history itself was not changed.
        const metadata* c = m.copied.get();
        if (raw != nullptr && c != nullptr && c->broadcast_truncated && raw->size() > k_bext_fixed &&
            m.broadcast.get().coding_history_size == c->broadcast.get().coding_history_size &&
            std::memcmp(m.broadcast.get().coding_history, c->broadcast.get().coding_history, c->broadcast.get().coding_history_size) == 0) {
            body.resize(k_bext_fixed);
            body.insert(body.end(), raw->begin() + k_bext_fixed, raw->end());
        }
        return body;
    }
    case record_kind::cart: return cart_chunk_body(m.cart.get());
    case record_kind::smpl: return smpl_chunk_body(m.instrument, f.info.samplerate);
    case record_kind::inst: return inst_chunk_body(m.instrument);
    default: return std::nullopt;
    }
}

// Records that have no chunk from the other file are built: all of them
// for a file written from scratch or taken from another container, and,
// for records taken from a RIFF-family file, only the changed ones (a file
// with 'smpl' alone does not gain an 'inst').
bool needs_built_chunk(const metadata& m, record_kind kind) {
    if (!present(m, kind)) return false;
    return !(m.copied && m.copied->riff_family && unchanged(m, kind));
}

bool is_info(const carried_chunk& c) {
    return std::memcmp(c.id, "LIST", 4) == 0 && c.body.size() >= 4 && std::memcmp(c.body.data(), "INFO", 4) == 0;
}

bool is_adtl(const carried_chunk& c) {
    return std::memcmp(c.id, "LIST", 4) == 0 && c.body.size() >= 4 && std::memcmp(c.body.data(), "adtl", 4) == 0;
}

// The cue points are built from the record when they were set, or when
// they came from a file that keeps them in other chunks than RIFF's.
bool cues_built(const metadata& m) {
    return m.cues_changed || (!m.cues.empty() && !(m.copied && m.copied->riff_family));
}

// A carried chunk that a record built anew replaces: the cue points with
// their labels, and a checksum computed again.
bool replaced(const metadata& m, const carried_chunk& c) {
    if (cues_built(m) && (std::memcmp(c.id, "cue ", 4) == 0 || is_adtl(c))) return true;
    return m.checksum.embed && std::memcmp(c.id, "MD5 ", 4) == 0;
}

// A carried chunk that such a record could replace.
bool replaceable(const carried_chunk& c) {
    return std::memcmp(c.id, "cue ", 4) == 0 || is_adtl(c) || std::memcmp(c.id, "MD5 ", 4) == 0;
}

}  // namespace

byte_vector cart_chunk_body(const nb_cart& c) {
    // The texts before the level reference lie out as in the record.
    byte_vector v(reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + offsetof(nb_cart, level_ref));
    put32(v, static_cast<uint32_t>(c.level_ref));
    for (const nb_post_timer& t : c.post_timers) {
        v.insert(v.end(), t.usage, t.usage + 4);
        put32(v, static_cast<uint32_t>(t.value));
    }
    v.insert(v.end(), c.reserved, c.reserved + sizeof c.reserved);
    v.insert(v.end(), c.url, c.url + sizeof c.url);
    const std::size_t tag = std::min<std::size_t>(c.tag_text_size, sizeof c.tag_text);
    v.insert(v.end(), c.tag_text, c.tag_text + tag);
    return v;
}

byte_vector smpl_chunk_body(const nb_instrument& in, int32_t samplerate) {
    int note = in.base_note >= 0 ? in.base_note : 60;
    int cents = in.byte_after_base_note;
    if (cents < 0 && note > 0) {
        // The pitch fraction tunes up only: a note tuned down is the note
        // below, tuned up.
        --note;
        cents += 100;
    }
    cents = std::clamp(cents, 0, 99);
    byte_vector v;
    put32(v, 0);  // manufacturer
    put32(v, 0);  // product
    put32(v, samplerate > 0 ? static_cast<uint32_t>(std::lround(1e9 / samplerate)) : 0);
    put32(v, static_cast<uint32_t>(note));
    put32(v, static_cast<uint32_t>((static_cast<uint64_t>(cents) << 32) / 100));
    put32(v, 0);  // SMPTE format
    put32(v, 0);  // SMPTE offset
    std::vector<const nb_loop*> loops;
    for (int i = 0; i < in.loop_count && i < 16; ++i)
        if (in.loops[i].mode != NB_LOOP_NONE) loops.push_back(&in.loops[i]);
    put32(v, static_cast<uint32_t>(loops.size()));
    put32(v, 0);  // sampler data
    uint32_t cue = 0;
    for (const nb_loop* l : loops) {
        const uint32_t type = l->mode == NB_LOOP_ALTERNATING ? 1 : l->mode == NB_LOOP_BACKWARD ? 2 : 0;
        put32(v, cue++);
        put32(v, type);
        put32(v, static_cast<uint32_t>(l->start));
        put32(v, static_cast<uint32_t>(l->end));
        put32(v, 0);  // fraction
        put32(v, static_cast<uint32_t>(l->count));
    }
    return v;
}

byte_vector inst_chunk_body(const nb_instrument& in) {
    const auto fine = static_cast<int8_t>(std::clamp<int>(in.byte_after_base_note, -50, 50));
    const auto gain = static_cast<int8_t>(std::clamp<int32_t>(in.gain, -128, 127));
    return {static_cast<uint8_t>(in.base_note), static_cast<uint8_t>(fine), static_cast<uint8_t>(gain),
            static_cast<uint8_t>(in.key_lo),    static_cast<uint8_t>(in.key_hi), static_cast<uint8_t>(in.velocity_lo),
            static_cast<uint8_t>(in.velocity_hi)};
}

void riff_speaker_layout(const metadata& m, wave_write_format& w) {
    // Block codecs keep the plain form, whose extra bytes they need.
    if (!w.extra.empty()) return;
    if (m.copied && m.copied->riff_family) {
        if (m.copied->wave_extensible) {
            w.extensible = true;
            w.channel_mask = m.copied->wave_channel_mask;
        }
        return;
    }
    if (m.channel_map.size() != w.channels) return;
    const uint32_t mask = riff_channel_mask(m.channel_map);
    const uint32_t usual = w.channels == 1 ? 0x4 : w.channels == 2 ? 0x3 : 0;
    if (mask != usual) {
        w.extensible = true;
        w.channel_mask = mask;
    }
}

bool riff_records_writer::checksum_data(const nb_file& f, sink& out, uint64_t offset, uint64_t bytes) {
    if (!f.meta.checksum.embed) return true;
    md5_accumulator md5;
    byte_vector block;
    for (uint64_t at = 0; at < bytes;) {
        block.resize(static_cast<std::size_t>(std::min<uint64_t>(bytes - at, 1 << 20)));
        if (!out.read_at(offset + at, block.data(), block.size())) return false;
        md5.add(block.data(), block.size());
        at += block.size();
    }
    uint8_t d[16];
    md5.result(d);
    set_data_md5(d);
    return true;
}

void riff_records_writer::before_data(const nb_file& f, byte_vector& head) {
    const metadata& m = f.meta;
    carried_done_.assign(m.carried.size(), false);
    early_carried_.clear();
    auto place = [&](const char* id, byte_vector body) {
        placed p;
        p.offset = head.size();
        std::memcpy(p.id, id, 4);
        append_chunk(head, id, body);
        p.body = std::move(body);
        early_.push_back(std::move(p));
    };
    for (std::size_t i = 0; i < m.carried.size(); ++i) {
        const carried_chunk& c = m.carried[i];
        if (c.after_data || is_info(c)) continue;
        carried_done_[i] = true;
        if (replaced(m, c)) continue;
        const record_kind kind = kind_of(c.id);
        if (kind == record_kind::none) {
            if (replaceable(c)) early_carried_.push_back({i, head.size()});
            append_chunk(head, std::string(c.id, 4).c_str(), c.body);
            continue;
        }
        if (auto body = record_body(f, kind, &c.body)) place(std::string(c.id, 4).c_str(), std::move(*body));
        record_done_[static_cast<int>(kind)] = true;
    }
    built_records(f, place);
}

void riff_records_writer::built_records(const nb_file& f, const std::function<void(const char*, byte_vector)>& put) {
    const struct {
        record_kind kind;
        const char* id;
    } built[] = {{record_kind::bext, "bext"}, {record_kind::cart, "cart"}, {record_kind::smpl, "smpl"}, {record_kind::inst, "inst"}};
    for (const auto& b : built) {
        bool& done = record_done_[static_cast<int>(b.kind)];
        if (done || !needs_built_chunk(f.meta, b.kind)) continue;
        done = true;
        if (auto body = record_body(f, b.kind, nullptr)) put(b.id, std::move(*body));
    }
}

bool riff_records_writer::after_data(const nb_file& f, sink& out, byte_vector& tail) {
    const metadata& m = f.meta;
    carried_done_.resize(m.carried.size(), false);
    // Chunks before the samples whose record changed since.
    for (const placed& p : early_) {
        const record_kind kind = kind_of(p.id);
        const carried_chunk* raw = nullptr;
        for (const carried_chunk& c : m.carried)
            if (std::memcmp(c.id, p.id, 4) == 0 && !c.after_data) raw = &c;
        const auto now = record_body(f, kind, raw ? &raw->body : nullptr);
        if (now && *now == p.body) continue;
        if (now && now->size() == p.body.size()) {
            if (!out.write_at(p.offset + 8, now->data(), now->size())) return false;
            continue;
        }
        if (!out.write_at(p.offset, "JUNK", 4)) return false;
        if (now) append_chunk(tail, std::string(p.id, 4).c_str(), *now);
    }
    // Chunks taken whole before the samples that a record set since
    // replaces: their new bodies follow the samples.
    for (const auto& [index, offset] : early_carried_)
        if (index < m.carried.size() && replaced(m, m.carried[index]) && !out.write_at(offset, "JUNK", 4)) return false;
    for (std::size_t i = 0; i < m.carried.size(); ++i) {
        const carried_chunk& c = m.carried[i];
        if (carried_done_[i] || is_info(c)) continue;
        carried_done_[i] = true;
        if (replaced(m, c)) continue;
        const record_kind kind = kind_of(c.id);
        const std::string id(c.id, 4);
        if (kind == record_kind::none) {
            append_chunk(tail, id.c_str(), c.body);
            continue;
        }
        if (auto body = record_body(f, kind, &c.body)) append_chunk(tail, id.c_str(), *body);
        record_done_[static_cast<int>(kind)] = true;
    }
    built_records(f, [&tail](const char* id, byte_vector body) { append_chunk(tail, id, body); });
    if (cues_built(m) && !m.cues.empty()) {
        append_chunk(tail, "cue ", cue_chunk_body(m.cues));
        if (byte_vector adtl = adtl_list_body(m.cues); !adtl.empty()) append_chunk(tail, "LIST", adtl);
    }
    if (m.checksum.embed && has_data_md5_) append_chunk(tail, "MD5 ", byte_vector(data_md5_, data_md5_ + 16));

    // The text items: a file written from scratch names this library as
    // its software; a copy keeps the other file's lists in their order, the
    // first with the changed items replaced, the later ones without them.
    if (!m.copied) {
        if (byte_vector info = info_list_body(m); info.size() > 4) append_chunk(tail, "LIST", info);
        return true;
    }
    bool first = true;
    const text_snapshot was(*m.copied);
    for (const carried_chunk& c : m.carried) {
        if (!is_info(c)) continue;
        if (byte_vector info = info_body_update(c.body, m, was, first); info.size() > 4) append_chunk(tail, "LIST", info);
        first = false;
    }
    if (first)
        if (byte_vector info = info_body_update({}, m, text_snapshot(metadata{}), true); info.size() > 4)
            append_chunk(tail, "LIST", info);
    return true;
}

}  // namespace nb
