#include "chunk_update.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "../io/chunk.hpp"
#include "../io/patch.hpp"
#include "../io/reader.hpp"
#include "../io/sink.hpp"
#include "riff_write.hpp"

namespace nb {

namespace {

using ull = unsigned long long;

// A rebuilt file gets this much padding after its new metadata chunks, so
// that later changes (a longer coding history, more text items) fit in
// place.
constexpr uint64_t k_reserve = 4096;
// Old metadata bytes left inside padding are zeroed when they lie within
// this distance of the new chunks' end; beyond that they are left as they
// are, since padding is never read.
constexpr uint64_t k_max_zeroing = 1 << 20;
constexpr std::size_t k_copy_block = 4 * 1024 * 1024;
// Bytes between in-place writes that are written again, unchanged, to make
// them one write.
constexpr uint64_t k_max_joined = 1 << 20;

uint64_t pad_of(const chunk_layout& l, uint64_t body) {
    const uint64_t over = (l.form.header_bytes + body) % l.form.align;
    return over == 0 ? 0 : l.form.align - over;
}

uint64_t span_of(const chunk_layout& l, const chunk_edit& e) {
    return l.form.header_bytes + e.body.size() + pad_of(l, e.body.size());
}

void put_header(byte_vector& out, const chunk_layout& l, const char id[4], uint64_t size) {
    if (l.form.put != nullptr) {
        l.form.put(out, id, size);
        return;
    }
    out.insert(out.end(), id, id + 4);
    uint8_t s[4];
    if (l.big_endian)
        store_u32be(s, static_cast<uint32_t>(size));
    else
        store_u32le(s, static_cast<uint32_t>(size));
    out.insert(out.end(), s, s + 4);
}

void put_chunk(byte_vector& out, const chunk_layout& l, const chunk_edit& e) {
    put_header(out, l, e.id, e.body.size());
    out.insert(out.end(), e.body.begin(), e.body.end());
    out.resize(out.size() + pad_of(l, e.body.size()), 0);
}

// Where the bytes of chunk i end for copying: the next chunk's start (which
// is one byte early when a writer left out a pad byte), or the end of the
// chunks.
uint64_t copy_end(const chunk_layout& l, std::size_t i) {
    const uint64_t next = i + 1 < l.chunks.size() ? l.chunks[i + 1].offset : l.chunks_end;
    return std::min(l.chunks[i].end, next);
}

}  // namespace

status check_writable(nb_file& f) {
    if (::access(f.path.c_str(), W_OK) == 0) return status::ok;
    // One sentence that gives the reason once; the log has the finding.
    const int e = errno;
    const std::string why = e == EROFS                 ? "it is on a read-only file system"
                            : e == EACCES || e == EPERM ? "permission to write it is denied"
                                                        : std::string(std::strerror(e));
    f.error = "The file cannot be changed: " + why + ".";
    f.log.error("no write access: %s", why.c_str());
    return e == EACCES || e == EPERM || e == EROFS ? status::permission_denied : status::io_error;
}

bool is_filler_chunk(const char id[4]) {
    return std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "junk", 4) == 0 || std::memcmp(id, "PAD ", 4) == 0 ||
           std::memcmp(id, "FLLR", 4) == 0;
}

void collect_chunks(source& src, chunk_layout& l, const chunk_size_fn& real_size) {
    auto scratch = std::make_unique<log_text>();  // the open has logged the walk already
    const bool w64 = l.form.walk == chunk_form::w64;
    chunk_walker w = w64 ? chunk_walker(src, *scratch, l.first, l.chunks_end, chunk_form::w64)
                         : chunk_walker(src, *scratch, l.first, l.chunks_end, l.big_endian);
    chunk_info c;
    l.chunks.clear();
    uint64_t end = l.first;
    while (w.next(c)) {
        uint64_t size = 0;
        if (real_size && real_size(c.id, c.declared, size)) w.resize(c, size);
        file_chunk fc;
        std::memcpy(fc.id, c.id, 4);
        fc.offset = c.header_offset;
        fc.size = c.declared;
        if (w64) {
            const bool list = std::memcmp(c.id, "list", 4) == 0 || std::memcmp(c.id, "LIST", 4) == 0;
            if (c.family == guid_family::riff && list)
                std::memcpy(fc.id, "list", 4);
            else if (!((c.family == guid_family::wave && !list) || c.family == guid_family::riff))
                std::memset(fc.id, 0, 4);
            if (c.declared > c.usable) {
                fc.end = l.file_size;
                fc.whole = false;
            } else {
                // Chunks start at multiples of 8; a few bytes at the end of
                // the file belong to the last chunk.
                const uint64_t next = c.data_offset + c.declared;
                fc.end = l.file_size - next > 7 ? (next + 7) & ~uint64_t{7} : l.file_size;
                fc.whole = true;
            }
        } else {
            // Checked by subtraction: a 64-bit size from 'ds64' can be near 2^64.
            const uint64_t room = l.file_size > c.data_offset ? l.file_size - c.data_offset : 0;
            const uint64_t pad = c.declared & 1;
            if (c.declared <= room && pad <= room - c.declared) {
                fc.end = c.data_offset + c.declared + pad;
                fc.whole = c.declared <= c.usable;
            } else {
                fc.end = l.file_size;
                fc.whole = false;
            }
        }
        if (!l.chunks.empty() && l.chunks.back().end != fc.offset) l.chunks.back().whole = false;
        l.chunks.push_back(fc);
        end = std::max(end, fc.end);
    }
    l.chunks_end = end;
}

