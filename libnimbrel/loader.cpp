/*
 * Defines one null function pointer for each library function in the header's lists, and fills
 * them on demand through dlopen and dlsym. The same list generates both the pointers and the
 * name-and-slot table that its lazy_library walks, so the two cannot drift apart. A successful
 * require() must come before any call through a pointer, since until then the slots are null. The
 * outcome is kept in state_, and mutex_ serializes loading and resetting.
 */
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <expat.h>
#include <gsm.h>
#include <sys/types.h>
#include <md5.h>
#include <opusenc.h>
#include <opusfile.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "loader.hpp"

#include <dlfcn.h>

namespace nb {

// The leading :: takes the type from the library header's global declaration, while the variable
// itself lands in namespace nb.
#define NB_LAZY_DEFINE_ONE(fn) decltype(&::fn) fn = nullptr;
#define NB_LAZY_ENTRY(fn) {#fn, reinterpret_cast<void**>(&fn)},

NB_LIBFLAC_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBVORBISFILE_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBOPUSFILE_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBGSM_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBOPUSENC_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBVORBISENC_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBEXPAT_FUNCTIONS(NB_LAZY_DEFINE_ONE)
NB_LIBMD_FUNCTIONS(NB_LAZY_DEFINE_ONE)

namespace {
const lazy_library::symbol k_flac[] = {NB_LIBFLAC_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_vorbisfile[] = {NB_LIBVORBISFILE_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_opusfile[] = {NB_LIBOPUSFILE_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_gsm[] = {NB_LIBGSM_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_opusenc[] = {NB_LIBOPUSENC_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_vorbisenc[] = {NB_LIBVORBISENC_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_expat[] = {NB_LIBEXPAT_FUNCTIONS(NB_LAZY_ENTRY)};
const lazy_library::symbol k_md[] = {NB_LIBMD_FUNCTIONS(NB_LAZY_ENTRY)};
}  // namespace

lazy_library lib_flac("libFLAC", NB_SONAME_FLAC, k_flac, std::size(k_flac));
lazy_library lib_vorbisfile("libvorbisfile", NB_SONAME_VORBISFILE, k_vorbisfile, std::size(k_vorbisfile));
lazy_library lib_opusfile("libopusfile", NB_SONAME_OPUSFILE, k_opusfile, std::size(k_opusfile));
lazy_library lib_gsm("libgsm", NB_SONAME_GSM, k_gsm, std::size(k_gsm));
lazy_library lib_opusenc("libopusenc", NB_SONAME_OPUSENC, k_opusenc, std::size(k_opusenc));
lazy_library lib_vorbisenc("libvorbisenc", NB_SONAME_VORBISENC, k_vorbisenc, std::size(k_vorbisenc));
lazy_library lib_expat("expat", NB_SONAME_EXPAT, k_expat, std::size(k_expat));
lazy_library lib_md("libmd", NB_SONAME_MD, k_md, std::size(k_md));

void lazy_library::clear_slots() {
    for (std::size_t i = 0; i < count_; ++i) *symbols_[i].slot = nullptr;
}

bool lazy_library::require(std::string& why) {
    // Acquire pairs with the release store at the end, so a thread that sees 1 here without the
    // lock also sees every filled slot.
    if (state_.load(std::memory_order_acquire) == 1) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the lock: a thread that waited while another one loaded takes over that
    // result.
    const int state = state_.load(std::memory_order_relaxed);
    if (state == 1) return true;
    if (state == 2) {
        why = error_;
        return false;
    }
    // Local binding: the library's symbols are found through the pointers
    // only, and cannot clash with the host's own copies. It stays loaded.
    void* h = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
        const char* e = ::dlerror();
        error_ = std::string(name_) + " (" + (e ? e : soname_) + ")";
    } else {
        for (std::size_t i = 0; i < count_; ++i) {
            void* p = ::dlsym(h, symbols_[i].name);
            if (p == nullptr) {
                error_ = std::string(name_) + " (" + soname_ + " lacks the function " + symbols_[i].name + ")";
                // If the third name is missing, the first two slots already point into the library
                // about to be closed, so they are nulled first.
                clear_slots();
                ::dlclose(h);
                h = nullptr;
                break;
            }
            *symbols_[i].slot = p;
        }
    }
    if (h == nullptr) {
        // Relaxed is enough, as a 2 is only acted on under the mutex, which also guards error_.
        state_.store(2, std::memory_order_relaxed);
        why = error_;
        return false;
    }
    state_.store(1, std::memory_order_release);
    return true;
}

// Slots are nulled under the mutex, but callers read them without it, so no other thread may be
// using the library meanwhile.
void lazy_library::reset_for_tests(const char* soname) {
    std::lock_guard<std::mutex> lock(mutex_);
    soname_ = soname ? soname : built_soname_;
    error_.clear();
    clear_slots();
    state_.store(0, std::memory_order_relaxed);
}

}  // namespace nb
