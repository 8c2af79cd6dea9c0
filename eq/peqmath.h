// Filter response mathematics of the parametric EQ: band designs, the
// fixed-point form of the band record, the unity-gain bypass designs and the
// magnitude evaluation the graph uses.
//
// Every design maps an analog prototype to a biquad with the bilinear
// transform, pre-warped so that w = 2*pi*f lands exactly on f (K = w /
// tan(pi*f*T)); the notch is placed directly in the z-plane.  All designs
// return c0..c4 = b0/8, b1/8, b2/8, -a1/8, -a2/8 of
//   H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
//
// Everything here is a pure function of its arguments: no state, no reports,
// any thread.  Units are in the parameter names (Db, Hz, codes).
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>

namespace peq {

// The constants the designs use, with these exact values.
inline constexpr double kPi = 3.141592654;
inline constexpr double kSampleRateHz = 48000.0;
inline constexpr double kSamplePeriodS = 1.0 / 48000.0;
inline constexpr double kGainExponent = 0.05;
inline constexpr double kProportionalWidthScale = 0.30201242;
inline constexpr double kHighShelfCornerScale = 0.159;
inline constexpr double kButterworthDamping = 1.414213562;
inline constexpr double kBypassQ = 0.7071;
inline constexpr double kNotchRadius[4] = {0.9995, 0.9975, 0.995, 0.993};
inline constexpr double kNotchScale = 0.125;
inline constexpr double kLowPassMinimumHz = 60.0;
inline constexpr double kCoefficientScale = 8.0;
inline constexpr double kFixedPointScale = 8388608.0; // 2^23
inline constexpr double kZeroMagnitudeFloor = 0.0001;

enum eFilterType : uint8_t {
    kBell = 0,
    kLowShelf = 1,
    kHighShelf = 2,
    kNotch = 3,
    kLowPass = 4,
    kHighPass = 5,
};

// c0..c4 of one band (already divided by 8).
using Biquad = std::array<double, 5>;
// The five stored 32-bit values of a band record (c x 2^23, truncated).
using FixedBiquad = std::array<int32_t, 5>;

// ---- designs -----------------------------------------------------------
// Proportional-Q bell: the width narrows as |gain| grows; gain at f is 10^(G/20).
Biquad designProportionalBell(double gainDb, double freqHz, double q);
// Constant-Q bell: boost and cut of equal size mirror each other in dB.
Biquad designConstantQBell(double gainDb, double freqHz, double q);
// First-order shelves: gain A at 0 Hz (low) or at high frequency (high).
Biquad designLowShelf(double gainDb, double freqHz);
Biquad designHighShelf(double gainDb, double freqHz);
// Notch with zeros on the unit circle at f; trunc(q), clamped to 0..3,
// picks the pole radius.
Biquad designNotch(double freqHz, double q);
// Second-order Butterworth; the low-pass is designed at 60 Hz at the least.
Biquad designLowPass(double freqHz);
Biquad designHighPass(double freqHz);

// The band design by type (0..5) and bell style (0 proportional, other
// constant-Q; only read for bells).  Returns false, leaving out untouched,
// for a type outside 0..5: the caller reports "Unknown filter type!!".
bool designBand(uint8_t type, uint8_t bellStyle, double gainDb, double freqHz, double q, Biquad &out);
// The unity-gain design sent to the EQ while it is bypassed: a 0 dB
// proportional bell at f with the band's Q (type 0), a 0 dB shelf (types 1
// and 2), a 0 dB proportional bell with Q 0.7071 (types 3 to 5).  Returns
// false for a type outside 0..5.
bool designBypass(uint8_t type, double freqHz, double q, Biquad &out);

// ---- fixed point ---------------------------------------------------------
// c x 2^23 truncated toward zero.  A value outside the 32-bit range (a
// design far outside its valid inputs) saturates, and NaN gives 0, instead
// of an undefined conversion.
int32_t toFixed(double c);
FixedBiquad toFixed(const Biquad &c);
// The coefficient a stored value stands for: stored x 8 x 2^-23.
double storedToCoefficient(int32_t stored);

// ---- response evaluation -------------------------------------------------
// |H| at z = e^(-jw) from the recovered coefficients B0..B4:
//   N = B0 + B1 z + (B2 z) z,  D = 1 - B3 z - (B4 z) z,  |H| = |N / D|,
// computed as sqrt(|N|^2 / |D|^2), the same value without a complex division.
double bandMagnitude(const double coeffs[5], std::complex<double> z);
// The same from the five stored values of a band record.
double bandMagnitudeStored(const int32_t stored[5], std::complex<double> z);
// 20 log10 of the product of the magnitudes (starting from 1.0); a product
// of exactly 0 counts as 0.0001 (-80 dB).
double combinedResponseDb(const double *magnitudes, size_t count);

// ---- value codes -----------------------------------------------------------
double gainCodeToDb(int16_t code);        // code / 256
double frequencyCodeToHz(uint16_t code);  // 4 x 2^(code / 4608)
double qCodeToQ(uint16_t code);           // code / 256
// Signed 1/256 dB to the controls' offset binary: -32767 and -32768 become 0,
// any other s becomes s + 32768 (mod 65536).
uint16_t toOffsetBinary(int16_t value);
// Offset binary from a control to signed: 0 becomes -32767, any other v
// becomes v - 32768.
int16_t fromOffsetBinary(uint16_t value);

} // namespace peq
