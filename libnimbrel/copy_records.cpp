// NB_CMD_COPY_RECORDS: a file being written takes the metadata records of
// an open file, and the chunks of a RIFF-family file the library does not
// interpret, byte for byte.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "containers/container.hpp"
#include "file.hpp"

namespace nb {

namespace {

// The chunks are held in memory until the close; a file with a chunk
// bigger than this, or more than this in all, is refused rather than copied
// without it.
constexpr uint64_t k_max_chunk = 256 * 1024 * 1024;
constexpr uint64_t k_max_total = 1024 * 1024 * 1024;

// Chunks the writer makes itself, and padding, which is not worth copying.
bool made_by_the_writer(const char id[4]) {
    static constexpr const char* k_own[] = {"fmt ", "fact", "data", "ds64", "JUNK", "junk", "PAD ", "FLLR", "free"};
    for (const char* own : k_own)
        if (std::memcmp(id, own, 4) == 0) return true;
    return false;
}

// Records whose chunk the writers of the RIFF family build themselves.
bool record_chunk(const char id[4]) {
    static constexpr const char* k_records[] = {"bext", "cart", "smpl", "inst", "cue "};
    for (const char* r : k_records)
        if (std::memcmp(id, r, 4) == 0) return true;
    return false;
}

// What `to` cannot store of the records of `from` that it was given, as
// a list for the log ("the cart, the cue points and the chunks 'iXML'"),
// empty when it stores everything. riff_chunks: the chunks of from are
// carried whole.
std::string not_held(const nb_file& to, const nb_file& from, bool riff_chunks) {
    const metadata& r = from.meta;
    std::vector<std::string> lost;
    if (r.has_broadcast && !to.update_broadcast) lost.push_back("the broadcast extension");
    if (r.has_cart && !to.update_cart && !to.holds_riff_chunks) lost.push_back("the cart");
    if (r.has_instrument && !to.holds_instrument) lost.push_back("the instrument");
    if (!r.cues.empty() && !to.update_cues && !to.holds_riff_chunks) lost.push_back("the cue points");
    if (r.channel_map.size() > 2 && !to.update_channel_map) lost.push_back("the channel map");
    static const char* const k_items[9] = {"", "title", "copyright", "software", "artist", "comment", "date", "album", "genre"};
    std::string items;
    for (int id = 1; id < 9; ++id)
        if (r.has_string[id] && (to.update_strings & (1u << id)) == 0) items += std::string(items.empty() ? "" : ", ") + k_items[id];
    if (!items.empty()) lost.push_back("the text items " + items);
    // Chunks the library does not interpret go only into a file that takes
    // chunks whole (a big-endian file's are never copied).
    std::string chunks;
    if (r.riff_family && (!riff_chunks || !to.holds_riff_chunks)) {
        for (const riff_chunk_ref& c : r.riff_chunks) {
            if (made_by_the_writer(c.id) || record_chunk(c.id)) continue;
            if (std::memcmp(c.id, "LIST", 4) == 0 || std::memcmp(c.id, "list", 4) == 0) {
                char type[4] = {};
                if (c.size >= 4 && from.src->read_exact(c.offset, type, 4) &&
                    (std::memcmp(type, "INFO", 4) == 0 || std::memcmp(type, "adtl", 4) == 0))
                    continue;  // the text items and the cue points' labels
            }
            char id[17];
            printable_id(c.id, id);
            chunks += std::string(chunks.empty() ? "'" : ", '") + id + "'";
        }
    }
    if (!to.holds_riff_chunks)
        for (const carried_chunk& c : r.foreign_chunks) {
            char id[17];
            printable_id(c.id, id);
            chunks += std::string(chunks.empty() ? "'" : ", '") + id + "'";
        }
    if (!chunks.empty()) lost.push_back((r.riff_family && !riff_chunks ? "the big-endian chunks " : "the chunks ") + chunks);
    lost.insert(lost.end(), r.left_behind.begin(), r.left_behind.end());
    std::string text;
    for (std::size_t i = 0; i < lost.size(); ++i)
        text += (i == 0 ? "" : i + 1 == lost.size() ? " and " : ", ") + lost[i];
    return text;
}

}  // namespace

int copy_records(nb_file& to, const nb_file& from) {
    if (to.mode != NB_MODE_WRITE || !to.writer || from.mode == NB_MODE_WRITE || !from.src) return 0;
    const metadata& r = from.meta;
    // The chunks first: a file that cannot give them all gives nothing.
    std::vector<carried_chunk> carried;
    uint64_t total = 0;
    // The chunks of big-endian RIFX hold their numbers big-endian: copied
    // as they are into a little-endian file they would read as other
    // numbers, so its records are built anew instead.
    const bool rifx = r.riff_family && (static_cast<uint32_t>(from.info.format) & NB_FORMAT_ENDIAN_MASK) == NB_ENDIAN_BIG;
    const bool riff_chunks = r.riff_family && !rifx;
    if (riff_chunks) {
        for (const riff_chunk_ref& c : r.riff_chunks) {
            if (made_by_the_writer(c.id)) continue;
            char id[17];
            printable_id(c.id, id);
            if (c.size > k_max_chunk || total + c.size > k_max_total) {
                char why[512];
                std::snprintf(why, sizeof why,
                              "The '%s' chunk of %s holds %llu bytes; a copy takes chunks of at most %llu MiB, and "
                              "%llu MiB in all.",
                              id, from.path.c_str(), static_cast<unsigned long long>(c.size),
                              static_cast<unsigned long long>(k_max_chunk >> 20),
                              static_cast<unsigned long long>(k_max_total >> 20));
                to.error = why;
                to.log.error("the '%s' chunk is not copied: it is over the limit", id);
                return 0;
            }
            carried_chunk k;
            std::memcpy(k.id, c.id, 4);
            // Wave64's list is RIFF's LIST.
            if (std::memcmp(k.id, "list", 4) == 0) std::memcpy(k.id, "LIST", 4);
            k.after_data = c.after_data;
            k.body.resize(static_cast<std::size_t>(c.size));
            if (!from.src->read_exact(c.offset, k.body.data(), k.body.size())) {
                (void)fail(to, status::io_error, "the '%s' chunk of %s could not be read", id, from.path.c_str());
                return 0;
            }
            total += c.size;
            carried.push_back(std::move(k));
        }
    } else if (!r.riff_family) {
        // A FLAC file's foreign RIFF chunks, held in memory already (and
        // bounded by its reader).
        for (const carried_chunk& c : r.foreign_chunks) carried.push_back(c);
    }
    metadata& m = to.meta;
    m.has_broadcast = r.has_broadcast;
    m.broadcast = r.broadcast;
    m.broadcast_truncated = r.broadcast_truncated;
    m.has_cart = r.has_cart;
    m.cart = r.cart;
    m.has_instrument = r.has_instrument;
    m.instrument = r.instrument;
    m.instrument_from_smpl = r.instrument_from_smpl;
    m.instrument_from_inst = r.instrument_from_inst;
    if (static_cast<int32_t>(r.channel_map.size()) == to.info.channels) m.channel_map = r.channel_map;
    m.speaker_mask = r.speaker_mask;
    m.cues = r.cues;
    for (int id = 0; id < 9; ++id) {
        m.strings[id] = r.strings[id];
        m.has_string[id] = r.has_string[id];
    }

    m.carried.clear();
    m.copied.reset();
    auto snapshot = std::make_shared<metadata>(m);
    m.carried = std::move(carried);
    snapshot->riff_family = riff_chunks;
    snapshot->wave_extensible = r.wave_extensible;
    snapshot->wave_channel_mask = r.wave_channel_mask;
    m.copied = std::move(snapshot);
    to.metadata_changed = true;
    to.log.line("Took the records of %s, and %zu chunks whole", from.path.c_str(), m.carried.size());
    if (rifx) to.log.line("    (a big-endian RIFX file: its records are written anew, no chunk is copied whole)");
    // What the new file has no place for is said, not dropped in silence.
    if (const std::string lost = not_held(to, from, riff_chunks); !lost.empty())
        to.log.warning("%s files cannot hold %s of %s; the new file is written without them", to.container->name,
                       lost.c_str(), from.path.c_str());
    return 1;
}

}  // namespace nb
