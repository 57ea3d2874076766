// The open file behind an nb_handle.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../library/nimbrel.h"
#include "io/digest.hpp"
#include "io/source.hpp"
#include "log.hpp"
#include "status.hpp"
#include "streams/stream.hpp"

namespace nb {

struct container_ops;

// A cue point with its labels, as read or as set.
struct cue_entry {
    uint32_t id = 0;
    uint32_t position = 0;
    int64_t frame = 0;
    int64_t length = 0;      // 'ltxt' region length in frames
    char purpose[4] = {};
    std::string label, note, text;
};

// Where a chunk of the file is (NB_CMD_GET_CHUNK).
struct chunk_place {
    char id[4];
    uint64_t offset;  // of the body
    uint64_t size;    // bytes of the body in the file
};

// A stored checksum and what a pass over the samples made of it.
struct checksum_state {
    int kind = 0;  // NB_CHECKSUM_*, 0: the file stores none
    int status = NB_CHECKSUM_NOT_CHECKED;
    uint8_t stored[16] = {};
    uint8_t computed[16] = {};
    bool verify = false;  // NB_CMD_SET_VERIFY_CHECKSUMS
    bool embed = false;   // NB_CMD_SET_EMBED_CHECKSUM
};

// Metadata records as read from a file, or as set for writing.
struct metadata {
    bool has_broadcast = false;
    nb_broadcast broadcast{};
    bool broadcast_truncated = false;  // the file's coding history was longer than the record
    bool has_cart = false;
    nb_cart cart{};
    bool has_instrument = false;
    nb_instrument instrument{};
    bool instrument_from_smpl = false;  // the RIFF chunks that filled it
    bool instrument_from_inst = false;
    std::vector<int32_t> channel_map;  // empty: the file says nothing
    // A WAVE speaker mask kept elsewhere than in a format chunk (FLAC's
    // WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment), 0 if none.
    uint32_t speaker_mask = 0;
    std::string strings[9];            // text items by id; index 0 unused
    bool has_string[9] = {};
    std::vector<cue_entry> cues;       // in the file's order
    bool cues_changed = false;         // NB_CMD_SET_CUE since the open
    bool cart_changed = false;         // NB_CMD_SET_CART since the open
    std::vector<chunk_place> chunks;   // every chunk of the walk (bounded by it)
    checksum_state checksum;
    double stored_peak = -1;           // largest value of a 'PEAK' chunk (normalised), -1: none
    bool stored_peak_compared = false;
    uint64_t data_offset = 0, data_bytes = 0;  // RIFF family: the 'data' chunk's body
};

// Private state of a container for one open file.
struct container_state {
    virtual ~container_state() = default;
};

// The write (or update) side of an open file.
class file_writer {
public:
    virtual ~file_writer() = default;
    virtual int64_t write_int(const int32_t* in, int64_t frames) = 0;
    virtual int64_t write_double(const double* in, int64_t frames) = 0;
    // Completes the file: headers, metadata, rename into place.
    virtual status finish() = 0;
};

}  // namespace nb

// nb_handle points to this; the public header only names it.
struct nb_file {
    int mode = 0;
    std::string path;
    std::unique_ptr<nb::source> src;
    nb_info info{};
    nb::log_text log;
    const nb::container_ops* container = nullptr;
    std::unique_ptr<nb::container_state> state;
    std::unique_ptr<nb::sample_stream> stream;
    std::unique_ptr<nb::file_writer> writer;
    nb::metadata meta;
    bool metadata_changed = false;  // set_string / SET_BROADCAST since the open
    // What an update (NB_MODE_RDWR) can store, as the container's open_rdwr
    // sets it: the text ids as bits (1 << id), and the broadcast record.
    unsigned update_strings = 0x1FE;
    bool update_broadcast = true;
    // Records that only some containers store, on writing and updating
    // alike: those set these when they open a file for either.
    bool update_cart = false;
    bool update_cues = false;
    bool update_checksum = false;  // NB_CMD_SET_EMBED_CHECKSUM
    // NB_CMD_SET_VERIFY_CHECKSUMS: the MD5 of the 'data' bytes, being taken.
    std::unique_ptr<nb::range_digest> digest;
    bool double_scaling = true;
    bool read_failure_noted = false;  // a failed read of src was logged
    std::string error;  // text of the last failure on this file
    bool sample_error = false;  // the last read, write or seek failed (nb_error)
};

namespace nb {

// Logs "Error : <why>" and records why as the file's error text. With a
// null fmt the status's own text is used.
status fail(nb_file& f, status s, const char* fmt = nullptr, ...) NB_PRINTF(3, 4);

}  // namespace nb
