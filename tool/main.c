/*
 * main.c - nimbrel-info: prints what is in sound files
 */
#include "tool.h"

int main(int argc, char *argv[])
{
    return tool_main(argc, argv);
}
