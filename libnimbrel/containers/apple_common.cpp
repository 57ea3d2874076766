/*
 * Converts between Apple channel layout records and the library's channel maps, and sets up 'ima4'
 * decoding. Reading and writing share two tables, one of channel labels and one of whole layouts,
 * so an edit to either affects both directions. A record is read as a list of descriptions, a
 * bitmap or a known layout tag, and the resulting map is stored once its length matches the
 * channel count. Writing tries the layout table first and falls back to descriptions. The 'ima4'
 * setup stands apart: it turns a byte range into whole packets and a frame count, then installs
 * the stream on the file.
 */
#include "apple_common.hpp"

#include "../io/chunk.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "../codecs/adpcm.hpp"
#include "../io/builder.hpp"
#include "../io/reader.hpp"
#include "../streams/packet_stream.hpp"

namespace nb {

// Records the chunk as a phrase such as "the 'abcd' chunk", made to be placed inside a longer
// sentence.
void leave_behind(nb_file& f, const chunk_info& c) {
    char id[17];
    printable_id(c.id, id);
    f.meta.leave_behind(std::string("the '") + id + "' chunk");
}

namespace {

// Layout tags hold the channel count in their low 16 bits.
constexpr uint32_t k_layout_descriptions = 0;
// Compared with the whole tag, so a bitmap record matches when its low 16 bits are zero; its
// channel count comes from the bits set in the second field.
constexpr uint32_t k_layout_bitmap = 1u << 16;

// Searched by label when reading and by position when writing; the name goes to the log.
struct label_position {
    uint32_t label;
    const char* name;
    int32_t position;
};
// Order matters where a position appears twice. Labels 5 and 33 both give the rear left position,
// and 6 and 34 the rear right; the writer takes the first match, so it writes 5 and 6, while the
// reader accepts all four.
constexpr label_position k_labels[] = {
    {1, "left", NB_CHANNEL_MAP_FRONT_LEFT},
    {2, "right", NB_CHANNEL_MAP_FRONT_RIGHT},
    {3, "center", NB_CHANNEL_MAP_FRONT_CENTER},
    {4, "LFE", NB_CHANNEL_MAP_LFE},
    {5, "left surround", NB_CHANNEL_MAP_REAR_LEFT},
    {6, "right surround", NB_CHANNEL_MAP_REAR_RIGHT},
    {7, "left center", NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER},
    {8, "right center", NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER},
    {9, "center surround", NB_CHANNEL_MAP_REAR_CENTER},
    {10, "left surround direct", NB_CHANNEL_MAP_SIDE_LEFT},
    {11, "right surround direct", NB_CHANNEL_MAP_SIDE_RIGHT},
    {12, "top center surround", NB_CHANNEL_MAP_TOP_CENTER},
    {13, "vertical height left", NB_CHANNEL_MAP_TOP_FRONT_LEFT},
    {14, "vertical height center", NB_CHANNEL_MAP_TOP_FRONT_CENTER},
    {15, "vertical height right", NB_CHANNEL_MAP_TOP_FRONT_RIGHT},
    {16, "top back left", NB_CHANNEL_MAP_TOP_REAR_LEFT},
    {17, "top back center", NB_CHANNEL_MAP_TOP_REAR_CENTER},
    {18, "top back right", NB_CHANNEL_MAP_TOP_REAR_RIGHT},
    {33, "rear surround left", NB_CHANNEL_MAP_REAR_LEFT},
    {34, "rear surround right", NB_CHANNEL_MAP_REAR_RIGHT},
    {42, "mono", NB_CHANNEL_MAP_MONO},
    {200, "ambisonic W", NB_CHANNEL_MAP_AMBISONIC_B_W},
    {201, "ambisonic X", NB_CHANNEL_MAP_AMBISONIC_B_X},
    {202, "ambisonic Y", NB_CHANNEL_MAP_AMBISONIC_B_Y},
    {203, "ambisonic Z", NB_CHANNEL_MAP_AMBISONIC_B_Z},
};

// The channel bitmap uses the bit order of the WAVE channel mask.
constexpr int32_t k_bitmap_positions[18] = {
    NB_CHANNEL_MAP_FRONT_LEFT,     NB_CHANNEL_MAP_FRONT_RIGHT,          NB_CHANNEL_MAP_FRONT_CENTER,
    NB_CHANNEL_MAP_LFE,            NB_CHANNEL_MAP_REAR_LEFT,            NB_CHANNEL_MAP_REAR_RIGHT,
    NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER, NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, NB_CHANNEL_MAP_REAR_CENTER,
    NB_CHANNEL_MAP_SIDE_LEFT,      NB_CHANNEL_MAP_SIDE_RIGHT,           NB_CHANNEL_MAP_TOP_CENTER,
    NB_CHANNEL_MAP_TOP_FRONT_LEFT, NB_CHANNEL_MAP_TOP_FRONT_CENTER,     NB_CHANNEL_MAP_TOP_FRONT_RIGHT,
    NB_CHANNEL_MAP_TOP_REAR_LEFT,  NB_CHANNEL_MAP_TOP_REAR_CENTER,      NB_CHANNEL_MAP_TOP_REAR_RIGHT,
};

// Positions are in the file's channel order. The low 16 bits of the tag say how many of the eight
// slots count; the rest are zero filler and must not be read as positions.
struct layout_tag {
    uint32_t tag;
    const char* name;
    int32_t positions[8];
};
// Ls and Rs are the rear positions here, Sl and Sr the side ones. Hence tag 128 maps its own
// surround pair to the sides and its Rls and Rrs to the rear.
constexpr int32_t L = NB_CHANNEL_MAP_FRONT_LEFT, R = NB_CHANNEL_MAP_FRONT_RIGHT, C = NB_CHANNEL_MAP_FRONT_CENTER,
                  LFE = NB_CHANNEL_MAP_LFE, Ls = NB_CHANNEL_MAP_REAR_LEFT, Rs = NB_CHANNEL_MAP_REAR_RIGHT,
                  Cs = NB_CHANNEL_MAP_REAR_CENTER, Lc = NB_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                  Rc = NB_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER, Sl = NB_CHANNEL_MAP_SIDE_LEFT,
                  Sr = NB_CHANNEL_MAP_SIDE_RIGHT;
// The low half of each tag must equal the number of positions listed and stay within 8, because
// both directions use it as the length: 121u << 16 | 6 is 0x00790006, six channels. Where two rows
// list the same positions the earlier one is written, so a left/right map becomes tag 101 and 102
// is recognised on reading alone.
constexpr layout_tag k_layouts[] = {
    {100u << 16 | 1, "mono", {NB_CHANNEL_MAP_MONO}},
    {101u << 16 | 2, "stereo", {NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT}},
    {102u << 16 | 2, "stereo headphones", {NB_CHANNEL_MAP_LEFT, NB_CHANNEL_MAP_RIGHT}},
    {107u << 16 | 4, "ambisonic B-format",
     {NB_CHANNEL_MAP_AMBISONIC_B_W, NB_CHANNEL_MAP_AMBISONIC_B_X, NB_CHANNEL_MAP_AMBISONIC_B_Y, NB_CHANNEL_MAP_AMBISONIC_B_Z}},
    {108u << 16 | 4, "quadraphonic", {L, R, Ls, Rs}},
    {113u << 16 | 3, "3.0 (L R C)", {L, R, C}},
    {114u << 16 | 3, "3.0 (C L R)", {C, L, R}},
    {115u << 16 | 4, "4.0 (L R C Cs)", {L, R, C, Cs}},
    {116u << 16 | 4, "4.0 (C L R Cs)", {C, L, R, Cs}},
    {117u << 16 | 5, "5.0 (L R C Ls Rs)", {L, R, C, Ls, Rs}},
    {120u << 16 | 5, "5.0 (C L R Ls Rs)", {C, L, R, Ls, Rs}},
    {121u << 16 | 6, "5.1 (L R C LFE Ls Rs)", {L, R, C, LFE, Ls, Rs}},
    {122u << 16 | 6, "5.1 (L R Ls Rs C LFE)", {L, R, Ls, Rs, C, LFE}},
    {123u << 16 | 6, "5.1 (L C R Ls Rs LFE)", {L, C, R, Ls, Rs, LFE}},
    {124u << 16 | 6, "5.1 (C L R Ls Rs LFE)", {C, L, R, Ls, Rs, LFE}},
    {125u << 16 | 7, "6.1 (L R C LFE Ls Rs Cs)", {L, R, C, LFE, Ls, Rs, Cs}},
    {126u << 16 | 8, "7.1 (L R C LFE Ls Rs Lc Rc)", {L, R, C, LFE, Ls, Rs, Lc, Rc}},
    {127u << 16 | 8, "7.1 (C Lc Rc L R Ls Rs LFE)", {C, Lc, Rc, L, R, Ls, Rs, LFE}},
    {128u << 16 | 8, "7.1 (L R C LFE Ls Rs Rls Rrs)", {L, R, C, LFE, Sl, Sr, Ls, Rs}},
    {142u << 16 | 7, "6.1 (C L R Ls Rs Cs LFE)", {C, L, R, Ls, Rs, Cs, LFE}},
};

// Returns a pointer into the static table, or null for a label it does not list, which callers
// must test before use.
const label_position* find_label(uint32_t label) {
    for (const auto& l : k_labels)
        if (l.label == label) return &l;
    return nullptr;
}

}  // namespace

// Builds the map locally and moves it into the metadata as the last step, so each early return
// leaves an existing channel map as it was.
void parse_apple_channel_layout(const parse_context& f, const uint8_t* body, std::size_t n, int channels) {
    reader r(body, n, true);
    const uint32_t tag = r.u32();
    const uint32_t bitmap = r.u32();
    const uint32_t count = r.u32();
    // Tested before any of the three values is used, since a short body cannot supply them.
    if (!r.ok()) {
        f.log.warning("the channel layout holds %zu bytes, fewer than the 12 of its header; ignored", n);
        return;
    }
    std::vector<int32_t> map;
    if (tag == k_layout_descriptions) {
        f.log.field("Layout", "%u channel descriptions", count);
        // Each description: label, flags, three coordinates.
        if (count > r.left() / 20) {
            // Dividing the bytes left, rather than multiplying the count, cannot overflow, and it
            // bounds the loop and the map's growth before either starts. With 45 bytes left, 2
            // descriptions fit and a claim of 3 is refused.
            f.log.warning("the layout claims %u descriptions, its %zu bytes hold %zu; ignored", count, r.left(),
                          r.left() / 20);
            return;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t label = r.u32();
            // Steps over the flags (4 bytes) and the coordinates (12) to reach the next label.
            r.skip(16);
            const label_position* l = find_label(label);
            f.log.field("Channel", "%u: %s (label %u)", i, l ? l->name : "unknown", label);
            // An unknown label still takes a slot, which keeps later channels at their own index
            // and lets the map pass the length check below.
            map.push_back(l ? l->position : NB_CHANNEL_MAP_INVALID);
        }
    } else if (tag == k_layout_bitmap) {
        f.log.field("Layout", "channel bitmap 0x%08X", bitmap);
        // Channels follow the set bits from lowest to highest: 0x0000000B gives front left, front
        // right and LFE, in that order.
        for (int bit = 0; bit < 18; ++bit)
            if (bitmap & (1u << bit)) map.push_back(k_bitmap_positions[bit]);
        // The unknown bits add no entry. A bitmap of 0x00040003 in a file of 3 channels yields 2
        // positions, so the length check then drops the map.
        if (bitmap >> 18) f.log.warning("channel bitmap bits above bit 17 (0x%08X) name no known position", bitmap & ~0x3FFFFu);
    } else {
        const layout_tag* known = nullptr;
        for (const auto& l : k_layouts)
            if (l.tag == tag) known = &l;
        if (known == nullptr) {
            f.log.field("Layout", "tag %u<<16 | %u channels (no positions known)", tag >> 16, tag & 0xFFFF);
            return;
        }
        f.log.field("Layout", "%s", known->name);
        // The tag equals a table row's tag here, so its low half is that row's own count and the
        // copy stays inside the positions array.
        map.assign(known->positions, known->positions + (tag & 0xFFFF));
    }
    // A map of another length could not be matched to the channels one by one, so it is dropped
    // whole rather than cut or padded.
    if (map.size() != static_cast<std::size_t>(channels)) {
        f.log.warning("the channel layout names %zu channels, the file has %d; it is not used", map.size(), channels);
        return;
    }
    f.meta.channel_map = std::move(map);
}

// The size must be compared before std::equal runs, because that call reads map.size() entries
// from an array of 8. An empty map matches no row and comes out as a 12-byte record with no
// descriptions.
std::vector<uint8_t> apple_channel_layout(const std::vector<int32_t>& map) {
    builder b(true);
    for (const auto& l : k_layouts)
        if ((l.tag & 0xFFFF) == map.size() && std::equal(map.begin(), map.end(), l.positions)) {
            b.u32(l.tag).u32(0).u32(0);
            return std::move(b.data());
        }
    // Reached, for example, by a map of front left and front right, which is not the plain
    // left/right of the stereo tag. It becomes two descriptions with labels 1 and 2, 12 + 2 * 20 =
    // 52 bytes.
    b.u32(k_layout_descriptions).u32(0).u32(static_cast<uint32_t>(map.size()));
    for (const int32_t p : map) {
        // Plain left and right are the front ones outside a stereo layout.
        const int32_t at = p == NB_CHANNEL_MAP_LEFT ? NB_CHANNEL_MAP_FRONT_LEFT
                           : p == NB_CHANNEL_MAP_RIGHT ? NB_CHANNEL_MAP_FRONT_RIGHT
                           : p == NB_CHANNEL_MAP_CENTER ? NB_CHANNEL_MAP_FRONT_CENTER
                                                        : p;
        // Stays 0 when no row has the position; the parser finds no label 0 and reads it back as
        // an invalid position.
        uint32_t label = 0;
        for (const auto& l : k_labels)
            if (l.position == at) {
                label = l.label;
                break;
            }
        b.u32(label).u32(0).zeros(12);  // label, flags, three coordinates
    }
    return std::move(b.data());
}

// The channel check must come first: it keeps the packet size above zero for the divisions that
// follow.
status setup_ima4_stream(nb_file& f, int channels, uint64_t offset, uint64_t bytes, int64_t frames) {
    if (channels <= 0 || static_cast<std::size_t>(channels) > k_adpcm_max_channels)
        return fail(f, status::bad_channels, "IMA ADPCM data of %d channels is not supported (1 to %zu)", channels,
                    k_adpcm_max_channels);
    // With 34 bytes per channel a stereo packet is 68 bytes. 1000 bytes of data then hold 14
    // packets, 952 bytes, and the last 48 are reported and left out.
    const uint32_t packet = static_cast<uint32_t>(k_ima4_packet_bytes) * static_cast<uint32_t>(channels);
    const uint64_t packets = bytes / packet;
    if (bytes % packet != 0)
        f.log.warning("the last %llu bytes of the data are not a whole packet of %u bytes; they are ignored",
                      static_cast<unsigned long long>(bytes % packet), packet);
    // An upper bound for the frame count: 14 packets hold 14 * 64 = 896 frames. A stated count
    // below that is kept, so the surplus frames of the last packet are not presented as audio; a
    // larger one is cut to 896.
    const int64_t held = static_cast<int64_t>(packets * k_ima4_packet_frames);
    if (frames < 0) {
        frames = held;
    } else if (frames > held) {
        f.log.warning("the header gives %lld frames, the %llu packets hold %lld; reading %lld",
                      static_cast<long long>(frames), static_cast<unsigned long long>(packets),
                      static_cast<long long>(held), static_cast<long long>(held));
        frames = held;
    }
    f.log.field("IMA ADPCM", "%llu packets of %u bytes, 64 frames each", static_cast<unsigned long long>(packets), packet);
    f.info.frames = frames;
    // The stream gets the length of the whole packets, not the raw byte count, and the same frame
    // total as f.info. The lambda captures channels by value because it is called after this
    // function has returned.
    f.stream = std::make_unique<packet_stream>(*f.src, channels, offset, packets * packet, packet,
                                               static_cast<uint32_t>(k_ima4_packet_frames), frames,
                                               [channels](const uint8_t* p, std::size_t n, int16_t* out) {
                                                   return ima4_decode_packet(p, n, channels, out);
                                               });
    return status::ok;
}

}  // namespace nb
