// Sony Wave64 files: RIFF/WAVE with 16-byte GUIDs for ids and 64-bit chunk
// sizes that count the 24-byte chunk header; chunks start at multiples of 8.
// The chunk bodies are those of RIFF/WAVE.
#include <algorithm>
#include <cstring>

#include "simple_writers.hpp"
#include "../io/chunk.hpp"
#include "../io/reader.hpp"
#include "chunk_update.hpp"
#include "riff_common.hpp"
#include "riff_update.hpp"

namespace nb {

namespace {

// GUIDs are a four-character code followed by one of two fixed tails: the
// RIFF one ('riff', 'list') and the WAVE one (all other chunks).
constexpr const uint8_t* k_riff_tail = k_w64_riff_tail;
constexpr const uint8_t* k_wave_tail = k_w64_wave_tail;
constexpr uint64_t k_chunk_header = k_w64_header;

bool guid_is(const uint8_t* g, const char* four, const uint8_t* tail) {
    return std::memcmp(g, four, 4) == 0 && std::memcmp(g + 4, tail, 12) == 0;
}

int w64_probe(const uint8_t* head, std::size_t len) {
    if (len < 40) return 0;
    return guid_is(head, "riff", k_riff_tail) && guid_is(head + 24, "wave", k_wave_tail) ? 100 : 0;
}

status w64_open_read(nb_file& f) {
    uint8_t h[40];
    if (!f.src->read_exact(0, h, sizeof h)) return fail(f, status::truncated, "the file is too short for a Wave64 header");
    const uint64_t riff_size = load_u64le(h + 16);
    const uint64_t file_size = f.src->size();
    f.log.put("Wave64, RIFF size ", riff_size);
    // The RIFF size counts the whole file, its own header included. The
    // chunks are read to the end of the file, whatever it says.
    const outer_size outer{"RIFF", riff_size, riff_size, file_size, riff_size == 0 || riff_size == UINT64_MAX};
    check_outer_size(f.log, outer);

    riff_scan scan;
    scan.wide_fact = true;
    chunk_walker w(*f.src, f.log, 40, file_size, chunk_form::w64);
    chunk_info c;
    bool data_unsized = false;
    while (w.next(c)) {
        data_unsized |= c.unsized;
        if (c.family == guid_family::none) {
            f.log.field("Holds", "unknown chunk (skipped)");
        } else if (status st = riff_scan_chunk(f, c, false, scan); st != status::ok) {
            return st;
        }
    }
    finish_outer_size(f.log, outer, data_unsized);
    return riff_finish_scan(f, scan, false, NB_FORMAT_W64);
}

// ---- changing the metadata of an existing file

// The 'bext' chunk and the LIST/INFO chunk (the 'list' GUID, with
// RIFF/WAVE's INFO items inside) are rewritten at the close, as for
// RIFF/WAVE; every other chunk keeps its bytes. Room left over becomes a
// 'junk' chunk.

void w64_put_header(byte_vector& out, const char id[4], uint64_t body_bytes) {
    const bool riff_family = std::memcmp(id, "riff", 4) == 0 || std::memcmp(id, "list", 4) == 0;
    out.insert(out.end(), id, id + 4);
    const uint8_t* tail = riff_family ? k_riff_tail : k_wave_tail;
    out.insert(out.end(), tail, tail + 12);
    uint8_t size[8];
    store_u64le(size, body_bytes + k_chunk_header);
    out.insert(out.end(), size, size + 8);
}

status w64_open_rdwr(nb_file& f) {
    uint8_t h[40];
    if (!f.src->read_exact(0, h, sizeof h)) return fail(f, status::io_error);
    if (status st = check_writable(f); st != status::ok) return st;

    chunk_layout l;
    l.big_endian = false;
    l.form.header_bytes = k_chunk_header;
    l.form.align = 8;
    l.form.walk = chunk_form::w64;
    l.form.put = w64_put_header;
    // The RIFF size is 64-bit and counts the whole file.
    l.size_field = k_no_size_field;
    l.size64_field = 16;
    l.size64_from = 0;
    l.first = 40;
    l.file_size = f.src->size();
    l.container_end = load_u64le(h + 16);
    l.filler_id = "junk";
    l.chunks_end = l.file_size;
    collect_chunks(*f.src, l);
    for (std::size_t i = 0; i < l.chunks.size(); ++i)
        if (std::memcmp(l.chunks[i].id, "data", 4) == 0 && l.sound < 0) l.sound = static_cast<int>(i);
    return riff_record_updater(f, std::move(l), "list");
}

}  // namespace

extern const container_ops w64_ops = {
    .container = NB_FORMAT_W64,
    .name = "Wave64",
    .probe = w64_probe,
    .open_read = w64_open_read,
    .open_write = w64_open_write,
    .open_rdwr = w64_open_rdwr,
};

}  // namespace nb
