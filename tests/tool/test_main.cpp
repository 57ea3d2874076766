#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    // Fully buffered, as when the tool writes to a file or a pipe, so that
    // the tests see whether the tool flushes where it must.
    std::setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
