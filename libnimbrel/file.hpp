// The open file behind an nb_handle.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "../library/nimbrel.h"
#include "io/digest.hpp"
#include "io/patch.hpp"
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

// A stored checksum and what a pass over the samples made of it.
struct checksum_state {
    int kind = 0;  // NB_CHECKSUM_*, 0: the file stores none
    int status = NB_CHECKSUM_NOT_CHECKED;
    uint8_t stored[16] = {};
    uint8_t computed[16] = {};
    bool embed = false;   // NB_CMD_SET_EMBED_CHECKSUM
};

// A chunk of a file of the RIFF family (RIFF/WAVE, RF64/BW64, Wave64) as
// the read side walked it: where its body is, to copy it byte for byte.
struct riff_chunk_ref {
    char id[4];
    uint64_t offset = 0;      // first byte of the body
    uint64_t size = 0;        // bytes of the body in the file
    bool after_data = false;  // it follows the sample data
};

// A chunk of another file taken whole into a file being written
// (NB_CMD_COPY_RECORDS), in the order the other file had them.
struct carried_chunk {
    char id[4];
    bool after_data = false;
    std::vector<uint8_t> body;
};

// A record that is zeroed when first used, not when made: most files have
// no broadcast or cart record, and each open would otherwise clear several
// KiB for them. get() gives the record, zeroed at the first call.
template <class Record>
class record_slot {
public:
    record_slot() = default;
    record_slot(const record_slot& other) { *this = other; }
    record_slot& operator=(const record_slot& other) {
        if (this != &other) {
            if (other.zeroed_) std::memcpy(bytes_, other.bytes_, sizeof(Record));
            zeroed_ = other.zeroed_;
        }
        return *this;
    }
    Record& get() {
        if (!zeroed_) {
            std::memset(bytes_, 0, sizeof(Record));
            zeroed_ = true;
        }
        return *std::launder(reinterpret_cast<Record*>(bytes_));
    }
    const Record& get() const { return const_cast<record_slot*>(this)->get(); }

private:
    static_assert(std::is_trivially_copyable_v<Record>);
    alignas(Record) unsigned char bytes_[sizeof(Record)];
    bool zeroed_ = false;
};

struct metadata;

// Metadata records as read from a file, or as set for writing.
struct metadata {
    bool has_broadcast = false;
    record_slot<nb_broadcast> broadcast;
    bool broadcast_truncated = false;  // the file's coding history was longer than the record
    bool has_cart = false;
    record_slot<nb_cart> cart;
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
    checksum_state checksum;
    std::string ixml_fields;           // NAME<TAB>VALUE lines of the iXML chunk
    double stored_peak = -1;           // largest value of a 'PEAK' chunk (normalised), -1: none
    bool stored_peak_compared = false;
    uint64_t data_offset = 0, data_bytes = 0;  // RIFF family: the 'data' chunk's body

    // Read side, RIFF family: every chunk walked, and the format's own
    // speaker layout.
    bool riff_family = false;
    std::vector<riff_chunk_ref> riff_chunks;
    bool wave_extensible = false;
    uint32_t wave_channel_mask = 0;
    // Read side, native FLAC: the chunks of its foreign RIFF metadata that
    // hold no record the library reads into the fields above (iXML, axml,
    // chunks it does not know), whole and in their order, for a copy.
    std::vector<carried_chunk> foreign_chunks;
    // Read side, other containers: what the file holds beyond the records
    // that no copy carries (an AIFF file's 'APPL' chunk, a FLAC picture, a
    // comment that is none of the text items), as phrases for the warning
    // of a copy that leaves them behind ("the 'APPL' chunk"). Each phrase
    // once, at most k_max_left_behind of them (left_behind() adds one).
    static constexpr std::size_t k_max_left_behind = 64;
    std::vector<std::string> left_behind;
    void leave_behind(std::string what) {
        if (left_behind.size() < k_max_left_behind &&
            std::find(left_behind.begin(), left_behind.end(), what) == left_behind.end())
            left_behind.push_back(std::move(what));
    }

    // Write side, after NB_CMD_COPY_RECORDS: the records as they were
    // taken (to see at the close which were changed since; one that was not
    // is written as the other file had it), and the other file's chunks.
    std::shared_ptr<const metadata> copied;
    std::vector<carried_chunk> carried;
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
    // Moves the write position (nb_seek on a written file); -1 when the
    // writer cannot go there.
    virtual int64_t seek(int64_t frame) { (void)frame; return -1; }
    // Whether text items can still be stored (some formats write them
    // with their first samples).
    virtual bool strings_settable() const { return true; }
    // Whether samples (or a header) were written already.
    virtual bool started() const { return false; }
    // Whether the format takes a writer setting (NB_CMD_SET_...).
    virtual bool takes_setting(int cmd) const { (void)cmd; return false; }
    // Completes the file: headers, metadata, rename into place.
    virtual status finish() = 0;
};

}  // namespace nb

