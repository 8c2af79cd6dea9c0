// fenwave-unit: the headless EQ unit (unit/unitprogram.h).
#include "unit/unitprogram.h"

int main(int argc, char **argv)
{
    return unit::RunUnitProgram(argc, argv);
}
