// The registry, built from the one list of containers (list.hpp).
#include "container.hpp"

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

const container_ops* writer_for(uint32_t container_field) {
    for (const container_ops* c : k_containers)
        if (c->open_write != nullptr && container_field != 0 &&
            (c->container == container_field || c->also_writes == container_field))
            return c;
    return nullptr;
}

status setup_plain_samples(nb_file& f, uint32_t format, bool big_endian, int channels, int32_t rate, uint64_t offset,
                           uint64_t bytes, int64_t frames) {
    const codec_ops* ops = find_codec(static_cast<uint16_t>(format & NB_FORMAT_CODEC_MASK));
    if (ops == nullptr || channels < 1) return fail(f, status::unsupported);
    const uint64_t block = static_cast<uint64_t>(ops->bytes_per_sample) * static_cast<uint64_t>(channels);
    if (frames < 0) {
        if (bytes % block != 0)
            f.log.warning("the last %llu bytes of the data are not a whole frame; they are ignored",
                          static_cast<unsigned long long>(bytes % block));
        frames = static_cast<int64_t>(bytes / block);
    }
    f.info.frames = frames;
    f.info.samplerate = rate;
    f.info.channels = channels;
    f.info.format = static_cast<int32_t>(format);
    f.info.sections = 1;
    f.info.seekable = 1;
    f.stream = std::make_unique<pcm_stream>(*f.src, *ops, big_endian, channels, offset, frames,
                                            static_cast<uint32_t>(block));
    return status::ok;
}

}  // namespace nb