// Every text id (1 to 8) as update_strings bits.
constexpr unsigned k_all_text_items = 0x1FE;

// nb_handle points to this; the public header only names it. It is made
// with `new nb_file` (default-initialised, not value-initialised), which
// leaves the 64 KiB log buffer unzeroed: every member needs an initializer
// or a constructor of its own.
struct nb_file {
    int mode = 0;
    std::string path;
    nb::file_lock lock;  // held by an update (NB_MODE_RDWR) until the close
    std::unique_ptr<nb::source> src;
    nb_info info{};
    nb::log_text log;
    const nb::container_ops* container = nullptr;
    std::unique_ptr<nb::container_state> state;
    std::unique_ptr<nb::sample_stream> stream;
    std::unique_ptr<nb::file_writer> writer;
    nb::metadata meta;
    bool metadata_changed = false;  // set_string / SET_BROADCAST since the open
    // What an update (NB_MODE_RDWR) can store: the text ids as bits
    // (1 << id), and the broadcast record. Nothing until the container's
    // open_rdwr says what it stores.
    unsigned update_strings = 0;
    bool update_broadcast = false;
    // Records that only some containers store, on writing and updating
    // alike: those set these when they open a file for either.
    bool update_cart = false;
    bool update_cues = false;
    bool update_checksum = false;  // NB_CMD_SET_EMBED_CHECKSUM
    bool update_channel_map = false;  // NB_CMD_SET_CHANNEL_MAP (writing only)
    // What a writer stores of the records NB_CMD_COPY_RECORDS takes beyond
    // the ones above: the instrument record, and the chunks of a RIFF-family
    // file taken whole (iXML, axml, unknown chunks; cart and cue points go
    // along with them).
    bool holds_instrument = false;
    bool holds_riff_chunks = false;
    // NB_CMD_SET_VERIFY_CHECKSUMS: the MD5 of the 'data' bytes, being taken.
    std::unique_ptr<nb::range_digest> digest;
    bool double_scaling = true;
    bool read_failure_noted = false;  // a failed read of src was logged
    // Check the checksums a format stores of its decoded samples (FLAC's
    // MD5 in STREAMINFO) on every decode from the start. Off by default: a
    // peak scan needs no MD5, and libFLAC checks each frame's CRC anyway.
    // Takes effect at the next decode from the start.
    bool verify_checksums = false;
    std::string error;  // text of the last failure on this file
    bool opened = false;  // nb_open returned the handle
    // Writer settings (NB_CMD_SET_COMPRESSION_LEVEL and the like), taken
    // when the first samples come; negative or 0: the writer's default.
    struct {
        double compression = -1;  // 0 fastest .. 1 smallest
        double quality = -1;      // 0 lowest .. 1 highest
        int32_t bitrate = 0;      // bits a second
    } settings;
    // Set for NB_CMD_CHECK_FORMAT: the container's open_write only checks
    // the format; create_sink makes no file and records that it was reached.
    bool check_only = false;
    bool check_passed = false;
    bool sample_error = false;  // the last read, write or seek failed (nb_error)
};

namespace nb {

// NB_CMD_COPY_RECORDS: to, open for writing, takes the records of from
// (copy_records.cpp). Returns 1 when taken, 0 when the files do not allow it.
int copy_records(nb_file& to, const nb_file& from);

// What the shared record parsers (LIST/INFO, bext, cart, smpl, inst, Vorbis
// comments, Apple channel layouts) see of an open file: where the bytes
// come from, the log, and the records they fill. An open file gives its
// own; FLAC hands its foreign RIFF chunks over a memory source.
struct parse_context {
    source& src;
    log_text& log;
    metadata& meta;

    parse_context(source& s, log_text& l, metadata& m) : src(s), log(l), meta(m) {}
    parse_context(nb_file& f) : src(*f.src), log(f.log), meta(f.meta) {}  // NOLINT: meant to convert
};

// Records the status's sentence, with the detail fmt gives appended, as the
// file's error text. On an open handle the log gets "Error : <sentence>";
// during the open, only the detail as "Error : <detail>" (nothing with a
// null fmt), since a failed open's log is shown beside its error text.
status fail(nb_file& f, status s, const char* fmt = nullptr, ...) NB_PRINTF(3, 4);

}  // namespace nb
