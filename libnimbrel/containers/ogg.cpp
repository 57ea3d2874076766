// Ogg files: finds the logical streams that begin the file (their first
// pages all come before any other page) and hands the first FLAC, Vorbis
// or Opus stream to the reader of its codec.
#include "ogg.hpp"

#include <cinttypes>
#include <cstring>

#include "../io/reader.hpp"

namespace nb {

namespace {

// An Ogg page header: "OggS", version, flags, granule position (8),
// serial number (4), page sequence (4), CRC (4), segment count, then the
// segment table.
constexpr std::size_t k_page_header = 27;
constexpr uint8_t k_flag_bos = 0x02;
constexpr int k_max_bos_pages = 256;

struct codec_ident {
    const char* magic;
    std::size_t len;
    ogg_codec codec;
    const char* name;
};
// Identification packets of the codecs Ogg commonly carries.
constexpr codec_ident k_idents[] = {
    {"\x7F" "FLAC", 5, ogg_codec::flac, "FLAC"},
    {"\x01vorbis", 7, ogg_codec::vorbis, "Vorbis"},
    {"OpusHead", 8, ogg_codec::opus, "Opus"},
    {"Speex   ", 8, ogg_codec::none, "Speex (not read by this library)"},
    {"CELT    ", 8, ogg_codec::none, "CELT (not read by this library)"},
    {"PCM     ", 8, ogg_codec::none, "Ogg PCM (not read by this library)"},
    {"\x80theora", 7, ogg_codec::none, "Theora video"},
    {"\x80kate", 5, ogg_codec::none, "Kate text"},
    {"fishead", 8, ogg_codec::none, "Skeleton index"},
    {"BBCD", 5, ogg_codec::none, "Dirac video"},
};

const codec_ident* ogg_identify(const uint8_t* p, std::size_t n) {
    for (const auto& i : k_idents)
        if (n >= i.len && std::memcmp(p, i.magic, i.len) == 0) return &i;
    return nullptr;
}

int ogg_probe(const uint8_t* head, std::size_t len) {
    if (len < k_page_header || std::memcmp(head, "OggS", 4) != 0 || head[4] != 0) return 0;
    const std::size_t packet = k_page_header + head[26];
    if (packet < len) {
        const codec_ident* id = ogg_identify(head + packet, len - packet);
        if (id != nullptr && id->codec != ogg_codec::none) return 100;
    }
    // Some other stream comes first; an audio stream may follow it.
    return 60;
}

struct bos_page {
    uint32_t serial;
    uint64_t offset;
    const codec_ident* ident;
};

status ogg_open_read(nb_file& f) {
    f.log.line("Ogg file");
    source& src = *f.src;
    uint64_t at = 0;
    bos_page chosen{};
    int streams = 0;
    bool have = false;
    while (streams < k_max_bos_pages) {
        uint8_t h[k_page_header + 255];
        if (!src.read_exact(at, h, k_page_header)) break;
        if (std::memcmp(h, "OggS", 4) != 0) {
            if (streams == 0) return fail(f, status::malformed, "there is no Ogg page at offset %" PRIu64, at);
            break;
        }
        if (!(h[5] & k_flag_bos)) break;  // the first pages of the logical streams are over
        const unsigned segs = h[26];
        if (!src.read_exact(at + k_page_header, h + k_page_header, segs)) {
            f.log.warning("the Ogg page at offset %" PRIu64 " is cut off in its segment table", at);
            break;
        }
        uint64_t body = 0;
        for (unsigned i = 0; i < segs; ++i) body += h[k_page_header + i];
        uint8_t packet[16] = {};
        const std::size_t got = src.read_at(at + k_page_header + segs, packet, sizeof packet);
        const uint32_t serial = load_u32le(h + 14);
        const codec_ident* id = ogg_identify(packet, got);
        ++streams;
        f.log.line("Ogg stream serial 0x%08X, first page at offset %" PRIu64 ": %s", serial, at,
                   id ? id->name : "unknown codec");
        if (!have && id != nullptr && id->codec != ogg_codec::none) {
            chosen = {serial, at, id};
            have = true;
        }
        at += k_page_header + segs + body;
    }
    if (streams == 0) return fail(f, status::truncated, "the file is too short for an Ogg page");
    if (!have) return fail(f, status::unsupported, "the Ogg file holds no FLAC, Vorbis or Opus stream");
    if (streams > 1)
        f.log.line("%d logical streams are multiplexed; the %s stream 0x%08X is read", streams, chosen.ident->name,
                   chosen.serial);
    switch (chosen.ident->codec) {
    case ogg_codec::flac: return flac_open_ogg(f, chosen.serial);
    default: break;
    }
    return fail(f, status::unsupported, "Ogg %s streams are not read by this library", chosen.ident->name);
}

}  // namespace

extern const container_ops ogg_ops = {
    .container = NB_FORMAT_OGG,
    .name = "Ogg",
    .probe = ogg_probe,
    .open_read = ogg_open_read,
    .open_write = nullptr,
    .open_rdwr = nullptr,
};

}  // namespace nb
