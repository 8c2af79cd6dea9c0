// The bundle's plugin descriptors: 0 stereo, 1 mono, null beyond.  What the
// module's lv2_descriptor hands the host; tests call it directly.  Any thread.
#pragma once

#include <lv2/core/lv2.h>

#include <cstdint>

namespace eq4 {
const LV2_Descriptor *Descriptor(uint32_t index);
}
