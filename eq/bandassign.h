// Which band each filter of a preset goes to.
//
// A preset from another tool lists its filters in any order (headphone-EQ
// files often start with the highest), while each band of the EQ has a
// frequency knob with its own span.  The assignment puts the filters on
// distinct bands so that, in this order of importance:
//   1. as many filters as can be are on a band whose span holds their
//      frequency (only what fits nowhere is clamped, and the caller lists it);
//   2. as many as can be stay on their own band (their place in the file)
//      where it holds them, so
//      a file Fenwave wrote reads back band for band;
//   3. a filter that fits nowhere is moved as little as can be (the sum of the
//      distances to the spans, on a log scale);
//   4. taken in order of frequency, the filters fill the bands from the
//      lowest up (fewest pairs the other way round);
//   5. each filter is near the middle of its band's span (the sum of the
//      log-scale distances);
// ties go to the first arrangement in lexical order of bands.  With four
// bands every arrangement is weighed (24 at most).
//
// Pure: no state, no reports, any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "eq/peqranges.h"

namespace preset {

inline constexpr size_t kAssignedBands = 4;

struct sAssignment {
    uint8_t band = 0;     // 0..3
    bool clamped = false; // no free band held the frequency: it is moved into band's span
};

struct sFilterToPlace {
    int32_t frequencyCode = 0; // peq::frequencyHzToCode, unclamped
    uint8_t ownBand = 0;       // the filter's place in the file, 0..3
};

// One assignment per filter, in the order given; spans are the bands'
// frequency spans in codes.  At most kAssignedBands filters; more are not
// assigned (the result is as long as the input, the extra filters on band 0
// with clamped set).
std::vector<sAssignment> assignBands(const std::vector<sFilterToPlace> &filters,
                                     const std::array<peq::sCodeRange, kAssignedBands> &spans);

// The same with each filter's own band its index.
std::vector<sAssignment> assignBands(const std::vector<int32_t> &frequencyCodes,
                                     const std::array<peq::sCodeRange, kAssignedBands> &spans);

} // namespace preset
