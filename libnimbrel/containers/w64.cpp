// Sony Wave64 files: RIFF/WAVE with 16-byte GUIDs for ids and 64-bit chunk
// sizes that count the 24-byte chunk header; chunks start at multiples of 8.
// The chunk bodies are those of RIFF/WAVE.
#include <algorithm>
#include <cstring>

#include "../io/reader.hpp"
#include "chunk_update.hpp"
#include "riff_common.hpp"
#include "riff_update.hpp"

namespace nb {

namespace {

// GUIDs are a four-character code followed by one of two fixed tails: the
// RIFF one ('riff', 'list') and the WAVE one (all other chunks).
constexpr uint8_t k_riff_tail[12] = {0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t k_wave_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr uint64_t k_chunk_header = 24;

bool guid_is(const uint8_t* g, const char* four, const uint8_t* tail) {
    return std::memcmp(g, four, 4) == 0 && std::memcmp(g + 4, tail, 12) == 0;
}

int w64_probe(const uint8_t* head, std::size_t len) {
    if (len < 40) return 0;
    return guid_is(head, "riff", k_riff_tail) && guid_is(head + 24, "wave", k_wave_tail) ? 100 : 0;
}

void log_guid(nb_file& f, const uint8_t* g, uint64_t offset, uint64_t size) {
    f.log.line("{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X} at offset %llu, %llu bytes", g[3],
               g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15],
               static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size));
}

status w64_open_read(nb_file& f) {
    uint8_t h[40];
    if (!f.src->read_exact(0, h, sizeof h)) return fail(f, status::truncated, "the file is too short for a Wave64 header");
    const uint64_t riff_size = load_u64le(h + 16);
    const uint64_t file_size = f.src->size();
    f.log.line("Wave64, RIFF size %llu", static_cast<unsigned long long>(riff_size));
    // The RIFF size counts the whole file, its own header included.
    if (riff_size > file_size)
        f.log.warning("the RIFF size says the file has %llu bytes, but it has %llu",
                      static_cast<unsigned long long>(riff_size), static_cast<unsigned long long>(file_size));
    else if (riff_size < file_size)
        f.log.warning("the RIFF size covers %llu bytes of the file's %llu; chunks after it are read as well",
                      static_cast<unsigned long long>(riff_size), static_cast<unsigned long long>(file_size));
    const uint64_t end = file_size;

    riff_scan scan;
    scan.wide_fact = true;
    uint64_t pos = 40;
    for (int count = 0; pos < end; ++count) {
        if (count == chunk_walker::k_max_chunks) {
            f.log.warning("more than %d chunks; the rest of the file is not examined", chunk_walker::k_max_chunks);
            break;
        }
        uint8_t ch[24];
        if (end - pos < k_chunk_header || !f.src->read_exact(pos, ch, sizeof ch)) {
            f.log.warning("%llu bytes at offset %llu are too few for a chunk header; ignored",
                          static_cast<unsigned long long>(end - pos), static_cast<unsigned long long>(pos));
            break;
        }
        const uint64_t size = load_u64le(ch + 16);
        const bool wave_family = std::memcmp(ch + 4, k_wave_tail, 12) == 0;
        const bool riff_family = std::memcmp(ch + 4, k_riff_tail, 12) == 0;
        // The log gives the size of the body, as for the other containers.
        const uint64_t body = size < k_chunk_header ? size : size - k_chunk_header;
        if (!wave_family && !riff_family) {
            log_guid(f, ch, pos, body);
        } else {
            f.log.chunk(reinterpret_cast<const char*>(ch), pos, body);
        }
        if (size < k_chunk_header) {
            f.log.warning("the chunk at offset %llu gives a size of %llu, less than its own 24-byte header; the rest of the file is not examined",
                          static_cast<unsigned long long>(pos), static_cast<unsigned long long>(size));
            break;
        }
        chunk_info c;
        std::memcpy(c.id, ch, 4);
        c.header_offset = pos;
        c.data_offset = pos + k_chunk_header;
        c.declared = size - k_chunk_header;
        const uint64_t avail = end - c.data_offset;
        c.usable = c.declared < avail ? c.declared : avail;
        if (!wave_family && !riff_family) {
            f.log.field("Holds", "unknown chunk (skipped)");
        } else if (status st = riff_scan_chunk(f, c, false, scan); st != status::ok) {
            return st;
        }
        // Next chunk: after this one, rounded up to a multiple of 8 (checked
        // by subtraction so a huge size cannot wrap).
        if (size > end - pos) break;
        const uint64_t next = pos + size;
        if (end - next < 8 && (next & 7) != 0) break;
        pos = (next + 7) & ~uint64_t{7};
    }
    return riff_finish_scan(f, scan, false, NB_FORMAT_W64);
}

// ---- changing the metadata of an existing file

// The LIST/INFO chunk (the 'list' GUID, with RIFF/WAVE's INFO items inside)
// is rewritten at the close, as for RIFF/WAVE; every other chunk keeps its
// bytes. Room left over becomes a 'junk' chunk. The broadcast record is not
// changed in Wave64 files.

void w64_put_header(byte_vector& out, const char id[4], uint64_t body_bytes) {
    const bool riff_family = std::memcmp(id, "riff", 4) == 0 || std::memcmp(id, "list", 4) == 0;
    out.insert(out.end(), id, id + 4);
    const uint8_t* tail = riff_family ? k_riff_tail : k_wave_tail;
    out.insert(out.end(), tail, tail + 12);
    uint8_t size[8];
    store_u64le(size, body_bytes + k_chunk_header);
    out.insert(out.end(), size, size + 8);
}

// The chunks as w64_open_read walks them. A chunk's id is its GUID's
// four-character code where the GUID is one of the RIFF or WAVE family
// (the list as "list", whichever case its code has), and four zero bytes
// for any other GUID, so that no foreign chunk is taken for one of ours.
void w64_collect_chunks(source& src, chunk_layout& l) {
    l.chunks.clear();
    uint64_t pos = l.first;
    uint64_t end = l.first;
    for (int count = 0; pos < l.file_size && count < chunk_walker::k_max_chunks; ++count) {
        uint8_t ch[24];
        if (l.file_size - pos < k_chunk_header || !src.read_exact(pos, ch, sizeof ch)) break;
        const uint64_t size = load_u64le(ch + 16);
        if (size < k_chunk_header) break;
        const bool wave_family = std::memcmp(ch + 4, k_wave_tail, 12) == 0;
        const bool riff_family = std::memcmp(ch + 4, k_riff_tail, 12) == 0;
        const bool list = std::memcmp(ch, "list", 4) == 0 || std::memcmp(ch, "LIST", 4) == 0;
        file_chunk fc;
        std::memset(fc.id, 0, 4);
        if (riff_family && list)
            std::memcpy(fc.id, "list", 4);
        else if ((wave_family && !list) || riff_family)
            std::memcpy(fc.id, ch, 4);
        fc.offset = pos;
        fc.size = size - k_chunk_header;
        // Checked by subtraction, so that a huge size cannot wrap.
        const uint64_t avail = l.file_size - pos;
        if (size > avail) {
            fc.end = l.file_size;
            fc.whole = false;
            l.chunks.push_back(fc);
            end = l.file_size;
            break;
        }
        const uint64_t next = pos + size;
        const uint64_t aligned = (l.file_size - next) > 7 ? (next + 7) & ~uint64_t{7} : l.file_size;
        fc.end = std::min(aligned, l.file_size);
        fc.whole = true;
        l.chunks.push_back(fc);
        end = std::max(end, fc.end);
        pos = fc.end;
    }
    l.chunks_end = end;
}

status w64_open_rdwr(nb_file& f) {
    uint8_t h[40];
    if (!f.src->read_exact(0, h, sizeof h)) return fail(f, status::io_error);
    if (status st = check_writable(f); st != status::ok) return st;

    chunk_layout l;
    l.big_endian = false;
    l.form.header_bytes = k_chunk_header;
    l.form.align = 8;
    l.form.put = w64_put_header;
    // The RIFF size is 64-bit and counts the whole file.
    l.size_field = k_no_size_field;
    l.size64_field = 16;
    l.size64_from = 0;
    l.first = 40;
    l.file_size = f.src->size();
    l.container_end = load_u64le(h + 16);
    l.filler_id = "junk";
    w64_collect_chunks(*f.src, l);
    for (std::size_t i = 0; i < l.chunks.size(); ++i)
        if (std::memcmp(l.chunks[i].id, "data", 4) == 0 && l.sound < 0) l.sound = static_cast<int>(i);
    const int list = find_info_list(*f.src, l, "list");
    if (f.src->failed()) return fail(f, f.src->failure());
    f.update_broadcast = false;
    f.update_cart = f.update_cues = f.update_checksum = true;
    f.log.line("Open to change its metadata: %zu chunks", l.chunks.size());
    const text_snapshot texts(f.meta);
    f.writer = make_chunk_updater(f, std::move(l), [texts, list](nb_file& file, const chunk_layout& layout, std::vector<chunk_edit>& edits) {
        if (status st = info_list_edits(file, layout, list, "list", texts, edits); st != status::ok) return st;
        return riff_record_edits(file, layout, "list", edits);
    });
    return status::ok;
}

}  // namespace

extern const container_ops w64_ops = {
    .container = NB_FORMAT_W64,
    .name = "Wave64",
    .probe = w64_probe,
    .open_read = w64_open_read,
    .open_write = nullptr,
    .open_rdwr = w64_open_rdwr,
};

}  // namespace nb