bool plan_in_place(const chunk_layout& l, const std::vector<chunk_edit>& edits,
                   const std::function<bool(uint64_t, uint64_t, byte_vector&)>& read_raw,
                   std::vector<planned_write>& out) {
    out.clear();
    const std::size_t n = l.chunks.size();
    std::vector<const chunk_edit*> edit_of(n, nullptr);
    std::vector<const chunk_edit*> fresh;
    for (const chunk_edit& e : edits) {
        if (e.index < 0) {
            if (!e.remove) fresh.push_back(&e);
            continue;
        }
        if (static_cast<std::size_t>(e.index) >= n || !l.chunks[e.index].whole) return false;
        edit_of[e.index] = &e;
    }
    auto in_run = [&](std::size_t i) {
        const file_chunk& c = l.chunks[i];
        return edit_of[i] != nullptr || (c.whole && (c.movable || is_filler_chunk(c.id)));
    };

    struct run {
        std::size_t first = 0, last = 0;  // chunk indices, inclusive
        uint64_t start = 0, end = 0;
        uint64_t needed = 0;
        bool edited = false;
        std::vector<const chunk_edit*> added;
    };
    std::vector<run> runs;
    for (std::size_t i = 0; i < n;) {
        if (!in_run(i)) {
            ++i;
            continue;
        }
        run r;
        r.first = r.last = i;
        r.start = r.end = l.chunks[i].offset;
        for (; i < n && in_run(i); ++i) {
            const file_chunk& c = l.chunks[i];
            r.last = i;
            r.end = c.end;
            if (edit_of[i] != nullptr) {
                r.edited = true;
                if (!edit_of[i]->remove) r.needed += span_of(l, *edit_of[i]);
            } else if (c.movable) {
                r.needed += c.end - c.offset;
            }
        }
        runs.push_back(std::move(r));
    }
    // Room left over must be nothing or a whole padding chunk.
    const uint64_t header = l.form.header_bytes;
    auto fits = [header](uint64_t span, uint64_t needed) {
        return needed <= span && (span - needed == 0 || span - needed >= header);
    };
    for (const run& r : runs)
        if (r.edited && !fits(r.end - r.start, r.needed)) return false;
    const uint64_t sound_at = l.sound >= 0 ? l.chunks[l.sound].offset : UINT64_MAX;
    for (const chunk_edit* e : fresh) {
        run* home = nullptr;
        for (int pass = 0; pass < 2 && home == nullptr; ++pass)
            for (run& r : runs) {
                const bool before_sound = r.end <= sound_at;
                if ((pass == 0) != before_sound) continue;
                if (fits(r.end - r.start, r.needed + span_of(l, *e))) {
                    home = &r;
                    break;
                }
            }
        if (home == nullptr) return false;
        home->needed += span_of(l, *e);
        home->added.push_back(e);
    }

    for (const run& r : runs) {
        if (!r.edited && r.added.empty()) continue;
        planned_write w{r.start, {}};
        uint64_t old_meta_end = r.start;  // end of the last chunk in the run that was not padding
        for (std::size_t i = r.first; i <= r.last; ++i) {
            const file_chunk& c = l.chunks[i];
            if (edit_of[i] != nullptr) {
                old_meta_end = c.end;
                if (!edit_of[i]->remove) put_chunk(w.bytes, l, *edit_of[i]);
            } else if (c.movable) {
                old_meta_end = c.end;
                byte_vector raw;
                if (!read_raw(c.offset, c.end - c.offset, raw)) return false;
                w.bytes.insert(w.bytes.end(), raw.begin(), raw.end());
            }
        }
        for (const chunk_edit* e : r.added) put_chunk(w.bytes, l, *e);
        const uint64_t content_end = r.start + w.bytes.size();
        const uint64_t room = r.end - content_end;
        if (room >= header) put_header(w.bytes, l, l.filler_id, room - header);
        const uint64_t written_end = r.start + w.bytes.size();
        if (old_meta_end > written_end && old_meta_end - written_end <= k_max_zeroing)
            w.bytes.resize(w.bytes.size() + (old_meta_end - written_end), 0);
        out.push_back(std::move(w));
    }
    return true;
}

