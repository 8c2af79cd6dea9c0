// The linear mapping between a knob's fraction 0..1 and an unsigned 16-bit
// controller range [lower, upper].  Pure; any thread.
#pragma once

#include <cstdint>

namespace rotarymap {

// lower + trunc((upper - lower) x fraction + 0.5): the product in float, the
// sum in 16-bit unsigned arithmetic.
inline uint16_t ValueOf(float fraction, uint16_t lower, uint16_t upper)
{
    const float product = static_cast<float>(static_cast<int>(upper) - static_cast<int>(lower)) * fraction;
    const int step = static_cast<int>(static_cast<double>(product) + 0.5);
    return static_cast<uint16_t>(lower + step);
}

// v clamped first to at most upper, then to at least lower.
inline uint16_t Clamp(uint16_t v, uint16_t lower, uint16_t upper)
{
    if (v > upper)
        v = upper;
    if (v < lower)
        v = lower;
    return v;
}

// (v - lower) / (upper - lower) as a float; 0 for an empty range.
inline float FractionOf(uint16_t v, uint16_t lower, uint16_t upper)
{
    if (upper <= lower)
        return 0.0f;
    return static_cast<float>(static_cast<int>(v) - static_cast<int>(lower)) /
           static_cast<float>(static_cast<int>(upper) - static_cast<int>(lower));
}

} // namespace rotarymap
