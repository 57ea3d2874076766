// Fuzz target: arbitrary bytes as a file on disk, changed in place and
// copied into a new WAV file.
//
// 1. The file is opened with NB_MODE_RDWR (when the library can update its
//    container), given a broadcast record and text items, and closed. When
//    the close reports success, the file must open again with the same
//    samples as before.
// 2. The file is opened for reading and its samples are copied into a new
//    WAV file (when the library writes the codec). When the close reports
//    success, the copy must hold the frames that were written, and the same
//    samples for the integer codecs.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "harness.hpp"

using namespace fuzz;

namespace {

bool write_file(const std::string& path, const uint8_t* data, std::size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// Opens path for reading and reads every sample as integers.
bool read_all(const std::string& path, nb_info& info, pass_result& out) {
    info = nb_info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_READ, &info);
    if (h == nullptr) return false;
    if (info.channels < 1 || info.channels > k_max_channels) {
        nb_close(h);
        return false;
    }
    out = read_int_pass(h, info.channels, info.frames);
    nb_close(h);
    return true;
}

void update_in_place(const std::string& path) {
    nb_info before_info;
    pass_result before;
    const bool readable = read_all(path, before_info, before);

    nb_info info{};
    nb_handle h = nb_open(path.c_str(), NB_MODE_RDWR, &info);
    if (h == nullptr) return;
    nb_broadcast bext{};
    nb_command(h, NB_CMD_GET_BROADCAST, &bext, sizeof bext);
    std::memcpy(bext.description, "changed in place", 16);
    std::memcpy(bext.originator, "nimbrel fuzz", 12);
    bext.time_ref_low = 48000;
    bext.coding_history_size = 7;
    std::memcpy(bext.coding_history, "A=PCM\r\n", 7);
    nb_command(h, NB_CMD_SET_BROADCAST, &bext, sizeof bext);
    nb_set_string(h, NB_STR_TITLE, "a title");
    nb_set_string(h, NB_STR_COMMENT, "a longer comment, of an odd length");
    nb_set_string(h, NB_STR_GENRE, "");
    if (nb_close(h) != 0) return;

    nb_info after_info;
    pass_result after;
    if (!read_all(path, after_info, after)) broken("a file updated in place no longer opens");
    if (readable && (after.frames != before.frames || after.hash != before.hash))
        broken("an update in place changed the samples");
}

// The WAV codec for a copy of a file of format code format, or 0.
int32_t wav_codec_for(int32_t format) {
    switch (format & NB_FORMAT_CODEC_MASK) {
    case NB_FORMAT_PCM_S8: return NB_FORMAT_PCM_U8;  // WAV stores 8-bit samples unsigned
    case NB_FORMAT_PCM_U8:
    case NB_FORMAT_PCM_16:
    case NB_FORMAT_PCM_24:
    case NB_FORMAT_PCM_32:
    case NB_FORMAT_ULAW:
    case NB_FORMAT_ALAW:
        return format & NB_FORMAT_CODEC_MASK;
    default:
        return 0;
    }
}

void copy_to_wav(const std::string& in_path, const std::string& out_path) {
    nb_info info{};
    nb_handle in = nb_open(in_path.c_str(), NB_MODE_READ, &info);
    if (in == nullptr) return;
    const int32_t codec = wav_codec_for(info.format);
    if (codec == 0 || info.channels < 1 || info.channels > k_max_channels) {
        nb_close(in);
        return;
    }
    nb_info out_info{};
    out_info.samplerate = info.samplerate;
    out_info.channels = info.channels;
    out_info.format = NB_FORMAT_WAV | codec;
    nb_handle out = nb_open(out_path.c_str(), NB_MODE_WRITE, &out_info);
    if (out == nullptr) {
        nb_close(in);
        return;
    }
    const int64_t per_call = frames_per_call(info.channels);
    std::vector<int32_t> buf(static_cast<std::size_t>(per_call) * info.channels);
    pass_result written;
    bool complete = true;
    while (written.frames * info.channels < k_samples_per_pass) {
        const int64_t n = nb_readf_int(in, buf.data(), per_call);
        if (n <= 0) break;
        if (nb_writef_int(out, buf.data(), n) != n) {
            complete = false;
            break;
        }
        for (int64_t i = 0; i < n * info.channels; ++i) written.hash = mix(written.hash, static_cast<uint32_t>(buf[i]));
        written.frames += n;
    }
    nb_close(in);
    if (nb_close(out) != 0 || !complete) return;

    nb_info copy_info;
    pass_result copy;
    if (!read_all(out_path, copy_info, copy)) broken("a WAV file the library wrote does not open");
    if (copy.frames != written.frames) broken("the WAV copy holds another number of frames");
    if (copy.hash != written.hash) broken("the WAV copy holds other samples");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string& dir = run_dir();
    const std::string in_path = dir + "/input.wav";
    const std::string out_path = dir + "/copy.wav";
    if (!write_file(in_path, data, size)) broken("cannot write the input file");
    update_in_place(in_path);
    if (!write_file(in_path, data, size)) broken("cannot write the input file");
    copy_to_wav(in_path, out_path);
    std::error_code ec;
    std::filesystem::remove(out_path, ec);
    std::filesystem::remove(in_path, ec);
    return 0;
}