namespace {

class chunk_updater final : public file_writer {
public:
    chunk_updater(nb_file& f, chunk_layout layout, edit_builder build)
        : f_(f), layout_(std::move(layout)), build_(std::move(build)) {}

    // An update changes metadata only; samples are never written.
    int64_t write_int(const int32_t*, int64_t) override { return refuse_samples(); }
    int64_t write_double(const double*, int64_t) override { return refuse_samples(); }
    status finish() override;

private:
    int64_t refuse_samples() {
        f_.error = "Samples cannot be written to a file opened to change its metadata.";
        return 0;
    }
    bool read_raw(uint64_t offset, uint64_t n, byte_vector& out);
    // Makes the writes of plan one write; false when they lie too far apart.
    bool join_writes(std::vector<planned_write>& plan);
    status rebuild(const std::vector<chunk_edit>& edits);
    status write_failed(const std::string& why) { return fail(f_, status::write_failed, "%s", why.c_str()); }

    nb_file& f_;
    chunk_layout layout_;
    edit_builder build_;
};

bool chunk_updater::read_raw(uint64_t offset, uint64_t n, byte_vector& out) {
    out.resize(static_cast<std::size_t>(n));
    return f_.src->read_exact(offset, out.data(), out.size());
}

status chunk_updater::finish() {
    if (!f_.metadata_changed) return status::ok;
    std::vector<chunk_edit> edits;
    if (status st = build_(f_, layout_, edits); st != status::ok) return st;
    if (edits.empty()) {
        f_.log.line("The metadata is unchanged; the file is left as it is");
        return status::ok;
    }
    std::vector<planned_write> plan;
    bool in_place = plan_in_place(
        layout_, edits, [this](uint64_t o, uint64_t n, byte_vector& out) { return read_raw(o, n, out); }, plan);
    // The change is one write, so that it is in the file whole or not at
    // all: writes into regions apart are joined with the bytes between
    // them, unless those are too many (the samples), when the file is
    // rebuilt instead.
    if (in_place && plan.size() > 1) in_place = join_writes(plan);
    if (f_.src->failed()) return fail(f_, f_.src->failure());
    if (!in_place) return rebuild(edits);

    std::vector<patch_block> blocks;
    for (auto& w : plan) {
        f_.log.line("Rewriting %zu bytes at offset %llu in place", w.bytes.size(), static_cast<ull>(w.offset));
        blocks.push_back({w.offset, std::move(w.bytes)});
    }
    std::string why;
    if (!patch_file(f_.path, *f_.src, blocks, why)) return write_failed(why);
    return status::ok;
}

bool chunk_updater::join_writes(std::vector<planned_write>& plan) {
    std::sort(plan.begin(), plan.end(), [](const planned_write& a, const planned_write& b) { return a.offset < b.offset; });
    const uint64_t from = plan.front().offset;
    const uint64_t to = plan.back().offset + plan.back().bytes.size();
    if (to - from > k_max_joined) return false;
    planned_write one{from, {}};
    if (!read_raw(from, to - from, one.bytes)) return false;
    for (const planned_write& w : plan) std::copy(w.bytes.begin(), w.bytes.end(), one.bytes.begin() + (w.offset - from));
    plan.assign(1, std::move(one));
    return true;
}

// The size of the file rebuild() writes, worked out the way it writes it.
uint64_t rebuilt_size(const chunk_layout& l, const std::vector<chunk_edit>& edits) {
    uint64_t added = 0;
    for (const chunk_edit& e : edits)
        if (!e.remove) added += span_of(l, e);
    if (added != 0) added += k_reserve;
    std::vector<bool> edited(l.chunks.size(), false);
    for (const chunk_edit& e : edits)
        if (e.index >= 0 && static_cast<std::size_t>(e.index) < l.chunks.size()) edited[e.index] = true;
    uint64_t size = l.first + added + (l.file_size - std::min(l.chunks_end, l.file_size));
    for (std::size_t i = 0; i < l.chunks.size(); ++i) {
        if (edited[i]) continue;
        const file_chunk& fc = l.chunks[i];
        const uint64_t end = copy_end(l, i);
        size += end - fc.offset;
        const uint64_t odd = (end - fc.offset) % l.form.align;
        if (odd != 0 && end - fc.offset >= l.form.header_bytes + fc.size) size += l.form.align - odd;
    }
    return size;
}

// The container size a rebuilt file of new_size bytes states.
uint64_t rebuilt_container_end(const chunk_layout& l, uint64_t new_size) {
    return l.container_end < l.file_size ? l.container_end + new_size - l.file_size : new_size;
}

status chunk_updater::rebuild(const std::vector<chunk_edit>& edits) {
    const chunk_layout& l = layout_;
    status st = status::ok;
    std::string why;
    // A file whose sizes cannot state its new length is refused before any
    // byte is copied.
    if (l.size_field != k_no_size_field) {
        const uint64_t predicted = rebuilt_size(l, edits);
        if (rebuilt_container_end(l, predicted) - (l.size_field + 4) > riff_size_limit)
            return fail(f_, status::too_large,
                        "with the new metadata the file would need %llu bytes, more than its 32-bit sizes can state",
                        static_cast<ull>(predicted));
    }
    std::unique_ptr<sink> out = sink::create(f_.path.c_str(), st, why);
    if (!out)
        return fail(f_, status::write_failed,
                    "the new metadata does not fit where the old was, so the file must be written anew, and %s",
                    why.c_str());
    f_.log.line("The new metadata does not fit where the old was; rewriting the file");
    // The rewritten file is the same file to its users: its extended
    // attributes go with it, as its mode and owner do.
    const std::size_t attributes_missed = out->keep_attributes();

    std::vector<const chunk_edit*> edit_of(l.chunks.size(), nullptr);
    for (const chunk_edit& e : edits)
        if (e.index >= 0 && static_cast<std::size_t>(e.index) < l.chunks.size()) edit_of[e.index] = &e;

    auto copy = [&](uint64_t from, uint64_t to) {
        while (from < to) {
            std::size_t got = 0;
            const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(k_copy_block, to - from));
            const uint8_t* p = f_.src->view(from, want, got);
            if (p == nullptr || got == 0) return false;
            if (!out->write(p, got)) return false;
            from += got;
        }
        return true;
    };
    // The new and changed chunks go before the samples, where readers look
    // first, with room after them for later changes. A changed chunk stays
    // where it was when that would take it past another chunk of its id:
    // readers take the later of two lists for an item both hold (and the
    // first of two 'bext' chunks), so the move would change what the file
    // says.
    const int sound = l.sound >= 0 ? l.sound : static_cast<int>(l.chunks.size());
    auto moves = [&](std::size_t i) {
        const int lo = std::min(static_cast<int>(i), sound), hi = std::max(static_cast<int>(i), sound);
        for (int k = lo + 1; k < hi; ++k)
            if (std::memcmp(l.chunks[static_cast<std::size_t>(k)].id, l.chunks[i].id, 4) == 0) return false;
        return true;
    };
    std::vector<bool> in_area(edits.size(), false);
    bool any_in_area = false;
    for (std::size_t k = 0; k < edits.size(); ++k) {
        const chunk_edit& e = edits[k];
        if (e.remove) continue;
        in_area[k] = e.index < 0 || static_cast<std::size_t>(e.index) >= l.chunks.size() ||
                     moves(static_cast<std::size_t>(e.index));
        any_in_area = any_in_area || in_area[k];
    }
    bool reserved = false;
    auto put_reserve = [&]() {
        if (reserved) return true;
        reserved = true;
        const uint64_t header = l.form.header_bytes;
        byte_vector b;
        put_header(b, l, l.filler_id, k_reserve - header);
        b.resize(b.size() + (k_reserve - header), 0);
        return out->write(b.data(), b.size());
    };
    auto put_new = [&]() {
        if (!any_in_area) return true;
        byte_vector b;
        for (std::size_t k = 0; k < edits.size(); ++k)
            if (in_area[k]) put_chunk(b, l, edits[k]);
        return out->write(b.data(), b.size()) && put_reserve();
    };
    // A changed chunk that keeps its place; the room follows the first of
    // them when no chunk goes before the samples.
    auto put_in_place = [&](const chunk_edit& e) {
        byte_vector b;
        put_chunk(b, l, e);
        return out->write(b.data(), b.size()) && (any_in_area || put_reserve());
    };
    std::vector<const chunk_edit*> stays(l.chunks.size(), nullptr);
    for (std::size_t k = 0; k < edits.size(); ++k)
        if (!edits[k].remove && !in_area[k] && edits[k].index >= 0) stays[static_cast<std::size_t>(edits[k].index)] = &edits[k];

