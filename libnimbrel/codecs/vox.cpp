/*
 * Predicts each sample from the last and codes the difference in fractions of an adapting step.
 * Both directions advance the state through vox_decode, so a vox_state must follow one stream in
 * order.
 */
#include "vox.hpp"

#include <algorithm>

namespace nb {

namespace {

constexpr int16_t k_steps[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,  73,
                                 80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337,
                                 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
constexpr int k_index_change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

}  // namespace

int vox_decode(vox_state& s, unsigned code) {
    const int step = k_steps[s.index];
    // This eighth of a step is added whatever the code: at step 16, code 7 gives 2 + 16 + 8 + 4 =
    // 30.
    int diff = step >> 3;
    if (code & 4) diff += step;
    if (code & 2) diff += step >> 1;
    if (code & 1) diff += step >> 2;
    s.signal = std::clamp(code & 8 ? s.signal - diff : s.signal + diff, -2048, 2047);
    s.index = std::clamp(s.index + k_index_change[code & 7], 0, 48);
    return s.signal;
}

unsigned vox_encode(vox_state& s, int sample) {
    const int step = k_steps[s.index];
    int diff = sample - s.signal;
    unsigned code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    if (diff >= step) {
        code |= 4;
        diff -= step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
    }
    if (diff >= step >> 2) code |= 1;
    // Running the decoder here gives both sides the same rounding and clamps, so coding errors do
    // not build up.
    vox_decode(s, code);
    return code;
}

}  // namespace nb
