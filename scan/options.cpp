// The command line of nimbrel-scan.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nimbrel.h"
#include "scan.hpp"

#ifndef NIMBREL_VERSION
// Used only when the build defines no version of its own.
#define NIMBREL_VERSION "0.0.0"
#endif

namespace scan {

namespace {

// Printed as it stands with fputs, never as a printf format. The options and the job count it
// describes are matched by hand in parse_options, so a change to one needs a change to the other.
const char k_usage[] =
    "Usage: nimbrel-scan [OPTION]... PATH...\n"
    "Prints one record for each sound file named, or found in the folders named.\n"
    "\n"
    "What is scanned:\n"
    "  -r, --recursive       go into folders, and their folders\n"
    "  -L, --follow          follow symbolic links found in folders\n"
    "      --all             list the files that are no sound files, and what\n"
    "                        else was passed over, too\n"
    "  -T, --files-from FILE read more paths from FILE, one a line (- for\n"
    "                        standard input)\n"
    "      --resume REPORT   pass over the paths already in REPORT, a JSON Lines\n"
    "                        or CSV report of an earlier run\n"
    "      --no-peak         do not read the samples for the peak levels\n"
    "      --loudness        measure the loudness (EBU R 128): integrated, range,\n"
    "                        true peak, largest momentary and short-term\n"
    "      --verify          check the MD5 checksums files store; a mismatch is\n"
    "                        a failure\n"
    "\n"
    "Output (standard output; one record a line):\n"
    "      --json            JSON Lines: one object per file\n"
    "      --csv             comma-separated values, with a header line\n"
    "                        (the default is a text table)\n"
    "  -j, --jobs N          files read at once (default: one per core)\n"
    "      --unordered       print records as they are done, not in the order\n"
    "                        of the paths\n"
    "      --no-progress     no progress line on standard error (it is shown\n"
    "                        only when standard error is a terminal)\n"
    "  -h, --help            print this help and exit\n"
    "  -V, --version         print the version and exit\n"
    "\n"
    "Exit status: 0 when every file was read, 1 when any could not be, 2 for a\n"
    "wrong command line.\n";

// Prints the message between the program's name and a hint, and returns 2, the exit status for a
// wrong command line. fmt goes to fprintf as a format, so it must hold exactly one %s for arg; a
// fixed message is passed as arg with "%s" as fmt.
int usage_error(const char* fmt, const char* arg) {
    std::fprintf(stderr, "nimbrel-scan: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\nTry 'nimbrel-scan --help' for more information.\n");
    return 2;
}

// Takes a whole decimal number from 1 to 4096 and leaves jobs as it was on failure. The test of
// the first character turns away the leading spaces and signs that strtol would accept, and the
// empty text.
bool parse_jobs(const char* text, int& jobs) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // strtol sets errno on overflow but never clears it, so an old value would look like a failure
    // here.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end stops at the first character that is no digit: "8x" leaves it on the x and is refused.
    if (errno != 0 || *end != '\0' || v < 1 || v > 4096) return false;
    jobs = static_cast<int>(v);
    return true;
}

}  // namespace

// Returns -1 when the program is to go on, or else the exit status: 0 after help or version, 2
// after an error. On an error o may already hold the options read before it.
int parse_options(int argc, char** argv, options& o) {
    bool json = false, csv = false, only_paths = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A lone "-" and an empty argument count as paths, and so does everything after "--".
        if (only_paths || a.empty() || a[0] != '-' || a == "-") {
            o.paths.push_back(a);
            continue;
        }
        // "--name=value" for the long options that take a value.
        std::string name = a, value;
        bool has_value = false;
        if (a.rfind("--", 0) == 0) {
            // Only the first '=' splits: "--resume=a=b" gives the value "a=b".
            const auto eq = a.find('=');
            if (eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_value = true;
            }
        }
        // The value after '=' wins; otherwise the next argument is used up, even one that begins
        // with a dash. "--resume=" yields an empty value, which the callers refuse.
        auto take_value = [&](std::string& out) {
            if (has_value) {
                out = value;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        // Gives -1 on success, like r below, so that the test at the end of the loop stops only on
        // an error.
        auto flag = [&](bool& b) {
            if (has_value) return usage_error("option '%s' takes no value", name.c_str());
            b = true;
            return -1;
        };
        int r = -1;
        if (name == "--") {
            only_paths = true;
        } else if (name == "-h" || name == "--help") {
            std::fputs(k_usage, stdout);
            return 0;
        } else if (name == "-V" || name == "--version") {
            std::printf("nimbrel-scan %s (%s)\n", NIMBREL_VERSION, nb_version_string());
            return 0;
        } else if (name == "-r" || name == "--recursive") {
            r = flag(o.recursive);
        } else if (name == "-L" || name == "--follow") {
            r = flag(o.follow);
        } else if (name == "--all") {
            r = flag(o.all);
        } else if (name == "--json") {
            r = flag(json);
        } else if (name == "--csv") {
            r = flag(csv);
        } else if (name == "--verify") {
            r = flag(o.verify);
        } else if (name == "--loudness") {
            r = flag(o.loudness);
        } else if (name == "--unordered") {
            r = flag(o.unordered);
        } else if (name == "--no-peak") {
            // The option clears a field rather than setting one, so flag gets a throwaway bool and
            // serves only to refuse a value.
            bool b = false;
            r = flag(b);
            o.peak = false;
        } else if (name == "--no-progress") {
            bool b = false;
            r = flag(b);
            o.progress = 0;
        } else if (name == "-j" || name == "--jobs") {
            std::string v;
            if (!take_value(v)) return usage_error("option '%s' needs a number", name.c_str());
            if (!parse_jobs(v.c_str(), o.jobs))
                return usage_error("'%s' is not a number of jobs from 1 to 4096", v.c_str());
        } else if (name.size() > 2 && name[1] == 'j' && name[0] == '-' && name[2] != '-') {
            // -j8
            if (!parse_jobs(name.c_str() + 2, o.jobs))
                return usage_error("'%s' is not a number of jobs from 1 to 4096", name.c_str() + 2);
        } else if (name == "--resume") {
            if (!take_value(o.resume) || o.resume.empty())
                return usage_error("option '%s' needs the file of a report", name.c_str());
        } else if (name == "-T" || name == "--files-from") {
            if (!take_value(o.files_from) || o.files_from.empty())
                return usage_error("option '%s' needs a file", name.c_str());
        } else if (name.size() > 2 && name[1] != '-') {
            // Short flags grouped: -rL.
            for (std::size_t k = 1; k < name.size(); ++k) {
                // Only r and L can be grouped: "-rh" is an unknown option, reported as it was
                // typed.
                if (name[k] == 'r') o.recursive = true;
                else if (name[k] == 'L') o.follow = true;
                else return usage_error("unknown option '%s'", a.c_str());
            }
        } else {
            return usage_error("unknown option '%s'", a.c_str());
        }
        if (r != -1) return r;
    }
    // Checked after the loop, so the two clash in whichever order they are given.
    if (json && csv) return usage_error("%s", "--json and --csv cannot be used together");
    if (json) o.format = output_format::json;
    if (csv) o.format = output_format::csv;
    if (o.paths.empty() && o.files_from.empty()) return usage_error("%s", "no path given");
    return -1;
}

}  // namespace scan
