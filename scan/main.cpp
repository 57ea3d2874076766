// nimbrel-scan: audits sound files by the thousand.
#include "scan.hpp"

int main(int argc, char** argv) {
    scan::options o;
    const int status = scan::parse_options(argc, argv, o);
    if (status >= 0) return status;
    return scan::run(o);
}
