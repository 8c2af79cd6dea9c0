// fenwave-process --preset FILE IN OUT: a preset applied to a sound file.
#include <cstdio>

#include "audio/fileprocess.h"

int main(int argc, char **argv)
{
    return audio::RunProcessTool(argc, argv, stderr);
}