    bool ok = copy(0, l.first);
    bool placed = false;
    for (std::size_t i = 0; ok && i < l.chunks.size(); ++i) {
        if (static_cast<int>(i) == l.sound && !placed) {
            ok = put_new();
            placed = true;
        }
        if (ok && stays[i] != nullptr) {
            ok = put_in_place(*stays[i]);
        } else if (ok && edit_of[i] == nullptr) {
            const uint64_t end = copy_end(l, i);
            ok = copy(l.chunks[i].offset, end);
            // A chunk whose writer left out its pad byte gets one here, so
            // that every chunk after it starts where readers look for it. A
            // chunk cut short by the end of the file gets none: the byte
            // would become part of its body.
            const file_chunk& fc = l.chunks[i];
            const uint64_t odd = (end - fc.offset) % l.form.align;
            const uint64_t span = end - fc.offset;
            const bool complete = span >= l.form.header_bytes && span - l.form.header_bytes >= fc.size;
            if (ok && odd != 0 && complete) {
                const uint8_t zeros[8] = {};
                ok = out->write(zeros, static_cast<std::size_t>(l.form.align - odd));
            }
        }
    }
    if (ok && !placed) ok = put_new();
    if (ok) ok = copy(l.chunks_end, l.file_size);
    if (!ok && !out->failed()) {
        out->abandon();
        if (f_.src->failure() == status::file_shrank) return fail(f_, status::file_shrank);
        return fail(f_, status::io_error, "the file could not be read while it was being copied");
    }
    if (!ok) {
        const std::string e = out->error();
        out->abandon();
        return write_failed(e);
    }

