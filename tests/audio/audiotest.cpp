/*
 * Builds seeded random EQ settings and predicts from their stored coefficients what an engine
 * playing them should measure. A test takes a setting, waits the number of frames derived from its
 * poles, then compares the amplitude fitted to the recorded output with the model's gain. The tone
 * generator and the fit both count frames from the start of the tone. No state is kept here; the
 * caller's random generator is the only thing that advances between calls.
 */
#include "tests/audio/audiotest.h"

#include <algorithm>
#include <cmath>

#include "eq/peqmath.h"

namespace audiotest {

audio::sEqSettings RandomSettings(std::mt19937 &random)
{
    // Both ends are included. Each draw is a statement of its own, so a seed gives its draws in a
    // fixed order; adding or moving one changes all later settings.
    auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    audio::sEqSettings s;
    for (auto &band : s.stored) {
        const int type = pick(peq::kBell, peq::kHighPass);
        const int style = pick(0, 1);
        const double gainDb = peq::gainCodeToDb(static_cast<int16_t>(pick(-18 * 256, 18 * 256)));
        const double freqHz = peq::frequencyCodeToHz(static_cast<uint16_t>(pick(10699, 56622)));
        const double q = type == peq::kNotch ? peq::qCodeToQ(static_cast<uint16_t>(pick(0, 896)))
                                             : peq::qCodeToQ(static_cast<uint16_t>(pick(128, 1536)));
        peq::Biquad c{};
        peq::designBand(static_cast<uint8_t>(type), static_cast<uint8_t>(style), gainDb, freqHz, q, c);
        const peq::FixedBiquad f = peq::toFixed(c);
        std::copy(f.begin(), f.end(), band.begin());
    }
    s.level = static_cast<int16_t>(pick(-12 * 256, 12 * 256));
    return s;
}

double ModelGain(const audio::sEqSettings &settings, double freqHz)
{
    // A point on the unit circle with negative angle, so it stands for one sample of delay. The
    // bands run in series, hence the product of their magnitudes.
    const std::complex<double> z = std::polar(1.0, -kTwoPi * freqHz / audio::kDesignRateHz);
    double product = 1.0;
    for (const auto &band : settings.stored)
        product *= peq::bandMagnitudeStored(band.data(), z);
    return product * audio::LevelGain(settings.level);
}

int SettleFrames(const audio::sEqSettings &settings, int cap)
{
    double radius = 0.0;
    for (const auto &band : settings.stored) {
        // Poles: roots of z^2 - B3 z - B4.
        const double b3 = band[3] * audio::kStoredToCoefficient, b4 = band[4] * audio::kStoredToCoefficient;
        // The complex root also covers a negative discriminant, which gives a conjugate pole pair.
        const std::complex<double> d = std::sqrt(std::complex<double>(b3 * b3 + 4.0 * b4));
        radius = std::max({radius, std::abs((b3 + d) / 2.0), std::abs((b3 - d) / 2.0)});
    }
    // At radius 1 or more the logarithm below is zero or positive and yields no usable count.
    if (radius >= 1.0)
        return cap;
    // Solves radius^n = 1e-9: a radius of 0.999 gives about 20,713 frames. The 1e-3 floor keeps
    // log(0) out, so a flat setting gives 3.
    const double frames = std::log(1e-9) / std::log(std::max(radius, 1e-3));
    return static_cast<int>(std::min<double>(cap, std::ceil(frames)));
}

void Sine(double *out, int frames, double freqHz, double rateHz, double amplitude, long start, double phase)
{
    // The angle comes from the absolute index, so blocks generated one after another join without
    // a phase jump.
    for (int n = 0; n < frames; ++n)
        out[n] = amplitude * std::sin(kTwoPi * freqHz * static_cast<double>(start + n) / rateHz + phase);
}

template <class T>
static double Fit(const T *y, int frames, double freqHz, double rateHz, long start)
{
    // Normal equations of y ~ a sin + b cos + c.
    double m[3][3] = {}, r[3] = {};
    for (int n = 0; n < frames; ++n) {
        const double t = kTwoPi * freqHz * static_cast<double>(start + n) / rateHz;
        const double v[3] = {std::sin(t), std::cos(t), 1.0};
        for (int i = 0; i < 3; ++i) {
            r[i] += v[i] * y[n];
            for (int j = 0; j < 3; ++j)
                m[i][j] += v[i] * v[j];
        }
    }
    // Gaussian elimination with partial pivoting.
    for (int i = 0; i < 3; ++i) {
        // The largest remaining entry becomes the pivot, which limits rounding error.
        int p = i;
        for (int k = i + 1; k < 3; ++k)
            if (std::abs(m[k][i]) > std::abs(m[p][i]))
                p = k;
        std::swap(m[i], m[p]);
        std::swap(r[i], r[p]);
        for (int k = i + 1; k < 3; ++k) {
            const double f = m[k][i] / m[i][i];
            for (int j = i; j < 3; ++j)
                m[k][j] -= f * m[i][j];
            r[k] -= f * r[i];
        }
    }
    double x[3];
    // The constant is solved first because the sine and cosine terms depend on it.
    for (int i = 2; i >= 0; --i) {
        double s = r[i];
        for (int j = i + 1; j < 3; ++j)
            s -= m[i][j] * x[j];
        x[i] = s / m[i][i];
    }
    // Combining both terms makes the result independent of the tone's phase.
    return std::hypot(x[0], x[1]);
}

double FitAmplitude(const double *samples, int frames, double freqHz, double rateHz, long start)
{
    return Fit(samples, frames, freqHz, rateHz, start);
}

double FitAmplitude(const float *samples, int frames, double freqHz, double rateHz, long start)
{
    return Fit(samples, frames, freqHz, rateHz, start);
}

std::vector<double> LogSpaced(double lowHz, double highHz, int count)
{
    std::vector<double> f;
    // Both ends are included, so count must be at least 2: 20 to 20000 in 4 gives 20, 200, 2000,
    // 20000.
    for (int i = 0; i < count; ++i)
        f.push_back(lowHz * std::pow(highHz / lowHz, static_cast<double>(i) / (count - 1)));
    return f;
}

} // namespace audiotest
