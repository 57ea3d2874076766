// The metadata records of RIFF files: broadcast extension ('bext'), cart
// ('cart'), sampler ('smpl') and instrument ('inst') chunks, and the
// channel map of the extensible format.
#include "riff_common.hpp"

namespace nb {

bool parse_riff_record(nb_file&, const chunk_info&, bool) { return false; }

void riff_channel_map(nb_file&, const wave_format&) {}

}  // namespace nb
