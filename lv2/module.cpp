// The shared object the host loads: its one exported symbol.
#include "lv2/eq4entry.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor *lv2_descriptor(uint32_t index)
{
    return eq4::Descriptor(index);
}
