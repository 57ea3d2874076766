// Writes the fuzzers' seed corpus: the files of seeds.cpp, plus compressed files
// from the Debian encoders when they are installed.
//
//   make_seeds DIR
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seeds.hpp"

using namespace fixture;

namespace {

std::string g_dir;
int g_count = 0;

// Compressed seeds come from the Debian encoders, when present.
void encoded_seeds() {
    const std::string wav = g_dir + "/.source.wav";
    std::vector<int32_t> tone;
    for (int i = 0; i < 960; ++i) tone.push_back(static_cast<int32_t>(((i * 37) % 200 - 100) * 80));
    write_file(wav, pcm_wav(1, 8000, 16, tone));
    struct encoder {
        const char* probe;
        const char* command;
        const char* output;
    };
    const encoder k_encoders[] = {
        {"flac", "flac --silent --force --best -o '%s' '%s'", "flac_s16.flac"},
        {"flac", "flac --silent --force --ogg -o '%s' '%s'", "ogg_flac_s16.oga"},
        {"oggenc", "oggenc --quiet -q 0 -o '%s' '%s'", "ogg_vorbis.ogg"},
        {"opusenc", "opusenc --quiet --bitrate 16 '%2$s' '%1$s'", "ogg_opus.opus"},
    };
    for (const auto& e : k_encoders) {
        const std::string check = std::string("command -v ") + e.probe + " >/dev/null 2>&1";
        if (std::system(check.c_str()) != 0) continue;
        const std::string out = g_dir + "/" + e.output;
        char cmd[1024];
        std::snprintf(cmd, sizeof cmd, e.command, out.c_str(), wav.c_str());
        if (std::system(cmd) == 0)
            ++g_count;
        else
            std::fprintf(stderr, "make_seeds: %s failed; seed left out\n", e.probe);
    }
    std::remove(wav.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds DIR\n");
        return 2;
    }
    g_dir = argv[1];
    for (const auto& s : nb_seeds::all()) {
        write_file(g_dir + "/" + s.name, s.content);
        ++g_count;
    }
    encoded_seeds();
    std::printf("%d seeds in %s\n", g_count, g_dir.c_str());
    return 0;
}
