// Ogg files: finds the logical streams that begin the file (their first
// pages all come before any other page) and hands the first FLAC, Vorbis
// or Opus stream to the reader of its codec.
#include "ogg.hpp"
#include "xiph_write.hpp"

#include <cinttypes>
#include <cstring>
#include <unordered_map>

#include "../format_names.hpp"
#include "../io/reader.hpp"

namespace nb {

namespace {

// An Ogg page header: "OggS", version, flags, granule position (8),
// serial number (4), page sequence (4), CRC (4), segment count, then the
// segment table.
constexpr std::size_t k_page_header = 27;
constexpr uint8_t k_flag_bos = 0x02;
constexpr int k_max_bos_pages = 256;

// len is given apart from magic because it may count the literal's terminating zero, as the 5 for
// "BBCD" does. The FLAC literal is split in two because F is a hexadecimal digit and would
// otherwise join the \x7F escape. An entry with ogg_codec::none is there only to be named in the
// log.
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

// Compares only when the n bytes at hand cover the magic, so a short packet simply fails to match.
// The pointer returned goes to the constant table and stays valid for the whole run.
const codec_ident* ogg_identify(const uint8_t* p, std::size_t n) {
    for (const auto& i : k_idents)
        if (n >= i.len && std::memcmp(p, i.magic, i.len) == 0) return &i;
    return nullptr;
}

// 100 needs the first packet to name a codec the library reads. 60 means an Ogg page whose packet
// is something else or lies beyond len.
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

// Eight bytes per step through eight tables.
struct ogg_crc_tables {
    // t[k][i] is the CRC of byte i followed by k zero bytes. t[0] is the usual bytewise table, and
    // each further table pushes the one before through one more zero byte.
    uint32_t t[8][256];
    constexpr ogg_crc_tables() : t() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[0][i] = r;
        }
        for (int k = 1; k < 8; ++k)
            for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    }
};
constexpr ogg_crc_tables k_crc{};

}  // namespace

// Takes the CRC so far and returns it extended by n bytes, so a page can be checked in pieces: the
// header first, then each part of the body. A page starts from 0 and has no final inversion, as
// Ogg defines it.
uint32_t ogg_crc(uint32_t crc, const uint8_t* p, std::size_t n) {
    const auto& t = k_crc.t;
    while (n >= 8) {
        // The running CRC is folded into the first four bytes, read big-endian. Byte 0 still has
        // seven bytes behind it in this step and so goes through t[7], byte 7 through t[0]; the
        // XOR of the eight results is the CRC after all of them.
        crc ^= static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xFF] ^ t[5][(crc >> 8) & 0xFF] ^ t[4][crc & 0xFF] ^ t[3][p[4]] ^
              t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
    return crc;
}

namespace {

constexpr int k_max_page_warnings = 20;
constexpr uint64_t k_max_resync = 1 << 20;  // bytes searched for the next page

constexpr std::size_t k_max_kept_pages = 1 << 20;

// Walks every page of the file once: checks each page's CRC and each
// stream's page sequence, so that damage the decoders conceal (a dropped
// page at the start of the audio, say) is still reported. Counts the
// links of a chain, and keeps where each page is for the codec readers.
void ogg_check_pages(nb_file& f, ogg_pages& kept) {
    source& src = *f.src;
    const uint64_t size = src.size();
    uint64_t at = 0;
    uint64_t pages = 0, bad = 0;
    int links = 0, warnings = 0;
    // True while first pages follow one another, so that several streams starting together count
    // as one link of a chain.
    bool in_headers = false;
    std::unordered_map<uint32_t, uint32_t> next_seq;
    // Each problem clears intact, also those past the limit whose text is not logged; warnings
    // goes on counting for the summary at the end.
    auto warn = [&](const char* fmt, auto... args) {
        kept.intact = false;
        if (++warnings <= k_max_page_warnings) f.log.warning(fmt, args...);
    };
    while (at < size) {
        uint8_t h[k_page_header + 255];
        const std::size_t got = src.read_at(at, h, k_page_header);
        if (got < k_page_header || std::memcmp(h, "OggS", 4) != 0) {
            // Search forward for the capture pattern of the next page.
            uint64_t next = at + 1;
            bool found = false;
            while (next < size && next - at < k_max_resync) {
                std::size_t n = 0;
                const uint8_t* p = src.view(next, 64 * 1024, n);
                if (p == nullptr || n == 0) break;
                const void* hit = n >= 4 ? memmem(p, n, "OggS", 4) : nullptr;
                if (hit != nullptr) {
                    next += static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - p);
                    found = true;
                    break;
                }
                // Consecutive windows overlap by 3 bytes, so that a capture pattern split across
                // their border is still found. With 3 bytes or fewer the step is all of them,
                // which keeps the loop moving.
                next += n > 3 ? n - 3 : n;
            }
            if (!found) {
                if (got < k_page_header && std::memcmp(h, "OggS", std::min<std::size_t>(got, 4)) == 0)
                    warn("the last Ogg page, at offset %" PRIu64 ", is cut off", at);
                else
                    warn("%" PRIu64 " bytes at offset %" PRIu64 " are not Ogg pages", size - at, at);
                break;
            }
            warn("%" PRIu64 " bytes at offset %" PRIu64 " are not an Ogg page; skipped", next - at, at);
            at = next;
            continue;
        }
        const unsigned segs = h[26];
        uint64_t body = 0;
        if (src.read_at(at + k_page_header, h + k_page_header, segs) != segs) {
            warn("the last Ogg page, at offset %" PRIu64 ", is cut off", at);
            break;
        }
        for (unsigned i = 0; i < segs; ++i) body += h[k_page_header + i];
        const uint64_t header = k_page_header + segs;
        // The whole segment table has been read, so at + header is at most size and the
        // subtraction cannot wrap. A body is at most 255 * 255 = 65025 bytes, which fits the
        // 32-bit sizes kept below.
        if (body > size - at - header) {
            warn("the last Ogg page, at offset %" PRIu64 ", is cut off (%" PRIu64 " of its %" PRIu64 " bytes are in the file)", at,
                 size - at, header + body);
            break;
        }
        const uint32_t stored = load_u32le(h + 22);
        // The CRC of a page is defined with its own field set to zero, so the stored value is
        // taken out first.
        std::memset(h + 22, 0, 4);
        uint32_t crc = ogg_crc(0, h, header);
        for (uint64_t done = 0; done < body;) {
            std::size_t n = 0;
            const uint8_t* p = src.view(at + header + done, static_cast<std::size_t>(body - done), n);
            if (p == nullptr || n == 0) break;
            crc = ogg_crc(crc, p, n);
            done += n;
        }
        ++pages;
        const uint32_t serial = load_u32le(h + 14);
        const uint32_t seq = load_u32le(h + 18);
        if (crc == stored && kept.complete) {
            if (kept.pages.size() < k_max_kept_pages) {
                kept.pages.push_back({at, static_cast<uint32_t>(header), static_cast<uint32_t>(body),
                                      static_cast<int64_t>(load_u64le(h + 6)), serial, seq, h[5]});
            } else {
                // A list that silently stopped short would mislead, so at the limit it is emptied
                // and complete is cleared to say so.
                kept.complete = false;
                kept.pages = {};
            }
        }
        if (crc != stored) {
            ++bad;
            warn("the Ogg page at offset %" PRIu64 " fails its CRC check; its data is lost", at);
        } else {
            if (h[5] & k_flag_bos) {
                if (!in_headers) ++links;
                in_headers = true;
                next_seq[serial] = seq + 1;
            } else {
                in_headers = false;
                auto it = next_seq.find(serial);
                if (it != next_seq.end()) {
                    if (seq != it->second) kept.intact = false;
                    // Once a page has failed its CRC a gap in the numbers is to be expected, so
                    // from then on only intact is cleared and no message is logged.
                    if (seq != it->second && bad == 0) {
                        warn("Ogg stream 0x%08X jumps from page %u to page %u at offset %" PRIu64 "; pages are missing", serial,
                             it->second, seq, at);
                    }
                    // Continues from the page actually seen, so one gap gives one warning and not
                    // one for each later page.
                    it->second = seq + 1;
                }
            }
        }
        at += header + body;
    }
    f.log.line("%" PRIu64 " Ogg pages, %d link%s", pages, links, links == 1 ? "" : "s");
    if (warnings > k_max_page_warnings) f.log.warning("%d more page problems are not shown", warnings - k_max_page_warnings);
}

