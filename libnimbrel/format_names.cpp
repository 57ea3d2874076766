/*
 * Turns numeric format codes into readable names through two constant tables, one for the
 * container field of a code and one for its codec field. The lookups mask a code down to one field
 * and scan the matching table for an equal value. A code that has a container is named by the
 * container alone, so a caller that wants its codec as well asks for that separately. The names
 * are string literals: the returned pointers stay valid for the whole run and must not be freed.
 */
#include "format_names.hpp"

#include "../library/nimbrel.h"

namespace nb {

namespace {

// value must lie within the mask that the table's lookup function applies; a row with a bit
// outside it could not match.
struct name_row {
    uint32_t value;
    const char* name;
};

// Row order does not matter while the values differ. A container without a row here gets a null
// name.
constexpr name_row k_containers[] = {
    {NB_FORMAT_WAV, "WAV (Microsoft RIFF/WAVE)"},
    {NB_FORMAT_AIFF, "AIFF (Apple/SGI Audio Interchange)"},
    {NB_FORMAT_AU, "AU (Sun/NeXT audio)"},
    {NB_FORMAT_RAW, "RAW (headerless samples)"},
    {NB_FORMAT_PAF, "PAF (Ensoniq PARIS audio)"},
    {NB_FORMAT_SVX, "IFF (Amiga 8SVX/16SV)"},
    {NB_FORMAT_NIST, "NIST SPHERE (speech corpora)"},
    {NB_FORMAT_VOC, "VOC (Creative Labs voice)"},
    {NB_FORMAT_IRCAM, "SF (Berkeley/IRCAM/CARL sound)"},
    {NB_FORMAT_W64, "W64 (Sony Wave64)"},
    {NB_FORMAT_MAT4, "MAT4 (MATLAB 4 / GNU Octave 2.0)"},
    {NB_FORMAT_MAT5, "MAT5 (MATLAB 5 / GNU Octave 2.1)"},
    {NB_FORMAT_PVF, "PVF (Portable Voice Format)"},
    {NB_FORMAT_XI, "XI (FastTracker 2 instrument)"},
    {NB_FORMAT_HTK, "HTK (HMM Tool Kit waveform)"},
    {NB_FORMAT_SDS, "SDS (MIDI Sample Dump Standard)"},
    {NB_FORMAT_AVR, "AVR (Audio Visual Research)"},
    {NB_FORMAT_WAVEX, "WAVEX (Microsoft RIFF/WAVE extensible)"},
    {NB_FORMAT_SD2, "SD2 (Digidesign Sound Designer II)"},
    {NB_FORMAT_FLAC, "FLAC (Free Lossless Audio Codec)"},
    {NB_FORMAT_CAF, "CAF (Apple Core Audio Format)"},
    {NB_FORMAT_WVE, "WVE (Psion Series 3 sound)"},
    {NB_FORMAT_OGG, "OGG (Xiph Ogg container)"},
    {NB_FORMAT_MPC2K, "MPC (Akai MPC 2000 sample)"},
    {NB_FORMAT_RF64, "RF64 (EBU RF64/BW64 for large files)"},
};

constexpr name_row k_codecs[] = {
    {NB_FORMAT_PCM_S8, "Signed 8-bit PCM"},
    {NB_FORMAT_PCM_16, "Signed 16-bit PCM"},
    {NB_FORMAT_PCM_24, "Signed 24-bit PCM"},
    {NB_FORMAT_PCM_32, "Signed 32-bit PCM"},
    {NB_FORMAT_PCM_U8, "Unsigned 8-bit PCM"},
    {NB_FORMAT_FLOAT, "32-bit IEEE float"},
    {NB_FORMAT_DOUBLE, "64-bit IEEE double"},
    {NB_FORMAT_ULAW, "u-law (G.711, 8-bit)"},
    {NB_FORMAT_ALAW, "A-law (G.711, 8-bit)"},
    {NB_FORMAT_IMA_ADPCM, "IMA ADPCM (4-bit)"},
    {NB_FORMAT_MS_ADPCM, "Microsoft ADPCM (4-bit)"},
    {NB_FORMAT_GSM610, "GSM 6.10 (13 kbit/s)"},
    {NB_FORMAT_VOX_ADPCM, "Dialogic VOX ADPCM (4-bit)"},
    {NB_FORMAT_G721_32, "G.721 ADPCM (32 kbit/s, 4-bit)"},
    {NB_FORMAT_G723_24, "G.723 ADPCM (24 kbit/s, 3-bit)"},
    {NB_FORMAT_G723_40, "G.723 ADPCM (40 kbit/s, 5-bit)"},
    {NB_FORMAT_DWVW_12, "DWVW (12-bit)"},
    {NB_FORMAT_DWVW_16, "DWVW (16-bit)"},
    {NB_FORMAT_DWVW_24, "DWVW (24-bit)"},
    {NB_FORMAT_DWVW_N, "DWVW (N-bit)"},
    {NB_FORMAT_DPCM_8, "8-bit delta PCM"},
    {NB_FORMAT_DPCM_16, "16-bit delta PCM"},
    {NB_FORMAT_VORBIS, "Xiph Vorbis (lossy)"},
    {NB_FORMAT_OPUS, "Xiph Opus (lossy)"},
    {NB_FORMAT_ALAC_16, "Apple Lossless (16-bit)"},
    {NB_FORMAT_ALAC_20, "Apple Lossless (20-bit)"},
    {NB_FORMAT_ALAC_24, "Apple Lossless (24-bit)"},
    {NB_FORMAT_ALAC_32, "Apple Lossless (32-bit)"},
};

// N is deduced from the array, so a row can be added without a count to keep in step. The first
// equal row wins.
template <std::size_t N>
const char* lookup(const name_row (&rows)[N], uint32_t v) {
    for (const auto& r : rows)
        if (r.value == v) return r.name;
    return nullptr;
}

}  // namespace

// Masking first lets a caller pass a whole code: 0x010002 is looked up as 0x010000.
const char* container_long_name(uint32_t container) { return lookup(k_containers, container & NB_FORMAT_CONTAINER_MASK); }

const char* codec_long_name(uint32_t codec) { return lookup(k_codecs, codec & NB_FORMAT_CODEC_MASK); }

const char* format_name(uint32_t code) {
    const uint32_t container = code & NB_FORMAT_CONTAINER_MASK;
    // An unknown container gives null even if the codec bits are known; there is no fallback to
    // the codec's name.
    if (container != 0) return container_long_name(container);
    return codec_long_name(code);
}

}  // namespace nb
