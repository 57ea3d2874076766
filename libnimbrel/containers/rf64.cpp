// RF64 and BW64 files: RIFF/WAVE whose 32-bit sizes may be 0xFFFFFFFF, in
// which case the true 64-bit sizes are in the 'ds64' chunk that comes
// first (RIFF size, data size, frame count, then a table for other chunks).
#include <cstring>
#include <vector>

#include "../io/reader.hpp"
#include "chunk_update.hpp"
#include "riff_common.hpp"
#include "riff_update.hpp"
#include "riff_write.hpp"

namespace nb {

namespace {

constexpr uint32_t k_sentinel = 0xFFFFFFFFu;
constexpr uint64_t k_ds64_fixed = 28;
constexpr uint32_t k_table_cap = 1024;

struct ds64_entry {
    char id[4];
    uint64_t size;
};

struct ds64 {
    bool have = false;
    uint64_t riff_size = 0;
    uint64_t data_size = 0;
    uint64_t frames = 0;
    std::vector<ds64_entry> table;
};

// Kept with the open file for an update, which needs the sizes again.
struct rf64_state final : container_state {
    ds64 sizes;
};

int rf64_probe(const uint8_t* head, std::size_t len) {
    if (len < 12 || std::memcmp(head + 8, "WAVE", 4) != 0) return 0;
    return std::memcmp(head, "RF64", 4) == 0 || std::memcmp(head, "BW64", 4) == 0 ? 100 : 0;
}

void rf64_parse_ds64(nb_file& f, const chunk_info& c, ds64& d) {
    uint8_t b[k_ds64_fixed];
    if (!f.src->read_exact(c.data_offset, b, sizeof b)) {
        f.log.warning("the 'ds64' chunk could not be read");
        return;
    }
    reader r(b, sizeof b);
    d.have = true;
    d.riff_size = r.u64();
    d.data_size = r.u64();
    d.frames = r.u64();
    uint32_t entries = r.u32();
    f.log.field("RIFF size", "%llu", static_cast<unsigned long long>(d.riff_size));
    f.log.field("Data size", "%llu", static_cast<unsigned long long>(d.data_size));
    f.log.field("Frames", "%llu", static_cast<unsigned long long>(d.frames));
    f.log.field("Table entries", "%u", entries);
    // Each table entry: a chunk id and its 64-bit size.
    const uint64_t room = (c.usable - k_ds64_fixed) / 12;
    if (entries > room) {
        f.log.warning("the 'ds64' table claims %u entries, the chunk holds %llu", entries,
                      static_cast<unsigned long long>(room));
        entries = static_cast<uint32_t>(room);
    }
    if (entries > k_table_cap) {
        f.log.warning("only the first %u 'ds64' table entries are used", k_table_cap);
        entries = k_table_cap;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t e[12];
        if (!f.src->read_exact(c.data_offset + k_ds64_fixed + 12 * uint64_t{i}, e, 12)) break;
        ds64_entry x;
        std::memcpy(x.id, e, 4);
        x.size = load_u64le(e + 4);
        char id[17];
        printable_id(x.id, id);
        f.log.line("    table: '%s' %llu bytes", id, static_cast<unsigned long long>(x.size));
        d.table.push_back(x);
    }
}

status rf64_open_read(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::truncated, "the file is too short for an RF64 header");
    const bool bw64 = h[0] == 'B';
    const uint32_t riff32 = load_u32le(h + 4);
    const uint64_t file_size = f.src->size();
    f.log.line("%s/WAVE, RIFF size %s", bw64 ? "BW64" : "RF64", riff32 == k_sentinel ? "in 'ds64'" : "32-bit");
    if (riff32 != k_sentinel) f.log.field("RIFF size", "%u", riff32);

