// Fixture builders for the containers beside RIFF/WAVE: AIFF/AIFC, AU,
// CAF, Wave64 and RF64/BW64. Every size can be overridden to make lying
// headers; samples are given as ready-made bytes (see builder).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace fixture {

// ---- AIFF / AIFC (big-endian IFF)

// A 'COMM' body: AIFF form (18 bytes), or AIFC with a compression type and
// its Pascal-string name when type is given.
bytes aiff_comm(int16_t channels, uint32_t frames, int16_t bits, double rate, const char* type = nullptr,
                const std::string& name = "");
// An 'SSND' body: offset, block size, then (offset bytes of filler and) data.
bytes aiff_ssnd(const bytes& data, uint32_t offset = 0, uint32_t block = 0);
// A Pascal string padded to an even length with its count byte.
bytes pstring(const std::string& s);
// A 'FORM' file of IFF chunks (use chunk(id, body, true)).
bytes aiff_form(const std::vector<bytes>& chunks, bool aifc = false, int64_t form_size_override = -1);
// A plain AIFF of big-endian PCM; samples in the codec's units.
bytes aiff_pcm(int16_t channels, double rate, int16_t bits, const std::vector<int32_t>& samples,
               const std::vector<bytes>& extra_chunks = {});

// ---- AU

struct au_header {
    uint32_t encoding = 3;
    uint32_t rate = 8000;
    uint32_t channels = 1;
    std::string annotation;          // padded with NULs to a multiple of 8 (at least 4 bytes)
    int64_t data_size = -1;          // -1: the data's size; otherwise stated as given
    int64_t header_size = -1;        // -1: the real header size
    bool little_endian = false;      // the "dns." variant
};
bytes au_file(const au_header& h, const bytes& data);

// ---- CAF (big-endian, 64-bit chunk sizes)

bytes caf_chunk(const char* type, const bytes& body, int64_t size_override = INT64_MIN);
bytes caf_desc(double rate, const char* format_id, uint32_t flags, uint32_t bytes_per_packet,
               uint32_t frames_per_packet, uint32_t channels, uint32_t bits);
// A 'data' body: the edit count, then the samples.
bytes caf_data(const bytes& samples, uint32_t edit_count = 0);
bytes caf_file(const std::vector<bytes>& chunks);

// ---- Wave64 (little-endian, GUID ids, 64-bit sizes that include the 24-byte header)

// The GUID of a chunk named by its four-character code ("riff", "list"
// and "wave" use their own GUID tails).
bytes w64_guid(const char* four);
bytes w64_chunk(const char* four, const bytes& body, int64_t size_override = -1);
bytes w64_file(const std::vector<bytes>& chunks, int64_t riff_size_override = -1);

// ---- RF64 / BW64

struct ds64_entry {
    const char* id;
    uint64_t size;
};
bytes ds64_body(uint64_t riff_size, uint64_t data_size, uint64_t sample_count,
                const std::vector<ds64_entry>& table = {});
// An RF64 (or BW64) file: the ds64 chunk first, then the chunks. RIFF size
// 0xFFFFFFFF; a ds64 RIFF size of 0 is replaced by the file's real one.
bytes rf64_file(const bytes& ds64, const std::vector<bytes>& chunks, const char* magic = "RF64");

// ---- Sound Designer II (big-endian Macintosh resources)

// 'STR ' resources by name ("sample-size", "sample-rate", "channels").
using resources = std::vector<std::pair<std::string, std::string>>;
// A resource fork holding one resource of type per entry; refs_override
// replaces the stated number of references.
bytes resource_fork(const resources& strs, int refs_override = -1, const char* type = "STR ");
resources sd2_params(const std::string& size, const std::string& rate, const std::string& channels);
// An AppleDouble file holding the resource fork.
bytes appledouble(const bytes& fork);
// A MacBinary file named "Take 1": the header, the data fork padded to 128
// bytes, the resource fork.
bytes macbinary(const bytes& data, const bytes& fork, const char* type = "Sd2f");

}  // namespace fixture
