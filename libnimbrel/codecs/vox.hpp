// Dialogic (OKI) ADPCM: 4-bit codes of 12-bit samples with an adaptive
// step of 49 sizes, two codes a byte, the first in the high nibble.
#pragma once

#include <cstdint>

namespace nb {

struct vox_state {
    int signal = 0;  // last 12-bit sample, -2048..2047
    int index = 0;   // step index, 0..48
};

// Decodes one code; gives the 12-bit sample.
int vox_decode(vox_state& s, unsigned code);
// Codes a 12-bit sample (-2048..2047) and advances the state as the
// decoder will.
unsigned vox_encode(vox_state& s, int sample);

}  // namespace nb