    // The container's sizes: everything after their fields, unless the
    // old ones covered less than the file (data appended after the
    // container stays outside it).
    const uint64_t new_size = out->size();
    const uint64_t new_end = rebuilt_container_end(l, new_size);
    ok = true;
    if (l.size_field != k_no_size_field) {
        const uint64_t container = new_end - (l.size_field + 4);
        if (container > riff_size_limit) {
            out->abandon();
            return fail(f_, status::too_large,
                        "with the new metadata the file would need %llu bytes, more than its 32-bit sizes can state",
                        static_cast<ull>(new_size));
        }
        uint8_t field[4];
        if (l.big_endian)
            store_u32be(field, static_cast<uint32_t>(container));
        else
            store_u32le(field, static_cast<uint32_t>(container));
        ok = out->write_at(l.size_field, field, 4);
    }
    if (ok && l.size64_field != 0) {
        uint8_t field[8];
        store_u64le(field, new_end - l.size64_from);
        ok = out->write_at(l.size64_field, field, 8);
    }
    if (ok && !same_file(out->target(), f_.src->fd())) {
        out->abandon();
        return write_failed("the file " + f_.path + " was replaced since it was opened; the copy with the new metadata is discarded");
    }
    // A copy of the file as it was read would undo what another program
    // wrote into it since (a recorder still adding samples).
    if (ok && f_.src->changed_since_open()) {
        out->abandon();
        return write_failed("the file " + f_.path +
                            " was changed by another program since it was opened; the copy with the new metadata is discarded");
    }
    if (!ok || !out->commit()) {
        const std::string e = out->error();
        out->abandon();
        return write_failed(e);
    }
    f_.log.line("Rewrote the file with its new metadata: %llu bytes", static_cast<ull>(new_size));
    if (out->replaced_links() > 1)
        f_.log.warning("the file had %lu names (hard links); only %s now names the changed file, the others keep the "
                       "old contents",
                       out->replaced_links(), f_.path.c_str());
    if (!out->owner_kept())
        f_.log.warning("the rewritten file %s now belongs to the user who changed it, not to the old file's owner",
                       f_.path.c_str());
    if (attributes_missed != 0)
        f_.log.warning("the rewritten file %s could not keep %zu of the old file's extended attributes", f_.path.c_str(),
                       attributes_missed);
    return status::ok;
}

}  // namespace

std::unique_ptr<file_writer> make_chunk_updater(nb_file& f, chunk_layout layout, edit_builder build) {
    return std::make_unique<chunk_updater>(f, std::move(layout), std::move(build));
}

}  // namespace nb
