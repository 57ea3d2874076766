// Vorbis in RIFF/WAVE: the format tags 0x674F to 0x6751 and 0x676F to
// 0x6771 (the modes of one encoder's Vorbis codec for WAVE) store a whole
// Ogg Vorbis stream, headers and all, in the 'data' chunk. It is decoded
// as an Ogg file would be; the 'fmt ' fields are only compared with it.
#include <cstring>

#include "ogg.hpp"
#include "riff_common.hpp"

namespace nb {

status wave_vorbis_setup(nb_file& f, const wave_format& fmt, const wave_data& data) {
    uint8_t magic[4] = {};
    if (data.bytes < 4 || !f.src->read_exact(data.offset, magic, 4) || std::memcmp(magic, "OggS", 4) != 0)
        return fail(f, status::unsupported,
                    "format tag 0x%04X holds Vorbis data without Ogg pages, which this library cannot read", fmt.coding());
    f.log.line("    the 'data' chunk holds an Ogg Vorbis stream of %llu bytes", static_cast<unsigned long long>(data.bytes));
    const uint32_t container = f.container->container;
    if (status st = vorbis_open_range(f, data.offset, data.bytes); st != status::ok) return st;
    if (f.info.channels != fmt.channels || static_cast<uint32_t>(f.info.samplerate) != fmt.rate)
        f.log.warning("'fmt ' gives %u channels at %u Hz, the Vorbis stream %d at %d Hz; the stream's are used", fmt.channels,
                      fmt.rate, f.info.channels, f.info.samplerate);
    f.info.format = static_cast<int32_t>(container | NB_FORMAT_VORBIS);
    return status::ok;
}

}  // namespace nb
