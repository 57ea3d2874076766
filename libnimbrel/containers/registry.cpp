// The registry, built from the one list of containers (list.hpp).
#include "container.hpp"

#include "../codecs/coder.hpp"
#include "../format_names.hpp"
#include "../streams/coded_stream.hpp"

namespace nb {

#define NB_CONTAINER(name) extern const container_ops name##_ops;
#include "list.hpp"
#undef NB_CONTAINER

namespace {
const container_ops* const k_containers[] = {
#define NB_CONTAINER(name) &name##_ops,
#include "list.hpp"
#undef NB_CONTAINER
};
}  // namespace

std::span<const container_ops* const> registered_containers() { return k_containers; }

const container_ops* probe_container(const uint8_t* head, std::size_t len) {
    const container_ops* best = nullptr;
    int best_score = 0;
    for (const container_ops* c : k_containers) {
        int s = c->probe(head, len);
        if (s > best_score) {
            best = c;
            best_score = s;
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

status setup_plain_samples(nb_file& f, uint32_t format, bool big_endian, int channels, int32_t rate, uint64_t offset,
                           uint64_t bytes, int64_t frames) {
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    if (is_coded_codec(codec)) return setup_coded_samples(f, format, channels, rate, offset, bytes, frames);
    const codec_ops* ops = find_codec(codec);
    if (ops == nullptr || channels < 1) return fail(f, status::unsupported);
    const uint64_t block = static_cast<uint64_t>(ops->bytes_per_sample) * static_cast<uint64_t>(channels);
    if (frames < 0) {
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

status setup_coded_samples(nb_file& f, uint32_t format, int channels, int32_t rate, uint64_t offset, uint64_t bytes,
                           int64_t frames, int bits) {
    const uint16_t codec = static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK);
    const char* name = codec_long_name(codec);
    std::unique_ptr<sample_decoder> dec = make_decoder(codec, channels, bits);
    if (!dec) {
        if (dwvw_resolution(codec, bits ? bits : 16) != 0 && channels > 1)
            return fail(f, status::unsupported, "%s data of %d channels is not supported; only mono", name, channels);
        return fail(f, status::unsupported, "%s data of %d channels and %d bits is not supported", name ? name : "such",
                    channels, bits);
    }
    const int code_bits = coded_bits(codec);
    const int unit = code_bits != 0 ? 16 : dwvw_resolution(codec, bits);
    auto stream = std::make_unique<coded_stream>(*f.src, std::move(dec), channels, unit, offset, bytes,
                                                 frames < 0 ? INT64_MAX : frames);
    if (frames < 0) {
        if (code_bits != 0) {
            // Fixed-size codes: the bytes say how many there are.
            frames = static_cast<int64_t>(bytes * 8 / static_cast<uint64_t>(code_bits) / static_cast<uint64_t>(channels));
        } else {
            // Codes of varying length: counted by decoding them once (which
            // leaves the stream its checkpoints for seeking).
            std::vector<int32_t> scratch(16384);
            frames = 0;
            for (int64_t n; (n = stream->read_int(scratch.data(), static_cast<int64_t>(scratch.size()) / channels)) > 0;)
                frames += n;
            stream->seek(0);
        }
        stream->set_frames(frames);
    }
    fill_info(f, format, channels, rate, frames);
    f.stream = std::move(stream);
    return status::ok;
}

}  // namespace nb
