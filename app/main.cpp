// Fenwave: a four-band parametric equaliser display.
#include "app/fenwaveapp.h"

int main(int argc, char **argv)
{
    return FenwaveMain(argc, argv);
}
