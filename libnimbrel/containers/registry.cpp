// The registry, built from the one list of containers (list.hpp).
#include "container.hpp"

#include "../codecs/coder.hpp"
#include "../format_names.hpp"
#include "../streams/coded_stream.hpp"
#include "../streams/planar_coded_stream.hpp"
#include "../codecs/dwvw.hpp"

namespace nb {

#define NB_CONTAINER(name) extern const container_ops name##_ops;
#include "list.hpp"
#undef NB_CONTAINER

namespace {
// The order of list.hpp carries weight: on equal scores both probes keep the earlier entry, and
// writer_for takes the first that fits.
const container_ops* const k_containers[] = {
#define NB_CONTAINER(name) &name##_ops,
#include "list.hpp"
#undef NB_CONTAINER
};
}  // namespace

std::span<const container_ops* const> registered_containers() { return k_containers; }

// Keeps the highest score given to the first len bytes. A score must be above 0 to count, so the
// result is null when no container knows the data. With scores 0, 50, 50 the second entry wins,
// since a tie does not replace the leader.
const container_ops* probe_container(const uint8_t* head, std::size_t len) {
    const container_ops* best = nullptr;
    int best_score = 0;
    for (const container_ops* c : k_containers) {
        int s = c->probe(head, len);
        if (s > best_score) {
            best = c;
            best_score = s;
            // No probe is surer than certain: the first certain one wins,
            // as it would after asking the rest.
            if (s >= 100) break;
        }
    }
    return best;
}

const container_ops* probe_container_by_path(const char* path) {
    const container_ops* best = nullptr;
    int best_score = 0;
    for (const container_ops* c : k_containers) {
        if (c->probe_path == nullptr) continue;
        int s = c->probe_path(path);
        if (s > best_score) {
            best = c;
            best_score = s;
        }
    }
    return best;
}

extern const container_ops raw_ops;
const container_ops* raw_container() { return &raw_ops; }

// Finds the first container that can write the field, as its own or as the one named in
// also_writes. The field is compared whole, so codec and byte order bits must be masked off before
// the call. A field of 0 finds nothing, even if an entry's also_writes is 0.
const container_ops* writer_for(uint32_t container_field) {
    for (const container_ops* c : k_containers)
        if (c->open_write != nullptr && container_field != 0 &&
            (c->container == container_field || c->also_writes == container_field))
            return c;
    return nullptr;
}

namespace {

// One section of seekable samples.
void fill_info(nb_file& f, uint32_t format, int channels, int32_t rate, int64_t frames) {
    f.info.frames = frames;
    f.info.samplerate = rate;
    f.info.channels = channels;
    f.info.format = static_cast<int32_t>(format);
    f.info.sections = 1;
    f.info.seekable = 1;
}

}  // namespace

// A frames of 0 or more is taken as the length; a negative one asks for it to be worked out from
// bytes. Coded codecs leave early, as that division needs a fixed number of bytes per sample.
status setup_plain_samples(nb_file& f, uint32_t format, bool big_endian, int channels, int32_t rate, uint64_t offset,
                           uint64_t bytes, int64_t frames) {
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    if (is_coded_codec(codec)) return setup_coded_samples(f, format, channels, rate, offset, bytes, frames);
    const codec_ops* ops = find_codec(codec);
    // The channel test also keeps block from being 0, or from wrapping in the cast to unsigned,
    // before it is used as a divisor.
    if (ops == nullptr || channels < 1) return fail(f, status::unsupported);
    const uint64_t block = static_cast<uint64_t>(ops->bytes_per_sample) * static_cast<uint64_t>(channels);
    if (frames < 0) {
        // For 16-bit stereo block is 4, so 1003 bytes give 250 frames and a warning about the last
        // 3.
        if (bytes % block != 0)
            f.log.warning("the last %llu bytes of the data are not a whole frame; they are ignored",
                          static_cast<unsigned long long>(bytes % block));
        frames = static_cast<int64_t>(bytes / block);
    }
    fill_info(f, format, channels, rate, frames);
    f.stream = std::make_unique<pcm_stream>(*f.src, *ops, big_endian, channels, offset, frames,
                                            static_cast<uint32_t>(block));
    return status::ok;
}

namespace {

// DWVW of several channels: channel c's stream begins on the even byte
// after the last bit of channel c - 1's frames samples. Walks the streams
// (decoding all but the last) for their offsets; sets frames to what every
// channel holds.
status setup_planar_dwvw(nb_file& f, uint16_t codec, uint32_t format, int channels, int32_t rate, uint64_t offset,
                         uint64_t bytes, int64_t frames, int bits) {
    const int res = dwvw_resolution(codec, bits);
    std::vector<uint64_t> start(static_cast<std::size_t>(channels) + 1, bytes);
    std::vector<int32_t> scratch(16384);
    int64_t held = frames;
    uint64_t at = 0;
    for (int c = 0; c < channels; ++c) {
        start[static_cast<std::size_t>(c)] = std::min(at, bytes);
        if (c == channels - 1) break;  // the last stream runs to the end of the data
        dwvw_decoder d(res);
        int64_t got = 0;
        // fed counts the bytes handed to the decoder, at is where this channel begins. Data goes
        // in by blocks of up to 64 KiB, which may reach into the next channel's stream; hence the
        // next start is worked out from bits_used, not from fed.
        uint64_t fed = at;
        while (got < frames) {
            const std::size_t lim = static_cast<std::size_t>(std::min<int64_t>(frames - got, static_cast<int64_t>(scratch.size())));
            // Called without input first, to take what the decoder can still give from earlier
            // bytes; more is fetched when that gives nothing. Each fetch moves fed on, so the loop
            // cannot run past the end of the data.
            std::size_t k = d.decode(nullptr, 0, scratch.data(), lim);
            if (k == 0) {
                if (fed >= bytes) break;
                std::size_t len = 0;
                const uint8_t* p = f.src->view(offset + fed, static_cast<std::size_t>(std::min<uint64_t>(1 << 16, bytes - fed)), len);
                if (p == nullptr || len == 0) break;
                fed += len;
                k = d.decode(p, len, scratch.data(), lim);
            }
            got += static_cast<int64_t>(k);
        }
        if (got < held) {
            f.log.warning("channel %d's DWVW stream ends after %lld of its %lld frames; reading %lld", c + 1,
                          static_cast<long long>(got), static_cast<long long>(frames), static_cast<long long>(got));
            held = got;
        }
        // Rounds up to whole 16-bit words: 33 bits make 48 / 16 * 2 = 6 bytes, 32 bits make 47 /
        // 16 * 2 = 4.
        at += (d.bits_used() + 15) / 16 * 2;
    }
    const int unit = res;
    std::vector<std::unique_ptr<coded_stream>> streams;
    for (int c = 0; c < channels; ++c) {
        const uint64_t from = start[static_cast<std::size_t>(c)];
        const uint64_t to = c == channels - 1 ? bytes : std::max(from, start[static_cast<std::size_t>(c) + 1]);
        auto s = std::make_unique<coded_stream>(*f.src, make_decoder(codec, 1, bits), 1, unit, offset + from, to - from,
                                                held);
        streams.push_back(std::move(s));
    }
    // The last channel's stream is counted as it is read; it may hold fewer.
    {
        coded_stream& last = *streams.back();
        int64_t n = 0;
        for (int64_t k; n < held && (k = last.read_int(scratch.data(), std::min<int64_t>(static_cast<int64_t>(scratch.size()), held - n))) > 0;)
            n += k;
        if (n < held) {
            f.log.warning("channel %d's DWVW stream ends after %lld of its %lld frames; reading %lld", channels,
                          static_cast<long long>(n), static_cast<long long>(frames), static_cast<long long>(n));
            held = n;
        }
        // Counting has moved the last stream forward, so it is rewound. All streams then get the
        // same length, because held may have dropped since they were made.
        last.seek(0);
        for (auto& s : streams) s->set_frames(held);
    }
    f.log.line("    %d channels, each its own DWVW stream, one after another", channels);
    fill_info(f, format, channels, rate, held);
    f.stream = std::make_unique<planar_coded_stream>(std::move(streams), unit, held);
    return status::ok;
}

}  // namespace

// A negative frames means the length is unknown. Then stated, if not negative, limits what the
// data is found to hold, and counted receives the number found before that limit. For several DWVW
// channels stated serves as the length itself, and counted receives the length asked for. On the
// ordinary path with frames given, counted is left untouched.
status setup_coded_samples(nb_file& f, uint32_t format, int channels, int32_t rate, uint64_t offset, uint64_t bytes,
                           int64_t frames, int bits, int64_t stated, int64_t* counted) {
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const char* name = codec_long_name(codec);
    if (dwvw_resolution(codec, bits) != 0 && channels > 1 && channels <= 1024) {
        if (frames < 0 && stated < 0)
            return fail(f, status::unsupported,
                        "%s data of %d channels holds one stream per channel, one after another; without a frame "
                        "count (a headerless file has none) where each one begins cannot be told, so only mono is read",
                        name, channels);
        const int64_t n = frames >= 0 ? frames : stated;
        if (counted) *counted = n;
        return setup_planar_dwvw(f, codec, format, channels, rate, offset, bytes, n, bits);
    }
    std::unique_ptr<sample_decoder> dec = make_decoder(codec, channels, bits);
    if (!dec)
        return fail(f, status::unsupported, "%s data of %d channels and %d bits is not supported", name ? name : "such",
                    channels, bits);
    const int code_bits = coded_bits(codec);
    const int unit = code_bits != 0 ? 16 : dwvw_resolution(codec, bits);
    auto stream = std::make_unique<coded_stream>(*f.src, std::move(dec), channels, unit, offset, bytes,
                                                 frames < 0 ? INT64_MAX : frames);
    if (frames < 0) {
        // With 4-bit codes and 2 channels, 1000 bytes give 8000 / 4 / 2 = 1000 frames.
        if (code_bits != 0) {
            // Fixed-size codes: the bytes say how many there are.
            frames = static_cast<int64_t>(bytes * 8 / static_cast<uint64_t>(code_bits) / static_cast<uint64_t>(channels));
        } else {
            // Codes of varying length: counted by decoding them once (which
            // leaves the stream its checkpoints for seeking).
            std::vector<int32_t> scratch(16384);
            frames = 0;
            // read_int takes a number of frames but fills in samples, so the request is divided by
            // the channels to stay within scratch.
            for (int64_t n; (n = stream->read_int(scratch.data(), static_cast<int64_t>(scratch.size()) / channels)) > 0;)
                frames += n;
            stream->seek(0);
        }
        if (counted) *counted = frames;
        // stated can shorten but not lengthen: with 1000 frames found, 900 gives 900 and 1100
        // gives 1000.
        if (stated >= 0 && frames > stated) frames = stated;
        stream->set_frames(frames);
    }
    fill_info(f, format, channels, rate, frames);
    f.stream = std::move(stream);
    return status::ok;
}

}  // namespace nb
