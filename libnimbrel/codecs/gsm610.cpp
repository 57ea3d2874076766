#include "gsm610.hpp"

#include <gsm.h>

#include <algorithm>

#include "../loader.hpp"

namespace nb {

NB_LAZY_FUNCTIONS(NB_LIBGSM_FUNCTIONS)

namespace {

// A fresh libgsm state in place of g (destroyed); false when libgsm is
// missing (callers require() it first, for the error text) or cannot make
// one.
bool renew(gsm_state*& g, bool wav49) {
    std::string why;
    if (!lib_gsm.require(why)) return false;
    if (g != nullptr) gsm_destroy(g);
    g = gsm_create();
    if (g == nullptr) return false;
    int one = 1;
    if (wav49) gsm_option(g, GSM_OPT_WAV49, &one);
    return true;
}

}  // namespace

gsm610_decoder::~gsm610_decoder() {
    if (g_ != nullptr) gsm_destroy(g_);
}

// WAV49 packing: the decoder takes 33 bytes, then 32, per block.
bool gsm610_decoder::reset() { return renew(g_, wav49_); }

bool gsm610_decoder::decode(const uint8_t* block, int16_t* pcm) {
    static_assert(sizeof(gsm_signal) == sizeof(int16_t));
    // libgsm's interface takes the bytes as non-const.
    auto* raw = const_cast<gsm_byte*>(block);
    auto* out = reinterpret_cast<gsm_signal*>(pcm);
    if (gsm_decode(g_, raw, out) < 0 || (wav49_ && gsm_decode(g_, raw + 33, out + 160) < 0)) {
        std::fill(pcm, pcm + block_frames(), int16_t{0});
        return false;
    }
    return true;
}

gsm610_encoder::~gsm610_encoder() {
    if (g_ != nullptr) gsm_destroy(g_);
}

bool gsm610_encoder::reset() { return renew(g_, wav49_); }

void gsm610_encoder::encode(const int16_t* pcm, uint8_t* block) {
    // libgsm takes the samples as non-const; it does not change them.
    auto* in = reinterpret_cast<gsm_signal*>(const_cast<int16_t*>(pcm));
    gsm_encode(g_, in, block);
    // WAV49 packing: the encoder gives 32 bytes, then 33, per block.
    if (wav49_) gsm_encode(g_, in + 160, block + 32);
}

}  // namespace nb
