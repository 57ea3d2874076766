// RIFF/WAVE files: little-endian RIFF and big-endian RIFX.
#include <cstring>

#include "../io/reader.hpp"
#include "riff_common.hpp"

namespace nb {

namespace {

int wav_probe(const uint8_t* head, std::size_t len) {
    if (len < 12) return 0;
    if ((std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0) && std::memcmp(head + 8, "WAVE", 4) == 0)
        return 100;
    return 0;
}

status wav_open_read(nb_file& f) {
    uint8_t h[12];
    if (!f.src->read_exact(0, h, 12)) return fail(f, status::truncated, "the file is too short for a RIFF header");
    const bool be = h[3] == 'X';
    const uint64_t riff_size = be ? load_u32be(h + 4) : load_u32le(h + 4);
    const uint64_t file_size = f.src->size();
    f.log.line("RIFF/WAVE (%s), RIFF size %llu", be ? "RIFX, big-endian" : "little-endian",
               static_cast<unsigned long long>(riff_size));
    uint64_t end = riff_size + 8;
    if (end > file_size) {
        f.log.warning("the RIFF size says the file has %llu bytes, but it has %llu",
                      static_cast<unsigned long long>(end), static_cast<unsigned long long>(file_size));
        end = file_size;
    } else if (end < file_size) {
        f.log.warning("the RIFF size covers %llu bytes of the file's %llu; chunks after it are read as well",
                      static_cast<unsigned long long>(end), static_cast<unsigned long long>(file_size));
        end = file_size;
    }

    chunk_walker w(*f.src, f.log, 12, end, be);
    chunk_info c;
    wave_format fmt;
    bool have_fmt = false;
    wave_data data;
    bool have_data = false;
    while (w.next(c)) {
        f.log.chunk(c.id, c.header_offset, c.declared);
        const bool overrun = c.declared > c.usable;
        if (id_is(c, "fmt ")) {
            if (have_fmt) {
                f.log.warning("a second 'fmt ' chunk; the first one is used");
                continue;
            }
            if (status st = parse_fmt(f, c, be, fmt); st != status::ok) return st;
            have_fmt = true;
        } else if (id_is(c, "data")) {
            if (have_data) {
                f.log.warning("a second 'data' chunk; it is ignored");
                continue;
            }
            have_data = true;
            data.offset = c.data_offset;
            data.bytes = c.usable;
            if (overrun)
                f.log.warning("'data' chunk at offset %llu claims %llu bytes, the file has %llu; reading %llu",
                              static_cast<unsigned long long>(c.header_offset),
                              static_cast<unsigned long long>(c.declared), static_cast<unsigned long long>(c.usable),
                              static_cast<unsigned long long>(c.usable));
            if (!overrun && c.usable == 0 && c.declared == 0 && end > c.data_offset)
                f.log.line("    the data chunk is empty");
        } else if (id_is(c, "fact")) {
            uint8_t b[4];
            if (c.usable >= 4 && f.src->read_exact(c.data_offset, b, 4)) {
                data.has_fact = true;
                data.fact_frames = be ? load_u32be(b) : load_u32le(b);
                f.log.field("Frames", "%llu", static_cast<unsigned long long>(data.fact_frames));
            } else {
                f.log.warning("the 'fact' chunk is too short to hold a frame count");
            }
        } else if (id_is(c, "LIST")) {
            parse_list(f, c, be);
        } else if (!parse_riff_record(f, c, be)) {
            note_riff_chunk(f, c);
        }
        if (overrun && !id_is(c, "data"))
            f.log.warning("'%.4s' chunk at offset %llu claims %llu bytes, only %llu are left in the file", c.id,
                          static_cast<unsigned long long>(c.header_offset), static_cast<unsigned long long>(c.declared),
                          static_cast<unsigned long long>(c.usable));
    }
    if (!have_fmt) return fail(f, status::malformed, "the file has no 'fmt ' chunk, so its sample format is unknown");
    if (!have_data) return fail(f, status::no_data, "the file has no 'data' chunk");
    if (status st = setup_wave_stream(f, fmt, data, be, NB_FORMAT_WAV); st != status::ok) return st;
    if (fmt.extensible) f.log.line("WAVE_FORMAT_EXTENSIBLE file");
    riff_channel_map(f, fmt);
    riff_check_records(f);
    return status::ok;
}

}  // namespace

extern const container_ops wav_ops = {
    .container = NB_FORMAT_WAV,
    .name = "RIFF/WAVE",
    .probe = wav_probe,
    .open_read = wav_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
};

}  // namespace nb
