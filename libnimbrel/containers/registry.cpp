// The one list of containers.
//
// nb_open asks every probe and takes the highest score; on a tie the
// container listed first wins.
#include "container.hpp"

namespace nb {

extern const container_ops wav_ops;
extern const container_ops aiff_ops;
extern const container_ops au_ops;
extern const container_ops w64_ops;
extern const container_ops rf64_ops;
extern const container_ops caf_ops;
extern const container_ops flac_ops;
extern const container_ops ogg_ops;
extern const container_ops nist_ops;
extern const container_ops ircam_ops;
extern const container_ops voc_ops;
extern const container_ops svx_ops;
extern const container_ops avr_ops;
extern const container_ops paf_ops;
extern const container_ops htk_ops;
extern const container_ops pvf_ops;
extern const container_ops wve_ops;
extern const container_ops mpc2k_ops;
extern const container_ops sds_ops;
extern const container_ops xi_ops;
extern const container_ops mat4_ops;
extern const container_ops mat5_ops;
extern const container_ops sd2_ops;

namespace {
const container_ops* const k_containers[] = {
    &wav_ops,
    &aiff_ops,
    &au_ops,
    &w64_ops,
    &rf64_ops,
    &caf_ops,
    &flac_ops,
    &ogg_ops,
    &nist_ops,
    &ircam_ops,
    &voc_ops,
    &svx_ops,
    &avr_ops,
    &paf_ops,
    &htk_ops,
    &pvf_ops,
    &wve_ops,
    &mpc2k_ops,
    &sds_ops,
    &xi_ops,
    &mat4_ops,
    &mat5_ops,
    &sd2_ops,
};
}  // namespace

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
