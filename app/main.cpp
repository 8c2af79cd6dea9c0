// Fenwave: a four-band parametric equaliser display.
#include "app/shell/fenwaveapp.h"

int main(int argc, char **argv)
{
    return FenwaveMain(argc, argv);
}
