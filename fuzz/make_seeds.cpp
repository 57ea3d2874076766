// Writes the fuzzers' seed corpus: the files of seeds.cpp, plus compressed files
// from the Debian encoders when they are installed.
//
//   make_seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seeds.hpp"

using namespace fixture;

namespace {

std::string g_dir;
int g_count = 0;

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
    for (const auto& s : nb_seeds::encoded(g_dir)) {
        write_file(g_dir + "/" + s.name, s.content);
        ++g_count;
    }
    std::printf("%d seeds in %s\n", g_count, g_dir.c_str());
    return 0;
}
