/*
 * Turns a band's type, gain, frequency and Q into five coefficients and evaluates the curve they
 * give. designBand() and designBypass() pick a design; the bells end in secondOrderBell(), the
 * shelves start from shelfTerms(), and the low-pass and high-pass share butterworth(). toFixed()
 * makes the stored integers, and bandMagnitudeStored() scales such integers back, so its curve
 * includes the truncation. combinedResponseDb() joins the magnitudes of several bands into one dB
 * value.
 */
#include "eq/peqmath.h"

#include <cmath>
#include <limits>

namespace peq {

namespace {

// A = 10^(0.05 G)
double gainFactor(double gainDb) { return std::pow(10.0, kGainExponent * gainDb); }
// t = 1 / tan(pi f T)
double warpReciprocal(double freqHz) { return 1.0 / std::tan(kPi * freqHz * kSamplePeriodS); }

// Second-order prototype (s^2 + N s + w^2) / (s^2 + D s + w^2) through the
// bilinear transform with pre-warp constant K.
Biquad secondOrderBell(double w, double K, double numDamping, double denDamping)
{
    const double K2 = K * K;
    const double w2 = w * w;
    const double u = 1.0 / (8.0 * (K2 + denDamping * K + w2));
    Biquad c;
    c[0] = (K2 + numDamping * K + w2) * u;
    c[1] = 2.0 * (w2 - K2) * u;
    c[2] = (K2 - numDamping * K + w2) * u;
    // Numerator and denominator share their K2 and w2 terms, so b1 equals a1 and c3 is the negated
    // c1. With equal dampings c4 is likewise -c2 and c0 is 1/8, which makes the response unity.
    c[3] = -c[1];
    c[4] = -(K2 - denDamping * K + w2) * u;
    return c;
}

// What both first-order shelves start from: w = 2 pi f, K = w / tan(pi f T),
// P = A / (A + 1) and R = 1 / (A + 1).
struct sShelfTerms {
    double w, K, P, R;
};
sShelfTerms shelfTerms(double gainDb, double freqHz)
{
    const double A = gainFactor(gainDb);
    const double w = 2.0 * kPi * freqHz;
    return {w, w / std::tan(kPi * freqHz * kSamplePeriodS), A / (A + 1.0), 1.0 / (A + 1.0)};
}

// Second-order Butterworth through the bilinear transform: the low-pass has
// numerator w^2 (1 + 2 z^-1 + z^-2), the high-pass K^2 (1 - 2 z^-1 + z^-2);
// the denominator is the same.
Biquad butterworth(double freqHz, bool highPass)
{
    const double w = 2.0 * kPi * freqHz;
    const double K = w / std::tan(kPi * freqHz * kSamplePeriodS);
    const double K2 = K * K;
    const double w2 = w * w;
    const double u = 1.0 / ((K2 + w2 + kButterworthDamping * w * K) * 8.0);
    // At 0 Hz the low-pass numerator and the denominator both sum to 4 w2, and at half the sample
    // rate the high-pass pair both give 4 K2, so the passband gain is 1 without a separate
    // normalisation.
    const double c0 = (highPass ? K2 : w2) * u;
    return {c0, (highPass ? -2.0 : 2.0) * c0, c0, -2.0 * (w2 - K2) * u,
            -(K2 + w2 - kButterworthDamping * K * w) * u};
}

} // namespace

Biquad designProportionalBell(double gainDb, double freqHz, double q)
{
    const double A = gainFactor(gainDb);
    const double w = 2.0 * kPi * freqHz;
    const double t = warpReciprocal(freqHz);
    const double K = w * t;
    // freqHz pi T t is x / tan(x) for x = pi f T: near 1 at low frequencies, about 0.785 at 12
    // kHz. Dividing by it widens B to offset the narrowing the bilinear transform brings towards
    // half the sample rate.
    const double B = w / (q * freqHz * kPi * kSamplePeriodS * t * kProportionalWidthScale);
    // D1 / D2 = (1 + S) / (1 - S) = A, the gain at f. For A = 2, S is 1/3 and the dampings are 4/3
    // B and 2/3 B; for A = 1/2 they swap.
    const double S = (A - 1.0) / (A + 1.0);
    const double D1 = (S + 1.0) * B;
    const double D2 = (1.0 - S) * B;
    return secondOrderBell(w, K, D1, D2);
}

Biquad designConstantQBell(double gainDb, double freqHz, double q)
{
    const double A = gainFactor(gainDb);
    const double w = 2.0 * kPi * freqHz;
    const double t = warpReciprocal(freqHz);
    const double K = w * t;
    const double B = w / (q * freqHz * kPi * kSamplePeriodS * t);
    double N;
    double D;
    // N / D is A in both branches. A = 2 gives 2B over B and A = 1/2 gives B over 2B, the
    // reciprocal; the first branch used for a cut would give B/2 over B, a narrower dip.
    if (A >= 1.0) {
        N = A * B;
        D = B;
    } else {
        N = B;
        D = B / A;
    }
    return secondOrderBell(w, K, N, D);
}

Biquad designLowShelf(double gainDb, double freqHz)
{
    const auto [w, K, P, R] = shelfTerms(gainDb, freqHz);
    // At 0 Hz the response reduces to Nz / Np = P / R = A, at half the sample rate to K / K = 1.
    const double Nz = w * P * 2.0 * kPi;
    const double Np = w * R * 2.0 * kPi;
    const double u = 1.0 / ((K + Np) * 8.0);
    return {(K + Nz) * u, (Nz - K) * u, 0.0, -(Np - K) * u, 0.0};
}

Biquad designHighShelf(double gainDb, double freqHz)
{
    const auto [w, K, P, R] = shelfTerms(gainDb, freqHz);
    // M stands in numerator and denominator alike, so the gain is 1 at 0 Hz; at half the sample
    // rate M cancels and P / R = A remains.
    const double M = w * kHighShelfCornerScale;
    const double u = 1.0 / ((R * K + M) * 8.0);
    return {(P * K + M) * u, (M - P * K) * u, 0.0, -(M - R * K) * u, 0.0};
}

Biquad designNotch(double freqHz, double q)
{
    // Compare before converting so that a huge or non-finite Q cannot make
    // the conversion to an integer undefined.
    const double index = std::trunc(q);
    // Zero, negative and NaN inputs fail both tests below and keep entry 0; 1.9 picks entry 1.
    int i = 0;
    if (index >= 3.0)
        i = 3;
    else if (index > 0.0)
        i = static_cast<int>(index);
    // Poles and zeros share the angle theta, so a smaller radius moves the poles away from the
    // zeros and widens the notch.
    const double r = kNotchRadius[i];
    const double theta = 2.0 * kPi * freqHz * kSamplePeriodS;
    const double cosTheta = std::cos(theta);
    return {kNotchScale, cosTheta * -2.0 * kNotchScale, kNotchScale, 2.0 * r * cosTheta * kNotchScale,
            -(r * r) * kNotchScale};
}

Biquad designLowPass(double freqHz)
{
    // The numerator shrinks with the square of the frequency and would suffer in fixed point: at
    // 60 Hz c0 is about 16.1 units of 2^-23 and is stored as 16, at 20 Hz about 1.8 and would be
    // stored as 1.
    if (freqHz < kLowPassMinimumHz)
        freqHz = kLowPassMinimumHz;
    return butterworth(freqHz, false);
}

Biquad designHighPass(double freqHz)
{
    return butterworth(freqHz, true);
}

bool designBand(uint8_t type, uint8_t bellStyle, double gainDb, double freqHz, double q, Biquad &out)
{
    switch (type) {
    case kBell:
        // Expects the bare bell style. A whole style byte with its off flag (0x80) set is non-zero
        // and would select constant-Q, so callers strip it with bellStyle() from peqranges.h.
        out = bellStyle == 0 ? designProportionalBell(gainDb, freqHz, q) : designConstantQBell(gainDb, freqHz, q);
        return true;
    case kLowShelf:
        out = designLowShelf(gainDb, freqHz);
        return true;
    case kHighShelf:
        out = designHighShelf(gainDb, freqHz);
        return true;
    case kNotch:
        out = designNotch(freqHz, q);
        return true;
    case kLowPass:
        out = designLowPass(freqHz);
        return true;
    case kHighPass:
        out = designHighPass(freqHz);
        return true;
    default:
        return false;
    }
}

bool designBypass(uint8_t type, double freqHz, double q, Biquad &out)
{
    switch (type) {
    case kBell:
        out = designProportionalBell(0.0, freqHz, q);
        return true;
    case kLowShelf:
        out = designLowShelf(0.0, freqHz);
        return true;
    case kHighShelf:
        out = designHighShelf(0.0, freqHz);
        return true;
    case kNotch:
    case kLowPass:
    case kHighPass:
        // A notch's q is a depth index that may be 0, and the bell divides by q, so a fixed Q is
        // used. At 0 dB the two dampings are equal for whatever Q is chosen.
        out = designProportionalBell(0.0, freqHz, kBypassQ);
        return true;
    default:
        return false;
    }
}

int32_t toFixed(double c)
{
    const double scaled = std::trunc(c * kFixedPointScale);
    // NaN must be caught first: it fails both range tests and would reach the cast. Infinities
    // saturate. As an example, 0.125 becomes 1048576.
    if (std::isnan(scaled))
        return 0;
    if (scaled >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(scaled);
}

FixedBiquad toFixed(const Biquad &c)
{
    return {toFixed(c[0]), toFixed(c[1]), toFixed(c[2]), toFixed(c[3]), toFixed(c[4])};
}

double storedToCoefficient(int32_t stored)
{
    // Undoes both the 2^23 and the division by 8: 1048576 gives 1.0.
    return static_cast<double>(stored) * kCoefficientScale * (1.0 / kFixedPointScale);
}

double bandMagnitude(const double coeffs[5], std::complex<double> z)
{
    // Written out in real arithmetic: z = x + jy.
    const double x = z.real();
    const double y = z.imag();
    // (B2 z) z and (B4 z) z
    const double b2x = coeffs[2] * x, b2y = coeffs[2] * y;
    const double b4x = coeffs[4] * x, b4y = coeffs[4] * y;
    // Expects B0..B4 with the factor 8 restored, because the 1 in the denominator is not scaled.
    // At z = 1 the result is |(B0 + B1 + B2) / (1 - B3 - B4)|.
    const double nRe = coeffs[0] + coeffs[1] * x + (b2x * x - b2y * y);
    const double nIm = coeffs[1] * y + (b2x * y + b2y * x);
    const double dRe = 1.0 - coeffs[3] * x - (b4x * x - b4y * y);
    const double dIm = -coeffs[3] * y - (b4x * y + b4y * x);
    return std::sqrt((nRe * nRe + nIm * nIm) / (dRe * dRe + dIm * dIm));
}

double bandMagnitudeStored(const int32_t stored[5], std::complex<double> z)
{
    // For kFlatStoredCoefficients at z = 1, numerator and denominator both come to 15734 stored
    // units, so the result is 1.
    const double coeffs[5] = {storedToCoefficient(stored[0]), storedToCoefficient(stored[1]),
                              storedToCoefficient(stored[2]), storedToCoefficient(stored[3]),
                              storedToCoefficient(stored[4])};
    return bandMagnitude(coeffs, z);
}

double combinedResponseDb(const double *magnitudes, size_t count)
{
    double product = 1.0;
    for (size_t i = 0; i < count; ++i)
        product *= magnitudes[i];
    // Keeps log10 from giving minus infinity. With a count of 0 the product stays 1 and the result
    // is 0 dB.
    if (product == 0.0)
        product = kZeroMagnitudeFloor;
    return 20.0 * std::log10(product);
}

double gainCodeToDb(int16_t code) { return code / 256.0; }
// 4608 codes make an octave: code 0 is 4 Hz, 4608 is 8 Hz, 9216 is 16 Hz.
double frequencyCodeToHz(uint16_t code) { return 4.0 * std::pow(2.0, code / 4608.0); }
double qCodeToQ(uint16_t code) { return code / 256.0; }

uint16_t toOffsetBinary(int16_t value)
{
    // The sum below would turn -32767 into 1, so it is singled out to reach the end of the scale.
    // An ordinary value such as -2560 becomes 30208.
    if (value == -32767 || value == -32768)
        return 0;
    return static_cast<uint16_t>(static_cast<uint16_t>(value) + 32768u);
}

int16_t fromOffsetBinary(uint16_t value)
{
    // Codes 0 and 1 both read as -32767, which toOffsetBinary() writes back as 0.
    if (value == 0)
        return -32767;
    return static_cast<int16_t>(static_cast<int32_t>(value) - 32768);
}

} // namespace peq