    chunk_walker w(*f.src, f.log, 12, file_size, false);
    chunk_info c;
    ds64 d;
    riff_scan scan;
    scan.fact_in_ds64 = true;
    bool first = true;
    while (w.next(c)) {
        const bool is_first = first;
        first = false;
        if (id_is(c, "ds64")) {
            f.log.chunk(c.id, c.header_offset, c.declared);
            if (!is_first || d.have) {
                f.log.warning("a 'ds64' chunk that is not the first chunk; it is ignored");
            } else if (c.usable < k_ds64_fixed) {
                f.log.warning("the 'ds64' chunk holds %llu bytes, fewer than its 28; it is ignored",
                              static_cast<unsigned long long>(c.usable));
            } else {
                rf64_parse_ds64(f, c, d);
                // The RIFF size counts from offset 8; compared by subtraction,
                // as a 64-bit size near 2^64 would wrap when added to.
                if (d.riff_size > UINT64_MAX - 8)
                    f.log.warning("the 'ds64' RIFF size %llu is larger than any file; the file has %llu bytes",
                                  static_cast<unsigned long long>(d.riff_size), static_cast<unsigned long long>(file_size));
                else if (d.riff_size > file_size || file_size - d.riff_size != 8)
                    f.log.warning("the 'ds64' RIFF size says the file has %llu bytes, but it has %llu",
                                  static_cast<unsigned long long>(d.riff_size + 8), static_cast<unsigned long long>(file_size));
            }
            continue;
        }
        if (c.declared == k_sentinel) {
            // The size is in ds64: the data size for 'data', the table for the rest.
            bool found = false;
            if (d.have && id_is(c, "data")) {
                w.resize(c, d.data_size);
                found = true;
            } else if (d.have) {
                for (const auto& e : d.table)
                    if (std::memcmp(e.id, c.id, 4) == 0) {
                        w.resize(c, e.size);
                        found = true;
                        break;
                    }
            }
            if (!found)
                f.log.warning("'%.4s' chunk at offset %llu has the size 0xFFFFFFFF, but 'ds64' gives none for it; it runs to the end of the file",
                              c.id, static_cast<unsigned long long>(c.header_offset));
        }
        f.log.chunk(c.id, c.header_offset, c.declared);
        if (status st = riff_scan_chunk(f, c, false, scan); st != status::ok) return st;
    }
    if (!d.have) {
        if (riff32 == k_sentinel)
            return fail(f, status::malformed, "the file has no usable 'ds64' chunk, so its sizes are unknown");
        f.log.warning("the file has no 'ds64' chunk; its 32-bit sizes are used");
    } else if (!scan.data.has_fact) {
        scan.data.has_fact = true;
        scan.data.fact_frames = d.frames;
    }
    if (status st = riff_finish_scan(f, scan, false, NB_FORMAT_RF64); st != status::ok) return st;
    if (d.have && scan.fmt.coding() == k_tag_pcm && d.frames != static_cast<uint64_t>(f.info.frames))
        f.log.warning("'ds64' gives %llu frames, the data holds %lld", static_cast<unsigned long long>(d.frames),
                      static_cast<long long>(f.info.frames));
    auto state = std::make_unique<rf64_state>();
    state->sizes = std::move(d);
    f.state = std::move(state);
    return status::ok;
}

// ---- changing the metadata of an existing file

// The 'bext' and LIST/INFO chunks are rewritten at the close, as for RIFF/WAVE; every
// other chunk keeps its bytes, and the sizes in 'ds64' stay right: the
// data and the chunks the table names are copied unchanged, and a rebuilt
// file gets its new RIFF size in 'ds64' (and in the header, unless that
// holds 0xFFFFFFFF).

// The RIFF size of 'ds64' is the first field of its body, right after its
// chunk header at offset 12.
constexpr uint64_t k_ds64_riff_size_at = 20;

status rf64_open_rdwr(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::io_error);
    if (status st = check_writable(f); st != status::ok) return st;
    const auto* state = dynamic_cast<const rf64_state*>(f.state.get());
    if (state == nullptr) return fail(f, status::io_error);
    const ds64& d = state->sizes;

    chunk_layout l;
    l.big_endian = false;
    l.first = 12;
    l.file_size = f.src->size();
    l.chunks_end = l.file_size;
    const uint32_t riff32 = load_u32le(h + 4);
    if (riff32 == k_sentinel) {
        l.size_field = k_no_size_field;
        l.container_end = d.riff_size > l.file_size ? l.file_size : d.riff_size + 8;
    } else {
        l.size_field = 4;
        l.container_end = uint64_t{riff32} + 8;
    }
    if (d.have) {
        l.size64_field = k_ds64_riff_size_at;
        l.size64_from = 8;
    }
    collect_chunks(*f.src, l, [&d](const char id[4], uint64_t declared, uint64_t& size) {
        if (declared != k_sentinel || !d.have) return false;
        if (std::memcmp(id, "data", 4) == 0) {
            size = d.data_size;
            return true;
        }
        for (const auto& e : d.table)
            if (std::memcmp(e.id, id, 4) == 0) {
                size = e.size;
                return true;
            }
        return false;
    });
    for (std::size_t i = 0; i < l.chunks.size(); ++i)
        if (std::memcmp(l.chunks[i].id, "data", 4) == 0 && l.sound < 0) l.sound = static_cast<int>(i);
    return riff_record_updater(f, std::move(l), "LIST");
}

}  // namespace

extern const container_ops rf64_ops = {
    .container = NB_FORMAT_RF64,
    .name = "RF64",
    .probe = rf64_probe,
    .open_read = rf64_open_read,
    .open_write = [](nb_file& f) { return wave_open_write(f, true); },
    .open_rdwr = rf64_open_rdwr,
};

}  // namespace nb