struct bos_page {
    uint32_t serial;
    uint64_t offset;
    const codec_ident* ident;
};

// Goes over the file twice: this loop visits just the first pages at its start and picks the
// stream, then ogg_check_pages walks all pages before the codec's reader is called with the chosen
// serial number.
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
    ogg_pages pages;
    // Runs for Vorbis as well, whose reader is not given the list, because the damage found is
    // logged whatever the codec.
    ogg_check_pages(f, pages);
    switch (chosen.ident->codec) {
    case ogg_codec::flac: return flac_open_ogg(f, chosen.serial, pages);
    case ogg_codec::vorbis: return vorbis_open_ogg(f, chosen.serial);
    case ogg_codec::opus: return opus_open_ogg(f, chosen.serial, pages);
    default: break;
    }
    return fail(f, status::unsupported, "Ogg %s streams are not read by this library", chosen.ident->name);
}

// Which writer makes an Ogg stream of each codec.
struct ogg_write_row {
    uint16_t codec;
    // The PCM rows use lambdas, which convert to this pointer because they capture nothing; they
    // supply the second argument of flac_open_write.
    status (*open)(nb_file& f);
};
constexpr ogg_write_row k_ogg_writers[] = {
    {NB_FORMAT_PCM_S8, [](nb_file& f) { return flac_open_write(f, true); }},
    {NB_FORMAT_PCM_16, [](nb_file& f) { return flac_open_write(f, true); }},
    {NB_FORMAT_PCM_24, [](nb_file& f) { return flac_open_write(f, true); }},
    {NB_FORMAT_PCM_32, [](nb_file& f) { return flac_open_write(f, true); }},
    {NB_FORMAT_VORBIS, vorbis_open_write},
    {NB_FORMAT_OPUS, opus_open_write},
};

// A PCM sample format selects FLAC here, since the table sends the four PCM codecs to
// flac_open_write. If the codec has no long name, the message ends after the list of what can be
// written.
status ogg_open_write(nb_file& f) {
    const uint16_t codec = static_cast<uint16_t>(f.info.format & NB_FORMAT_CODEC_MASK);
    for (const auto& r : k_ogg_writers)
        if (r.codec == codec) return r.open(f);
    const char* name = codec_long_name(codec);
    return fail(f, status::cannot_write_format, "this library writes Ogg streams of FLAC (PCM of 8 to 32 bits), Vorbis and Opus%s%s%s",
                name ? ", not of " : "", name ? name : "", name ? " samples" : "");
}

}  // namespace

extern const container_ops ogg_ops = {
    .container = NB_FORMAT_OGG,
    .name = "Ogg",
    .probe = ogg_probe,
    .open_read = ogg_open_read,
    .open_write = ogg_open_write,
    .open_rdwr = nullptr,
};

}  // namespace nb
