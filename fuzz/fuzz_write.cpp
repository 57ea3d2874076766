// Fuzz target: the writers. The input chooses a container, a codec, the
// channels, the rate and byte order, then a sequence of writes (integer or
// double blocks of varying sizes, text items, a broadcast record, a channel
// map); the samples come from the input too. When the close reports success the file
// must open again with the channels and frames written, every promise of a
// reader must hold, and integer PCM must give back the samples written, cut
// to the codec's width.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "harness.hpp"

using namespace fuzz;

namespace {

constexpr uint32_t k_containers[] = {
    NB_FORMAT_WAV,  NB_FORMAT_AIFF,  NB_FORMAT_AU,   NB_FORMAT_RAW,  NB_FORMAT_PAF,   NB_FORMAT_SVX,  NB_FORMAT_NIST,
    NB_FORMAT_VOC,  NB_FORMAT_IRCAM, NB_FORMAT_W64,  NB_FORMAT_MAT4, NB_FORMAT_MAT5,  NB_FORMAT_PVF,  NB_FORMAT_XI,
    NB_FORMAT_HTK,  NB_FORMAT_SDS,   NB_FORMAT_AVR,  NB_FORMAT_WAVEX, NB_FORMAT_SD2,  NB_FORMAT_FLAC, NB_FORMAT_CAF,
    NB_FORMAT_WVE,  NB_FORMAT_OGG,   NB_FORMAT_MPC2K, NB_FORMAT_RF64,
};
constexpr uint32_t k_codecs[] = {
    NB_FORMAT_PCM_S8,    NB_FORMAT_PCM_16,    NB_FORMAT_PCM_24,    NB_FORMAT_PCM_32,  NB_FORMAT_PCM_U8,
    NB_FORMAT_FLOAT,     NB_FORMAT_DOUBLE,    NB_FORMAT_ULAW,      NB_FORMAT_ALAW,    NB_FORMAT_IMA_ADPCM,
    NB_FORMAT_MS_ADPCM,  NB_FORMAT_GSM610,    NB_FORMAT_VOX_ADPCM, NB_FORMAT_G721_32, NB_FORMAT_G723_24,
    NB_FORMAT_G723_40,   NB_FORMAT_DWVW_12,   NB_FORMAT_DWVW_16,   NB_FORMAT_DWVW_24, NB_FORMAT_DPCM_8,
    NB_FORMAT_DPCM_16,   NB_FORMAT_VORBIS,    NB_FORMAT_OPUS,      NB_FORMAT_ALAC_16, NB_FORMAT_ALAC_20,
    NB_FORMAT_ALAC_24,   NB_FORMAT_ALAC_32,
};
constexpr int32_t k_rates[] = {8000, 11025, 16000, 22050, 44100, 48000, 96000, 8363, 1};
constexpr uint32_t k_endians[] = {NB_ENDIAN_FILE, NB_ENDIAN_LITTLE, NB_ENDIAN_BIG, NB_ENDIAN_CPU};
constexpr int64_t k_max_frames = 1 << 15;  // written per input

// The input, read byte by byte; 0 once it is used up.
struct reader {
    const uint8_t* p;
    std::size_t n;
    std::size_t at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    uint32_t u32() { return u8() | uint32_t{u8()} << 8 | uint32_t{u8()} << 16 | uint32_t{u8()} << 24; }
    bool done() const { return at >= n; }
};

// Bits of each sample an integer PCM or lossless codec keeps; 0 for the
// others.
int kept_bits(uint32_t codec) {
    switch (codec) {
    case NB_FORMAT_PCM_S8:
    case NB_FORMAT_PCM_U8:
    case NB_FORMAT_DPCM_8: return 8;
    case NB_FORMAT_PCM_16:
    case NB_FORMAT_ALAC_16:
    case NB_FORMAT_DPCM_16: return 16;
    case NB_FORMAT_ALAC_20: return 20;
    case NB_FORMAT_PCM_24:
    case NB_FORMAT_ALAC_24: return 24;
    case NB_FORMAT_PCM_32:
    case NB_FORMAT_ALAC_32: return 32;
    default: return 0;
    }
}

// The same in a container: a sample dump holds 28 bits at most, PVF keeps
// 32-bit samples at the 24-bit scale its own tools use, and 8SVX's
// 8-bit DPCM is its Fibonacci-delta coding, which takes steps of 16 sizes
// only and so gives back other samples.
int kept_bits(uint32_t container, uint32_t codec) {
    if (container == NB_FORMAT_SDS && codec == NB_FORMAT_PCM_32) return 28;
    if (container == NB_FORMAT_PVF && codec == NB_FORMAT_PCM_32) return 24;  // stored at 24-bit scale
    if (container == NB_FORMAT_SVX && codec == NB_FORMAT_DPCM_8) return 0;
    return kept_bits(codec);
}

// Codecs whose files hold exactly the frames written; the others fill a
// last block.
bool exact_frames(uint32_t container, uint32_t codec, int32_t rate) {
    // Headerless DWVW has no count, and the padding of its last word may
    // decode to a sample or two more.
    if (container == NB_FORMAT_RAW && codec >= NB_FORMAT_DWVW_12 && codec <= NB_FORMAT_DWVW_N) return false;
    if (codec == NB_FORMAT_OPUS) return rate == 48000;  // other rates are decoded at 48 kHz
    // 24-bit PAF fills its last block of ten frames with silence.
    if (container == NB_FORMAT_PAF && codec == NB_FORMAT_PCM_24) return false;
    return kept_bits(codec) != 0 || codec == NB_FORMAT_FLOAT || codec == NB_FORMAT_DOUBLE || codec == NB_FORMAT_ULAW ||
           codec == NB_FORMAT_ALAW || codec == NB_FORMAT_VORBIS ||
           (codec >= NB_FORMAT_DWVW_12 && codec <= NB_FORMAT_DWVW_N) || codec == NB_FORMAT_DPCM_8 ||
           codec == NB_FORMAT_DPCM_16 || (codec >= NB_FORMAT_ALAC_16 && codec <= NB_FORMAT_ALAC_32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    reader in{data, size};
    const uint32_t container = k_containers[in.u8() % std::size(k_containers)];
    const uint32_t codec = k_codecs[in.u8() % std::size(k_codecs)];
    const int channels = 1 + in.u8() % 8;
    int32_t rate = k_rates[in.u8() % std::size(k_rates)];
    if (rate == 1) rate = static_cast<int32_t>(1 + in.u32() % 400000);
    const uint32_t endian = k_endians[in.u8() % std::size(k_endians)];

    const std::string path = run_dir() + "/written";
    nb_info info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = static_cast<int32_t>(container | codec | endian);
    nb_handle h = nb_open(path.c_str(), NB_MODE_WRITE, &info);
    if (h == nullptr) return 0;

    // The writes, and the integer samples as a reader must give them back.
    const int bits = kept_bits(container, codec);
    const uint32_t mask = bits == 0 ? 0 : static_cast<uint32_t>(UINT64_C(0xFFFFFFFF) << (32 - bits));
    bool only_ints = true;
    int64_t written = 0;
    uint64_t hash = 0;
    bool ok = true;
    std::vector<int32_t> ints;
    std::vector<double> doubles;
    while (!in.done() && written < k_max_frames && ok) {
        const uint8_t op = in.u8();
        const int64_t frames = std::min<int64_t>((op >> 2) * 37 % 1500 + (op & 0x80 ? 1 : 0), k_max_frames - written);
        switch (op & 3) {
        case 0: {
            ints.assign(static_cast<std::size_t>(frames) * channels, 0);
            for (auto& v : ints) v = static_cast<int32_t>(in.u8() % 4 == 0 ? in.u32() : static_cast<uint32_t>(in.u8()) << 24);
            const int64_t n = nb_writef_int(h, ints.data(), frames);
            if (n != frames) ok = false;
            for (int64_t i = 0; i < n * channels; ++i) hash = mix(hash, static_cast<uint32_t>(ints[i]) & mask);
            written += n;
            break;
        }
        case 1: {
            doubles.assign(static_cast<std::size_t>(frames) * channels, 0.0);
            for (auto& v : doubles) v = (static_cast<int8_t>(in.u8()) / 100.0);  // up to 1.27: some clip
            const int64_t n = nb_writef_double(h, doubles.data(), frames);
            if (n != frames) ok = false;
            only_ints = false;
            written += n;
            break;
        }
        case 2:
            nb_set_string(h, 1 + in.u8() % 8, std::string(in.u8() % 40, static_cast<char>('a' + in.u8() % 26)).c_str());
            break;
        default: {
            if (in.u8() & 1) {
                // A channel map: some positions name none, and the size
                // may be wrong; the writer must refuse those.
                std::vector<int32_t> map(static_cast<std::size_t>(channels));
                for (auto& p : map) p = in.u8() % (NB_CHANNEL_MAP_MAX + 2);
                const int bytes = static_cast<int>(4 * map.size()) - (in.u8() % 8 == 0 ? 4 : 0);
                nb_command(h, NB_CMD_SET_CHANNEL_MAP, map.data(), bytes);
                break;
            }
            nb_broadcast bext{};
            std::memset(bext.description, 'd', in.u8() % sizeof bext.description);
            bext.coding_history_size = in.u8() % 40;
            std::memset(bext.coding_history, 'h', bext.coding_history_size);
            nb_command(h, NB_CMD_SET_BROADCAST, &bext, sizeof bext);
            break;
        }
        }
    }
    if (nb_close(h) != 0 || !ok) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return 0;
    }

    nb_info back{};
    if (container == NB_FORMAT_RAW) back = info;  // a headerless file is read as described
    h = nb_open(path.c_str(), NB_MODE_READ, &back);
    // A headerless file of no frames is an empty file, which no open takes.
    if (h == nullptr && container == NB_FORMAT_RAW && written == 0) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return 0;
    }
    if (h == nullptr) broken("a file the library wrote does not open");
    if (back.channels != channels) broken("a written file reads back with other channels");
    if (back.frames != NB_FRAMES_UNKNOWN) {
        if (exact_frames(container, codec, rate) && back.frames != written) broken("a written file reads back with other frames");
        // Opus is decoded at 48 kHz whatever rate went in, so its count is
        // in other frames than the written ones.
        const bool same_rate = back.samplerate == rate;
        if (!same_rate && codec != NB_FORMAT_OPUS) broken("a written file reads back at another rate");
        if (same_rate && back.frames < written) broken("a written file reads back with fewer frames");
    }
    const pass_result first = read_int_pass(h, channels, back.frames);
    if (!first.capped) {
        if (exact_frames(container, codec, rate) && first.frames != written) broken("a written file reads other frames than written");
        if (bits != 0 && only_ints && first.frames == written && first.hash != hash)
            broken("a written file gives back other samples");
        if (first.frames > 0) {
            const int64_t mid = first.frames / 2;
            if (nb_seek(h, mid) != mid) broken("a seek inside a written file failed");
            const pass_result tail = read_int_pass(h, channels, back.frames);
            if (tail.frames != first.frames - mid) broken("a read after a seek in a written file gave other frames");
        }
    }
    nb_close(h);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return 0;
}
