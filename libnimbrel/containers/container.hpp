// The table of callbacks behind every container.
//
// A container is one file in this folder holding static functions and one
// `extern const container_ops NAME_ops`; list.hpp names them all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../file.hpp"

namespace nb {

struct container_ops {
    uint32_t container;  // format-code container field, e.g. 0x010000
    // A second container field this container writes (RIFF/WAVE writes the
    // extensible form for WAVEX), 0 if none.
    uint32_t also_writes = 0;
    const char* name;    // short name for the log
    // How sure the container is that head (the first bytes of the file,
    // zero-padded to k_probe_bytes; len real bytes) is one of its files:
    // 0 not at all, 100 certain. Content only, never the name.
    int (*probe)(const uint8_t* head, std::size_t len);
    // Walks the header, logs what it finds, fills f.info, f.meta, f.stream.
    status (*open_read)(nb_file& f);
    // Sets up writing a new file from f.info; null: cannot write.
    status (*open_write)(nb_file& f) = nullptr;
    // Sets up changing the metadata of f (already read by open_read); null:
    // cannot update, and an NB_MODE_RDWR open fails. A container of
    // id-and-size chunks describes its file as a chunk_layout
    // (chunk_update.hpp: collect_chunks does the walk for RIFF-style
    // chunks), marks its own metadata chunks movable, and sets f.writer to
    // make_chunk_updater with a function that turns f.meta into chunk edits
    // at the close (AIFF: its NAME, AUTH, '(c) ' and ANNO text chunks); the
    // updater decides between in place and a rebuild. wav_open_rdwr is the
    // example.
    status (*open_rdwr)(nb_file& f) = nullptr;
    // For files without magic whose format is described in a file beside
    // them (a Sound Designer II data fork and its AppleDouble "._" file):
    // how sure the container is, 0 to 100, from what lies beside path.
    // Asked only when no content probe claimed the file; null for
    // containers that are recognised by their content alone.
    int (*probe_path)(const char* path) = nullptr;
};

// Plain samples of one codec (codecs/codec.hpp) in one byte range, as most
// simple containers hold them: fills f.info (frames, rate, channels, the
// format code, one section, seekable) and sets up f.stream. frames < 0
// counts the whole frames in the range, with a warning for a partial one.
status setup_plain_samples(nb_file& f, uint32_t format, bool big_endian, int channels, int32_t rate,
                           uint64_t offset, uint64_t bytes, int64_t frames = -1);

// The same for the sample-by-sample coders of codecs/coder.hpp (Vox,
// G.72x, DWVW): frames < 0 counts what the bytes hold (then at most stated
// frames where stated >= 0, the count kept in *counted if given). bits:
// the sample width of the general DWVW form. DWVW of several channels
// holds one stream per channel, one after another, and needs frames.
status setup_coded_samples(nb_file& f, uint32_t format, int channels, int32_t rate, uint64_t offset, uint64_t bytes,
                           int64_t frames = -1, int bits = 0, int64_t stated = -1, int64_t* counted = nullptr);

constexpr std::size_t k_probe_bytes = 64;

// Every container, in the order of list.hpp.
std::span<const container_ops* const> registered_containers();

// The container whose probe is surest of head, or null.
const container_ops* probe_container(const uint8_t* head, std::size_t len);
// For a file no content probe claimed: the container whose probe_path is
// surest of path, or null.
const container_ops* probe_container_by_path(const char* path);
// Headerless files, which the caller describes in nb_info.
const container_ops* raw_container();
// The container that writes format code container field c, or null.
const container_ops* writer_for(uint32_t container_field);

}  // namespace nb
