// Builders for test fixtures: byte buffers assembled field by field, RIFF
// style chunk files, and temporary files that remove themselves.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace fixture {

using bytes = std::vector<uint8_t>;

// Appends fields in a chosen byte order.
struct builder {
    bytes b;
    bool be = false;

    explicit builder(bool big_endian = false) : be(big_endian) {}
    builder& u8(uint8_t v) { b.push_back(v); return *this; }
    builder& u16(uint16_t v) { return be ? raw_be(v, 2) : raw_le(v, 2); }
    builder& u24(uint32_t v) { return be ? raw_be(v, 3) : raw_le(v, 3); }
    builder& u32(uint32_t v) { return be ? raw_be(v, 4) : raw_le(v, 4); }
    builder& u64(uint64_t v) { return be ? raw_be(v, 8) : raw_le(v, 8); }
    builder& f32(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u32(u); }
    builder& f64(double d) { uint64_t u; std::memcpy(&u, &d, 8); return u64(u); }
    builder& id(const char* four) { for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(four[i])); return *this; }
    builder& text(const std::string& s, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) b.push_back(i < s.size() ? static_cast<uint8_t>(s[i]) : 0);
        return *this;
    }
    builder& data(const bytes& d) { b.insert(b.end(), d.begin(), d.end()); return *this; }
    builder& zeros(std::size_t n) { b.insert(b.end(), n, 0); return *this; }
    // 80-bit extended, big-endian (AIFF rates).
    builder& extended(double v);

    builder& raw_le(uint64_t v, int n) { for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); return *this; }
    builder& raw_be(uint64_t v, int n) { for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<uint8_t>(v >> (8 * i))); return *this; }
};

// One chunk: id, 32-bit size, body, pad byte for odd sizes. size_override
// replaces the stated size (for lying headers); pad false leaves out the pad.
bytes chunk(const char* id, const bytes& body, bool big_endian = false, int64_t size_override = -1, bool pad = true);

// A 'fmt ' body of the plain 16-byte form.
bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, bool big_endian = false,
               int block_align = -1, int byte_rate = -1);
// A 40-byte WAVE_FORMAT_EXTENSIBLE body.
bytes fmt_extensible_body(uint16_t sub_tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t valid_bits,
                          uint32_t channel_mask);

// A RIFF (or RIFX) WAVE file of the given chunks; riff_size_override
// replaces the stated RIFF size.
bytes riff_wave(std::initializer_list<bytes> chunks, bool big_endian = false, int64_t riff_size_override = -1);
bytes riff_wave(const std::vector<bytes>& chunks, bool big_endian = false, int64_t riff_size_override = -1);

// A simple PCM WAV: interleaved samples given as ints in the codec's units
// (8-bit unsigned as 0..255), bits 8/16/24/32.
bytes pcm_wav(uint16_t channels, uint32_t rate, uint16_t bits, const std::vector<int32_t>& samples,
              std::vector<bytes> extra_chunks = {});

// Metadata chunk bodies of RIFF files. Texts are written at their full
// width, zero-filled; a text as long as its field has no NUL.

// 'bext': the 602-byte fixed part, then the coding history as given.
struct bext_fields {
    std::string description, originator, originator_ref, date, time;
    uint64_t time_ref = 0;          // written as low half, then high half
    uint16_t version = 0;
    std::string umid;               // up to 64 bytes
    int16_t loudness[5] = {};       // value, range, max true peak, max momentary, max short-term
    std::string reserved;           // up to 180 bytes
    std::string coding_history;     // appended as is (may hold NULs)
};
bytes bext_body(const bext_fields& f, bool big_endian = false);

// 'cart': the 2048-byte fixed part, then the tag text as given.
struct cart_timer {
    std::string usage;  // up to 4 characters; empty: slot not in use
    uint32_t value = 0;
};
struct cart_fields {
    std::string version = "0101", title, artist, cut_id, client_id, category, classification, out_cue;
    std::string start_date, start_time, end_date, end_time, app_id, app_version, user_defined;
    int32_t level_ref = 0;
    cart_timer timers[8];
    std::string reserved, url, tag_text;
};
bytes cart_body(const cart_fields& f, bool big_endian = false);

// 'smpl': the 36-byte header, the loops, then the sampler data.
struct smpl_loop {
    uint32_t type = 0;  // 0 forward, 1 alternating, 2 backward
    uint32_t start = 0, end = 0, play_count = 0;
    uint32_t cue_id = 0, fraction = 0;
};
struct smpl_fields {
    uint32_t manufacturer = 0, product = 0, period = 125000;  // 125000 ns: 8000 Hz
    uint32_t unity_note = 60, pitch_fraction = 0, smpte_format = 0, smpte_offset = 0;
    std::vector<smpl_loop> loops;
    int64_t loop_count_override = -1;    // the count stated, if not loops.size()
    int64_t sampler_data_override = -1;  // the size stated, if not sampler_data.size()
    bytes sampler_data;
};
bytes smpl_body(const smpl_fields& f, bool big_endian = false);

// 'inst': seven bytes.
bytes inst_body(uint8_t unshifted_note, int8_t fine_tune, int8_t gain, uint8_t low_note, uint8_t high_note,
                uint8_t low_velocity, uint8_t high_velocity);

// A temporary file holding some bytes; removed when it goes out of scope.
class temp_file {
public:
    explicit temp_file(const bytes& content, const std::string& suffix = ".wav");
    explicit temp_file(const std::string& suffix = ".wav");  // a name only, no file yet
    ~temp_file();
    temp_file(const temp_file&) = delete;
    temp_file& operator=(const temp_file&) = delete;
    const std::string& path() const { return path_; }
    const char* c_str() const { return path_.c_str(); }
    void write(const bytes& content) const;
    bytes read() const;

private:
    std::string path_;
};

// A fresh temporary directory, removed with everything in it.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& content);

}  // namespace fixture
