/*
 * Checks the equaliser's filter mathematics without building a curve model or a router. Designs
 * come out as five doubles, each an eighth of the real coefficient, and are measured along two
 * paths: converted to stored integers and evaluated as the graph does, or scaled back by 8 and
 * evaluated directly in long double. Comparing the two with fixed dB figures, analog prototypes
 * and known pole positions separates errors of design from errors of rounding. The remaining tests
 * pin edge cases of the conversions, the response floor and the value codes. The tests share no
 * state, and the random ones use fixed seeds.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>

#include "eq/peqmath.h"

using namespace peq;

namespace {

using cd = std::complex<double>;
using cld = std::complex<long double>;

// Returns z = e^(-jw), the delay itself, so the filter polynomials below are written in rising
// powers of z where textbooks use z^-1.
cd pointAt(double freqHz)
{
    return 1.0 / std::exp(cd(0.0, 2.0 * kPi * freqHz * kSamplePeriodS));
}

// The response the graph shows: fixed-point conversion, then the band
// magnitude from the stored values.
double fixedDb(const Biquad &c, double freqHz)
{
    // Truncation happens here, so a deviation seen through this helper includes the rounding of
    // the stored values as well as that of the design.
    const FixedBiquad stored = toFixed(c);
    return 20.0 * std::log10(bandMagnitudeStored(stored.data(), pointAt(freqHz)));
}

// Direct long-double evaluation of H at z = e^(-jw) from the recovered
// coefficients, by complex division.
long double referenceMagnitude(const long double B[5], double freqHz)
{
    // The long double factor comes first, so the whole product is computed in long double.
    const long double w = 2.0L * kPi * freqHz * kSamplePeriodS;
    const cld z = 1.0L / std::exp(cld(0.0L, w));
    const cld N = B[0] + B[1] * z + B[2] * z * z;
    // The last two coefficients are kept with their sign already turned (-a1 and -a2), hence the
    // minus signs: D is the usual 1 + a1 z + a2 z^2.
    const cld D = 1.0L - B[3] * z - B[4] * z * z;
    return std::abs(N / D);
}

// There is no floor here: a magnitude of 0 would give minus infinity. Its one caller tests no
// notch, so no exact zero on the frequency axis arises within the tested points.
double db(long double magnitude) { return 20.0 * std::log10(static_cast<double>(magnitude)); }

} // namespace

// The responses the graph shows, through the fixed-point path.
TEST(PeqMath, ResponsesThroughFixedPoint)
{
    struct Case {
        const char *what;
        Biquad design;
        double atHz;
        double expectDb;
        double tolDb;
    };
    // The shelf frequency is not the half-gain point. For the low shelf, +6 dB is A = 1.995, so at
    // f = 100 the zero lies near 419 Hz and the pole near 210 Hz; at 314 Hz the gain is
    // sqrt((314^2 + 419^2) / (314^2 + 210^2)) = 1.39, or 2.8 dB. The two bell styles agree at f
    // and differ in width: 4.8 against 2.8 dB an octave away.
    const Case cases[] = {
        {"proportional bell +6 at f", designProportionalBell(6, 1000, 1.0), 1000, 6.0, 0.02},
        {"proportional bell +6 an octave below", designProportionalBell(6, 1000, 1.0), 500, 4.8, 0.1},
        {"proportional bell +6 an octave above", designProportionalBell(6, 1000, 1.0), 2000, 4.8, 0.1},
        {"constant-Q bell +6 at f", designConstantQBell(6, 1000, 1.0), 1000, 6.0, 0.02},
        {"constant-Q bell +6 an octave below", designConstantQBell(6, 1000, 1.0), 500, 2.8, 0.1},
        {"constant-Q bell +6 an octave above", designConstantQBell(6, 1000, 1.0), 2000, 2.8, 0.1},
        {"constant-Q bell -6 at f", designConstantQBell(-6, 1000, 1.0), 1000, -6.0, 0.02},
        {"low shelf +6 at 20 Hz", designLowShelf(6, 100), 20, 5.97, 0.03},
        {"low shelf +6 near 314 Hz", designLowShelf(6, 100), 314, 2.8, 0.1},
        {"low shelf +6 at 1 kHz", designLowShelf(6, 100), 1000, 0.5, 0.1},
        {"low shelf +6 at 20 kHz", designLowShelf(6, 100), 20000, 0.0, 0.02},
        {"high shelf +6 at 20 Hz", designHighShelf(6, 1000), 20, 0.0, 0.03},
        {"high shelf +6 at 1 kHz", designHighShelf(6, 1000), 1000, 5.35, 0.05},
        {"high shelf +6 at 20 kHz", designHighShelf(6, 1000), 20000, 6.0, 0.03},
        {"notch away from f", designNotch(1000, 3.5), 20, 0.0, 0.04},
        {"low-pass at 20 Hz", designLowPass(1000), 20, 0.0, 0.02},
        {"low-pass at f", designLowPass(1000), 1000, -3.0, 0.05},
        {"low-pass asked for 30 Hz is at 60 Hz", designLowPass(30), 60, -3.0, 0.1},
        {"high-pass at f", designHighPass(1000), 1000, -3.0, 0.05},
        {"high-pass at 20 kHz", designHighPass(1000), 20000, 0.0, 0.02},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(fixedDb(c.design, c.atHz), c.expectDb, c.tolDb) << c.what;

    // The notch's zero survives conversion up to the rounding of the zeros.
    const double notchAtF = bandMagnitudeStored(toFixed(designNotch(1000, 3.5)).data(), pointAt(1000));
    // One stored step is 8 / 2^23, about 9.5e-7, once scaled back. The denominator is small here
    // too, because Q 3.5 selects poles at radius 0.993, only 0.007 from the zero, so an error of
    // that order in the numerator grows to some 1e-4.
    EXPECT_NEAR(notchAtF, 0.0003, 0.0001);
    // The 30 Hz low-pass really is the 60 Hz design.
    EXPECT_EQ(toFixed(designLowPass(30)), toFixed(designLowPass(60)));
}

// At G = 0 the numerator equals the denominator.  After conversion only b0
// can differ from 1 by one step, which matters only where the poles sit near
// the unit circle (low frequencies): elsewhere the response is 0 dB.
TEST(PeqMath, ZeroGainBellsAreFlat)
{
    for (uint8_t style : {0, 1}) {
        for (double f : {20.0, 70.0, 1000.0, 15000.0}) {
            Biquad c;
            ASSERT_TRUE(designBand(kBell, style, 0.0, f, 2.41, c));
            // b0 may miss 1 by a rounding error, while the next two checks are exact: b1 must
            // equal a1 and b2 must equal a2 bit for bit, or they would truncate to different
            // stored values.
            EXPECT_NEAR(8.0 * c[0], 1.0, 1e-15);
            EXPECT_EQ(c[3], -c[1]);
            EXPECT_EQ(c[4], -c[2]);
            // At 20 and 70 Hz a b0 stored as 1048575 instead of 1048576 is no longer negligible
            // against the small denominator, so just the unconverted coefficients are checked
            // there.
            if (f < 1000.0)
                continue;
            for (double at : {20.0, 100.0, f, 5000.0, 20000.0})
                EXPECT_NEAR(fixedDb(c, at), 0.0, 0.001) << "style " << int(style) << " f " << f << " at " << at;
        }
    }
}

// Comparisons are exact because the dispatcher must hand over the very same arguments. Style
// matters for bells, where 0 is proportional and the nonzero value 7 gives constant-Q; a shelf
// asked for with style 1 is the plain shelf.
TEST(PeqMath, DesignByTypeAndStyle)
{
    Biquad c{};
    EXPECT_TRUE(designBand(0, 0, 6, 1000, 1, c));
    EXPECT_EQ(c, designProportionalBell(6, 1000, 1));
    EXPECT_TRUE(designBand(0, 7, 6, 1000, 1, c));
    EXPECT_EQ(c, designConstantQBell(6, 1000, 1));
    EXPECT_TRUE(designBand(1, 1, 6, 100, 1, c));
    EXPECT_EQ(c, designLowShelf(6, 100));
    EXPECT_TRUE(designBand(2, 0, 6, 100, 1, c));
    EXPECT_EQ(c, designHighShelf(6, 100));
    EXPECT_TRUE(designBand(3, 0, 6, 100, 2, c));
    EXPECT_EQ(c, designNotch(100, 2));
    EXPECT_TRUE(designBand(4, 0, 6, 100, 1, c));
    EXPECT_EQ(c, designLowPass(100));
    EXPECT_TRUE(designBand(5, 0, 6, 100, 1, c));
    EXPECT_EQ(c, designHighPass(100));

    // Five distinct values make a partial write visible: an unknown type must return false and
    // leave the caller's coefficients as they were.
    const Biquad untouched = {1, 2, 3, 4, 5};
    c = untouched;
    EXPECT_FALSE(designBand(6, 0, 6, 100, 1, c));
    EXPECT_FALSE(designBypass(255, 100, 1, c));
    EXPECT_EQ(c, untouched);
}

// The whole part of Q picks one of four pole radii: 0.99 gives index 0, 2.5 gives 2, and 3.5 and 6
// both end at 3. Negative Q goes to index 0. The value 1e300 fits no integer, so the clamp has to
// precede the conversion.
TEST(PeqMath, NotchDepthIndexIsTruncatedAndClamped)
{
    struct Case {
        double q;
        double radius;
    };
    const Case cases[] = {{0.0, 0.9995}, {0.99, 0.9995}, {1.0, 0.9975}, {2.5, 0.995},
                          {896 / 256.0, 0.993}, {1536 / 256.0, 0.993}, {-2.0, 0.9995}, {1e300, 0.993}};
    for (const Case &c : cases) {
        const Biquad n = designNotch(1000, c.q);
        // Poles at r e^(+-jw) give the denominator 1 - 2r cos(w) z + r^2 z^2, so the sign-turned,
        // eighth-scaled terms are 2r cos(w) / 8 and -r^2 / 8.
        EXPECT_DOUBLE_EQ(n[4], -(c.radius * c.radius) * 0.125) << "Q " << c.q;
        EXPECT_DOUBLE_EQ(n[3], 2.0 * c.radius * std::cos(2.0 * kPi * 1000 * kSamplePeriodS) * 0.125) << "Q " << c.q;
    }
}

// Each bilinear design agrees with its analog prototype evaluated at the
// pre-warped frequency s = jK tan(pi f T).
TEST(PeqMath, DesignsMatchAnalogPrototypes)
{
    std::mt19937 rng(20261218);
    // Drawing the logarithm gives each octave the same weight; a uniform draw in Hz would put few
    // trials in the bass.
    std::uniform_real_distribution<double> logF(std::log(20.0), std::log(20000.0));
    std::uniform_real_distribution<double> qDist(0.5, 6.0);
    std::uniform_real_distribution<double> gDist(-20.0, 20.0);

    double worst = 0.0;
    for (int trial = 0; trial < 400; ++trial) {
        // The first four trials alternate between 20 Hz and 20 kHz, and every fifth trial takes a
        // gain of -20 or +20 dB, so the ends of the ranges are hit and not left to chance.
        const double f = trial < 4 ? (trial % 2 ? 20000.0 : 20.0) : std::exp(logF(rng));
        const double q = trial % 3 == 0 ? (trial % 2 ? 6.0 : 0.5) : qDist(rng);
        const double G = trial % 5 == 0 ? (trial % 2 ? 20.0 : -20.0) : gDist(rng);
        const int type = trial % 6; // 0 proportional, 1 constant-Q, 2 low shelf, 3 high shelf, 4 LP, 5 HP

        // The low-pass design raises its frequency to 60 Hz at least, so the prototype must do the
        // same. The design itself is called with the raw f further down, which puts that limit
        // under test.
        const double fd = type == 4 ? std::max(f, 60.0) : f;
        const double w = 2.0 * kPi * fd;
        // This K makes the bilinear mapping exact at the design frequency: s = jK tan(pi fd T) =
        // jw there. Other frequencies are warped, which the evaluation below reproduces.
        const double K = w / std::tan(kPi * fd * kSamplePeriodS);
        const double A = std::pow(10.0, G / 20.0);
        const double t = 1.0 / std::tan(kPi * fd * kSamplePeriodS);

        // The lambdas have different types and outlive the case blocks that hold B, N, D, z0 and
        // p0, so they are stored type-erased and capture by value; references would dangle.
        std::function<cd(cd)> analog;
        Biquad c;
        switch (type) {
        case 0: {
            const double B = w / (q * fd * kPi * kSamplePeriodS * t * 0.30201242);
            // At s = jw the squared terms cancel and the ratio of the middle terms is A, the
            // wanted peak gain. Replacing A by 1/A swaps numerator and denominator, so a cut
            // mirrors the boost.
            analog = [=](cd s) { return (s * s + 2 * A * B / (A + 1) * s + w * w) / (s * s + 2 * B / (A + 1) * s + w * w); };
            c = designProportionalBell(G, fd, q);
            break;
        }
        case 1: {
            const double B = w / (q * fd * kPi * kSamplePeriodS * t);
            // Both branches give N / D = A at the centre. For -20 dB, A = 0.1, so N = B and D =
            // 10B, the mirror of the +20 dB case; at A = 1 they coincide and the bell is flat.
            const double N = A >= 1 ? A * B : B;
            const double D = A >= 1 ? B : B / A;
            analog = [=](cd s) { return (s * s + N * s + w * w) / (s * s + D * s + w * w); };
            c = designConstantQBell(G, fd, q);
            break;
        }
        case 2: {
            // zero at 2 pi f A/(A+1) Hz, pole at 2 pi f/(A+1) Hz
            const double z0 = 2 * kPi * (2 * kPi * fd * A / (A + 1)), p0 = 2 * kPi * (2 * kPi * fd / (A + 1));
            // The gain is z0 / p0 = A at DC and 1 at infinity.
            analog = [=](cd s) { return (s + z0) / (s + p0); };
            c = designLowShelf(G, fd);
            break;
        }
        case 3: {
            // zero at 0.159 f (A+1)/A Hz, pole at 0.159 f (A+1) Hz: gain 1 at DC, A at infinity
            const double z0 = 2 * kPi * 0.159 * fd * (A + 1) / A, p0 = 2 * kPi * 0.159 * fd * (A + 1);
            analog = [=](cd s) { return A * (s + z0) / (s + p0); };
            c = designHighShelf(G, fd);
            break;
        }
        case 4:
            // At s = jw this is 1 / (1.414213562j), a magnitude of 0.707 or -3.01 dB.
            analog = [=](cd s) { return w * w / (s * s + 1.414213562 * w * s + w * w); };
            c = designLowPass(f);
            break;
        default:
            analog = [=](cd s) { return s * s / (s * s + 1.414213562 * w * s + w * w); };
            c = designHighPass(fd);
            break;
        }
        // The unconverted doubles are used, so the 0.001 dB tolerance covers the design formulas
        // and not the truncation to stored integers.
        const long double B[5] = {8.0L * c[0], 8.0L * c[1], 8.0L * c[2], 8.0L * c[3], 8.0L * c[4]};
        for (double at : {20.0, 31.5, 100.0, 440.0, f, 1000.0, 3150.0, 10000.0, 20000.0}) {
            const cd s(0.0, K * std::tan(kPi * at * kSamplePeriodS));
            const double want = 20.0 * std::log10(std::abs(analog(s)));
            const double got = db(referenceMagnitude(B, at));
            worst = std::max(worst, std::abs(want - got));
            ASSERT_NEAR(got, want, 0.001) << "type " << type << " G " << G << " f " << f << " Q " << q << " at " << at;
        }
    }
    // Goes into the test report and decides nothing; a failed ASSERT above returns before reaching
    // it.
    RecordProperty("worst_db", std::to_string(worst));
}

// Works in positive powers of z, multiplying numerator and denominator by z^2, so the point on the
// unit circle is e^(+jw) here, unlike in pointAt.
TEST(PeqMath, NotchZeroAndPoleRadius)
{
    for (double f : {20.0, 1000.0, 12345.0, 20000.0}) {
        for (double q : {0.0, 1.0, 2.0, 3.0}) {
            const Biquad c = designNotch(f, q);
            const double r = kNotchRadius[static_cast<int>(q)];
            // Zero of the numerator exactly at f (on the unit circle).
            const cd zf = std::exp(cd(0.0, 2.0 * kPi * f * kSamplePeriodS));
            const cd N = 8.0 * c[0] * zf * zf + 8.0 * c[1] * zf + 8.0 * c[2];
            EXPECT_LT(std::abs(N), 1e-12) << f;
            // Poles: roots of z^2 - 8c3 z - 8c4.
            const cd disc = std::sqrt(cd(64.0 * c[3] * c[3] + 32.0 * c[4], 0.0));
            // The discriminant is negative for a conjugate pair, so its complex root is imaginary
            // and p1 takes the upper half plane. That is why p1's angle is the one compared with
            // the zero's.
            const cd p1 = (8.0 * c[3] + disc) / 2.0, p2 = (8.0 * c[3] - disc) / 2.0;
            EXPECT_NEAR(std::abs(p1), r, 1e-12);
            EXPECT_NEAR(std::abs(p2), r, 1e-12);
            EXPECT_NEAR(std::arg(p1), std::arg(zf), 1e-9) << f;
        }
    }
}

TEST(PeqMath, FixedPointTruncatesTowardZero)
{
    // 0.3 x 2^23 is 2516582.4. Rounding down would give -2516583 for the negative value, so this
    // tells truncation from floor.
    EXPECT_EQ(toFixed(-0.3), -2516582);
    EXPECT_EQ(toFixed(0.3), 2516582);
    EXPECT_EQ(toFixed(0.125), 1048576);
    EXPECT_EQ(toFixed(-1.0 / 8388608.0 * 0.999), 0);
    // Far outside the range: saturation, not an undefined conversion.
    EXPECT_EQ(toFixed(1e12), 2147483647);
    // Written as a difference because 2147483648 does not fit an int before the minus sign is
    // applied.
    EXPECT_EQ(toFixed(-1e12), -2147483647 - 1);
    EXPECT_EQ(toFixed(std::nan("")), 0);
    EXPECT_DOUBLE_EQ(storedToCoefficient(1048576), 1.0);
    EXPECT_DOUBLE_EQ(storedToCoefficient(-1823307), -1823307.0 * 8.0 / 8388608.0);
}

// The designs use pi as 3.141592654 and the Butterworth damping as
// 1.414213562.  In these cases the coefficient x 2^23 lies within 1e-4 of a
// whole step, on the other side of it than with the full-precision constant,
// so the stored value (truncated toward zero) differs by one step.  Worked
// out independently in long double.
TEST(PeqMath, StoredValuesShowTheDecimalConstants)
{
    struct Case {
        const char *what;
        uint8_t type;
        int16_t gainCode;
        uint16_t freqCode;
        int k;
        int32_t stored; // one step off with the full-precision constant
    };
    // The bell and shelf rows come in pairs of opposite sign: their b1 equals a1, and the fourth
    // value holds -a1, so both must cross the step together.
    const Case cases[] = {
        {"bell +10 dB, b1/8", kBell, 2560, 43111, 1, -1717274},
        {"bell +10 dB, -a1/8", kBell, 2560, 43111, 3, 1717274},
        {"low shelf 0 dB, b1/8", kLowShelf, 0, 38599, 1, -597499},
        {"low shelf 0 dB, -a1/8", kLowShelf, 0, 38599, 3, 597499},
        {"high-pass, b1/8 (damping)", kHighPass, 0, 43703, 1, -1607875},
        {"low-pass, -a1/8 (damping)", kLowPass, 0, 49450, 3, 851718},
    };
    for (const Case &c : cases) {
        Biquad d;
        ASSERT_TRUE(designBand(c.type, 0, gainCodeToDb(c.gainCode), frequencyCodeToHz(c.freqCode), qCodeToQ(461), d));
        EXPECT_EQ(toFixed(d)[static_cast<size_t>(c.k)], c.stored) << c.what;
    }
}

// The graph's magnitudes are those of the stored values: the stored values
// are the truncations of the double designs, and a long-double evaluation of
// the same five values agrees to 1e-9.
TEST(PeqMath, FixedPointPathIsExactForItsStoredValues)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> logF(std::log(20.0), std::log(20000.0));
    std::uniform_real_distribution<double> qDist(0.5, 6.0);
    std::uniform_real_distribution<double> gDist(-20.0, 20.0);
    for (int trial = 0; trial < 200; ++trial) {
        Biquad c;
        ASSERT_TRUE(designBand(static_cast<uint8_t>(trial % 6), static_cast<uint8_t>(trial % 2), gDist(rng),
                               std::exp(logF(rng)), qDist(rng), c));
        const FixedBiquad stored = toFixed(c);
        long double B[5];
        for (int k = 0; k < 5; ++k) {
            // Multiplying by 2^23 changes just the exponent, so the expected value suffers no
            // rounding before it is truncated.
            EXPECT_EQ(stored[k], static_cast<int32_t>(std::trunc(static_cast<long double>(c[k]) * 8388608.0L)));
            B[k] = stored[k] * 8.0L / 8388608.0L;
        }
        for (double at : {20.0, 57.0, 1000.0, 7000.0, 20000.0}) {
            const long double ref = referenceMagnitude(B, at);
            // The tolerance is relative above unity gain and absolute below it; a purely relative
            // one would demand too much near a notch, where the magnitude approaches 0.
            EXPECT_NEAR(bandMagnitudeStored(stored.data(), pointAt(at)), static_cast<double>(ref), 1e-9 * std::max(1.0L, ref));
        }
    }
}

// Bells and shelves are bypassed as their own design at 0 dB. Notch, low-pass and high-pass have
// no gain to set to zero, so a 0 dB proportional bell with Q 0.7071 stands in, whatever Q was
// passed.
TEST(PeqMath, BypassDesignsAreUnityGain)
{
    for (uint8_t type = 0; type <= 5; ++type) {
        Biquad c;
        ASSERT_TRUE(designBypass(type, 1000, 4.0, c));
        for (double at : {20.0, 1000.0, 20000.0})
            EXPECT_NEAR(fixedDb(c, at), 0.0, 0.001) << int(type);
    }
    Biquad c;
    designBypass(kBell, 700, 4.0, c);
    EXPECT_EQ(c, designProportionalBell(0, 700, 4.0));
    designBypass(kLowShelf, 700, 4.0, c);
    EXPECT_EQ(c, designLowShelf(0, 700));
    designBypass(kHighShelf, 700, 4.0, c);
    EXPECT_EQ(c, designHighShelf(0, 700));
    for (uint8_t type : {kNotch, kLowPass, kHighPass}) {
        designBypass(type, 700, 4.0, c);
        EXPECT_EQ(c, designProportionalBell(0, 700, 0.7071)) << int(type);
    }
}

// Magnitudes are multiplied before the logarithm, so a single zero pulls the result to the floor:
// 0.5 x 0.5 = 0.25 is -12.04 dB, while 0 x 2 x 1 is held at -80. An empty set is the empty product
// 1, or 0 dB, and its pointer may be null.
TEST(PeqMath, CombinedResponseFloorsAtMinus80Db)
{
    const double withZero[] = {0.0, 2.0, 1.0};
    EXPECT_DOUBLE_EQ(combinedResponseDb(withZero, 3), -80.0);
    const double halves[] = {0.5, 0.5};
    EXPECT_NEAR(combinedResponseDb(halves, 2), 20.0 * std::log10(0.25), 1e-12);
    EXPECT_DOUBLE_EQ(combinedResponseDb(nullptr, 0), 0.0);
    // A notch exactly on a point of a combined response stays at -80 dB.
    const FixedBiquad notch = toFixed(designNotch(1000, 0));
    const double m = bandMagnitudeStored(notch.data(), pointAt(1000));
    const double mags[] = {m, 1.0, 1.0, 1.0};
    EXPECT_GE(combinedResponseDb(mags, 4), -80.0);
}

TEST(PeqMath, ValueCodes)
{
    struct Freq {
        uint16_t code;
        double hz;
    };
    // The frequency scale is logarithmic, with about 4608 codes to the octave starting from 4 Hz
    // at code 0: from 500 Hz to 1 kHz is 36707 - 32098 = 4609.
    for (const Freq &f : {Freq{10699, 20}, Freq{19027, 70}, Freq{32098, 500}, Freq{36707, 1000},
                          Freq{42797, 2500}, Freq{49642, 7000}, Freq{56622, 20000}, Freq{0, 4}})
        EXPECT_NEAR(frequencyCodeToHz(f.code), f.hz, f.hz * 0.001) << f.code;
    // Gain and Q codes are in steps of 1/256: -1536 / 256 = -6.
    EXPECT_DOUBLE_EQ(gainCodeToDb(-1536), -6.0);
    EXPECT_DOUBLE_EQ(qCodeToQ(617), 617 / 256.0);

    struct Ob {
        int16_t s;
        uint16_t ob;
    };
    // The offset is 32768, as in 2560 + 32768 = 35328, except at the bottom: -32767 maps to 0
    // where the sum would be 1, sharing that code with -32768.
    for (const Ob &o : {Ob{0, 32768}, Ob{2560, 35328}, Ob{-2560, 30208}, Ob{-32767, 0}, Ob{-32768, 0},
                        Ob{-32766, 2}, Ob{32767, 65535}})
        EXPECT_EQ(toOffsetBinary(o.s), o.ob) << o.s;
    // Codes 0 and 1 both return -32767, so -32767 survives a round trip while -32768 comes back as
    // -32767.
    for (const Ob &o : {Ob{-32767, 0}, Ob{-32767, 1}, Ob{0, 32768}, Ob{2560, 35328}, Ob{32767, 65535}})
        EXPECT_EQ(fromOffsetBinary(o.ob), o.s) << o.ob;
}
