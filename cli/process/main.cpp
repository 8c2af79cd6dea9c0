// fenwave-process --preset FILE IN OUT: a preset applied to a sound file.
#include <cstdio>

#include "cli/process/processcli.h"

int main(int argc, char **argv)
{
    return processcli::RunProcessTool(argc, argv, stdout, stderr);
}
