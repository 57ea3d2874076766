// The shared library's binary interface: its SONAME and the symbols it
// exports (the nb_ operations and nothing else).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> run_lines(const std::string& cmd) {
    std::vector<std::string> lines;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return lines;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l(buf);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
        lines.push_back(l);
    }
    ::pclose(p);
    return lines;
}

const std::string k_lib = std::string(NIMBREL_BUILD_DIR) + "/libnimbrel.so.1";

}  // namespace

TEST(Abi, SonameIsLibnimbrelSo1) {
    auto lines = run_lines("readelf -d " + k_lib + " 2>/dev/null | grep SONAME");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[libnimbrel.so.1]"), std::string::npos) << lines[0];
}

TEST(Abi, ExportsOnlyTheNbOperations) {
    auto lines = run_lines("nm -D --defined-only " + k_lib + " 2>/dev/null");
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> names;
    for (const auto& l : lines) {
        // "ADDRESS TYPE NAME[@VERSION]"
        auto sp = l.rfind(' ');
        std::string name = l.substr(sp + 1);
        name = name.substr(0, name.find('@'));
        if (name == "LIBNIMBREL_1") continue;  // the version node itself
        names.push_back(name);
        EXPECT_EQ(name.rfind("nb_", 0), 0u) << "exported: " << name;
    }
    for (const char* op : {"nb_open", "nb_close", "nb_command", "nb_strerror", "nb_version_string", "nb_readf_int",
                           "nb_readf_double", "nb_writef_int", "nb_writef_double", "nb_set_string"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), op), names.end()) << op;
    }
}

TEST(Abi, TheToolCarriesEveryConversionRoutine) {
    // The utilities are linked into nimbrel-info whole, though it calls none
    // of them, so that programs built on the executable find them.
    auto lines = run_lines("nm --defined-only " + std::string(NIMBREL_BUILD_DIR) + "/nimbrel-info 2>/dev/null");
    std::vector<std::string> names;
    for (const auto& l : lines) names.push_back(l.substr(l.rfind(' ') + 1));
    for (const char* routine : {"program_name", "nbe_endian_name", "nbe_container_name", "nbe_codec_name",
                                "nbe_file_type_of_ext", "nbe_dump_format_map", "nbe_copy_data_int", "nbe_copy_data_fp",
                                "nbe_apply_metadata_changes"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), routine), names.end()) << routine;
    }
}
