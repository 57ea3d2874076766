// The writers of the Xiph formats: FLAC (native and in Ogg), Ogg Vorbis and
// Ogg Opus. Each sets up f.writer from f.info, or fails the open.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "../file.hpp"
#include "../io/sink.hpp"

namespace nb {

// flac_write.cpp: PCM of 8, 16, 24 or 32 bits, 1 to 8 channels.
status flac_open_write(nb_file& f, bool ogg);

// ogg_opus_write.cpp: Opus through libopusenc, 1 to 8 channels.
status opus_open_write(nb_file& f);

// ogg_vorbis_write.cpp: Vorbis through libvorbisenc, 1 to 255 channels.
status vorbis_open_write(nb_file& f);

// A normalised sample for the lossy encoders: clipped at full scale, and
// NaN as silence, as the library's other coders take them. A NaN or a huge
// value would otherwise spoil the encoder's state for the rest of the
// stream.
inline float encoder_input(double v) {
    return v != v ? 0.0f : v >= 1.0 ? 1.0f : v <= -1.0 ? -1.0f : static_cast<float>(v);
}

// Records the first failure of an encoder's file (failed: whether one was
// recorded): the sink's own error when writing failed, else what the
// encoder says (what, printf-style). Returns status::write_failed.
status encoder_failed(nb_file& f, const sink& out, bool& failed, const char* what, ...) NB_PRINTF(4, 5);

// Completes an encoder's file: commits the sink unless the writing failed
// (then, or when the commit fails, abandons it), and logs the count.
status commit_encoded(nb_file& f, sink& out, bool& failed, uint64_t frames);

// The frames an encoder takes at a time.
constexpr int64_t k_encode_chunk = 4096;

// Feeds frames frames to an encoder in chunks: each chunk's samples go
// through sample(index) into buf, then feed(buf, frames of the chunk),
// which returns false when the encoder stopped. Returns the frames fed.
template <class T, class Sample, class Feed>
int64_t encode_in_chunks(int64_t frames, int channels, std::vector<T>& buf, Sample sample, Feed feed) {
    const std::size_t ch = static_cast<std::size_t>(channels);
    int64_t done = 0;
    while (done < frames) {
        const int64_t n = std::min(k_encode_chunk, frames - done);
        buf.resize(static_cast<std::size_t>(n) * ch);
        const std::size_t base = static_cast<std::size_t>(done) * ch;
        for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = sample(base + i);
        if (!feed(buf, n)) break;
        done += n;
    }
    return done;
}

// nb_seek on an encoder's file: silence from frame `at` up to `frame`.
inline int64_t encode_silence(file_writer& w, uint64_t at, int64_t frame, int channels) {
    if (frame < 0 || static_cast<uint64_t>(frame) < at) return -1;
    std::vector<int32_t> silence(static_cast<std::size_t>(k_encode_chunk * channels), 0);
    while (at < static_cast<uint64_t>(frame)) {
        const int64_t n = std::min<int64_t>(k_encode_chunk, frame - static_cast<int64_t>(at));
        if (w.write_int(silence.data(), n) != n) return -1;
        at += static_cast<uint64_t>(n);
    }
    return frame;
}

}  // namespace nb
