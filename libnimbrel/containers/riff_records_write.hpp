// The metadata chunks of a RIFF-family file being written, beyond 'fmt ',
// 'fact' and 'data': the broadcast extension, cart, sampler and instrument
// chunks, LIST/INFO, and the chunks taken whole from another file
// (NB_CMD_COPY_RECORDS). Shared by the writers of the RIFF family.
//
// A record taken from another file and not changed since is written as
// that file had it, byte for byte; a changed one, or one set by the caller,
// is built from the record. Chunks known when the samples begin go before
// them, in the order of the file they came from; the text items (which can
// be set until the close), and whatever comes later, follow the samples.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "../file.hpp"
#include "../io/sink.hpp"
#include "riff_write.hpp"

namespace nb {

// The bodies of the 'cart', 'smpl' and 'inst' chunks for the records.
byte_vector cart_chunk_body(const nb_cart& c);
byte_vector smpl_chunk_body(const nb_instrument& in, int32_t samplerate);
byte_vector inst_chunk_body(const nb_instrument& in);

// The channel mask and form of the 'fmt ' chunk for the file's records:
// those of the file the records were taken from when it was of the RIFF
// family, else the mask for its channel map (0 when the map names no
// speakers WAVE has, or not in the mask's order). Leaves w alone when there
// is nothing to go by.
void riff_speaker_layout(const metadata& m, wave_write_format& w);

class riff_records_writer {
public:
    // Appends the chunks that go before the samples to head, which starts
    // at offset 0 of the file; remembers where each one went.
    void before_data(const nb_file& f, byte_vector& head);
    // At the close: appends the chunks that follow the samples to tail. A
    // chunk written before the samples whose body has changed since is
    // rewritten where it is when its size is the same; otherwise it becomes
    // a JUNK chunk, and the new body follows the samples. So does a chunk
    // taken whole that a record set since replaces (cue points, the
    // checksum). False on a write error.
    bool after_data(const nb_file& f, sink& out, byte_vector& tail);
    // The MD5 of the bytes of the samples, for an 'MD5 ' chunk
    // (NB_CMD_SET_EMBED_CHECKSUM).
    void set_data_md5(const uint8_t md5[16]) {
        std::memcpy(data_md5_, md5, 16);
        has_data_md5_ = true;
    }
    // Takes that MD5 from the bytes of the samples as they are in the file
    // (read back, so that a seek while writing changes nothing), when one
    // was asked for; false on a read error.
    bool checksum_data(const nb_file& f, sink& out, uint64_t offset, uint64_t bytes);

private:
    struct placed {
        uint64_t offset;  // of the chunk header
        char id[4];
        byte_vector body;
    };
    std::vector<placed> early_;
    // Carried chunks written before the samples that a record set later
    // replaces ('cue ' and its LIST/adtl, 'MD5 '): header offsets, by index
    // of f.meta.carried.
    std::vector<std::pair<std::size_t, uint64_t>> early_carried_;
    std::vector<bool> carried_done_;  // by index of f.meta.carried
    bool record_done_[5] = {};        // by record kind: written, or given up
    uint8_t data_md5_[16] = {};
    bool has_data_md5_ = false;
    // Appends the records that have no chunk yet and need one built.
    void built_records(const nb_file& f, const std::function<void(const char*, byte_vector)>& put);
};

}  // namespace nb
