/*
 * Turns sample blocks into band levels in dB and smooths levels over time. cSpectrumAnalyser
 * windows mPoints samples, runs a real FFT and shares the bin powers out among the bands through
 * weights worked out at construction. cBandAverager takes the linear powers, cPeakHold takes
 * levels already in dB, and cLevelMeter works apart from the FFT on a block's peak and sum of
 * squares. While mPrimed is false, each of these three takes its input as it is; later inputs are
 * smoothed by the time they cover.
 */
#include "audio/spectrumanalyser.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

namespace audio {

namespace {

// FFTW's planner is not reentrant: every plan is made and destroyed under it.
std::mutex &PlannerLock()
{
    // Made on first use, so an analyser built during static initialisation still finds a ready
    // mutex.
    static std::mutex lock;
    return lock;
}

constexpr double kHalfBandOctaves = 1.0 / (2.0 * spectrum::kBandsPerOctave);

} // namespace

int AnalysisPoints(int rateHz)
{
    const double wanted = 8192.0 * std::max(rateHz, 1) / kDesignRateHz;
    int points = 2048;
    while (points < 65536 && std::abs(std::log2(points * 2.0 / wanted)) <= std::abs(std::log2(points / wanted)))
        points *= 2;
    return points;
}

// Divides by points, not points - 1: the window is periodic, starting at 0 and reaching 1 at
// points / 2.
std::vector<float> HannWindow(int points)
{
    std::vector<float> w(static_cast<size_t>(std::max(points, 0)));
    for (int n = 0; n < points; ++n)
        w[static_cast<size_t>(n)] =
            static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / static_cast<double>(points)));
    return w;
}

// The weight is the overlap, in bins, of the band with the bin's cell from bin - 0.5 to bin + 0.5.
// A band from 9.8 to 11.2 takes 0.7 of bin 10 and 0.7 of bin 11; a band narrower than a bin takes
// just its fraction.
double BandBinWeight(int band, int bin, int points, int rateHz)
{
    const double binsPerHz = static_cast<double>(points) / rateHz;
    const double centre = spectrum::BandHz(band) * binsPerHz;
    const double lo = centre * std::exp2(-kHalfBandOctaves), hi = centre * std::exp2(kHalfBandOctaves);
    const double from = std::max(lo, bin - 0.5), to = std::min(hi, bin + 0.5);
    return to > from ? to - from : 0.0;
}

float PowerToDb(double power)
{
    // Written as a negation so that NaN also gives the silent level.
    if (!(power > 0.0))
        return spectrum::kSilentDb;
    return static_cast<float>(std::max(10.0 * std::log10(power), static_cast<double>(spectrum::kSilentDb)));
}

double DbToPower(double db)
{
    return db <= spectrum::kSilentDb ? 0.0 : std::pow(10.0, db / 10.0);
}

cSpectrumAnalyser::cSpectrumAnalyser(int rateHz, int points)
    : mRateHz(rateHz), mPoints(points), mWindow(HannWindow(points)),
      mBinPower(static_cast<size_t>(points / 2 + 1))
{
    double sum = 0.0, squares = 0.0;
    for (float w : mWindow) {
        sum += w;
        squares += static_cast<double>(w) * w;
    }
    // A sine of amplitude A puts A^2 x (sum w)^2 / 4 into its bins' |X|^2
    // spread over the equivalent noise bandwidth N sum(w^2) / (sum w)^2:
    // scaled so, the bins of one sine add up to A^2.
    const double enbw = points * squares / (sum * sum);
    // For this window the noise bandwidth is 1.5 bins. A sine of amplitude 1 lying well inside one
    // band therefore reads about 0 dB.
    mBinScale = 4.0 / (sum * sum) / enbw;

    const int lastBin = points / 2;
    mBands.resize(spectrum::kBandCount);
    for (int b = 0; b < spectrum::kBandCount; ++b) {
        const double centre = spectrum::BandHz(b) * points / rateHz;
        // Rounding finds the cell that holds each band edge. A band wholly above the last cell is
        // clamped to lastBin with weight 0, so it stays silent without a special case.
        const int first = std::clamp(static_cast<int>(std::floor(centre * std::exp2(-kHalfBandOctaves) + 0.5)), 0, lastBin);
        const int last = std::clamp(static_cast<int>(std::floor(centre * std::exp2(kHalfBandOctaves) + 0.5)), 0, lastBin);
        mBands[static_cast<size_t>(b)].firstBin = first;
        for (int k = first; k <= last; ++k)
            mBands[static_cast<size_t>(b)].weights.push_back(BandBinWeight(b, k, points, rateHz));
    }

    // Held to the end of the constructor, so it covers the planning call below.
    std::lock_guard<std::mutex> hold(PlannerLock());
    mTimeData = fftwf_alloc_real(static_cast<size_t>(points));
    auto *freq = fftwf_alloc_complex(static_cast<size_t>(points / 2 + 1));
    mFreqData = freq;
    mPlan = fftwf_plan_dft_r2c_1d(points, mTimeData, freq, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

cSpectrumAnalyser::~cSpectrumAnalyser()
{
    std::lock_guard<std::mutex> hold(PlannerLock());
    fftwf_destroy_plan(static_cast<fftwf_plan>(mPlan));
    fftwf_free(mTimeData);
    fftwf_free(mFreqData);
}

// Refills mTimeData on each call because the plan may overwrite its input. The buffers belong to
// the object, so one analyser must not run on two threads at once; executing a plan needs no
// planner lock.
void cSpectrumAnalyser::AnalysePower(const float *samples, double *bandPower)
{
    for (int n = 0; n < mPoints; ++n)
        mTimeData[n] = samples[n] * mWindow[static_cast<size_t>(n)];
    fftwf_execute(static_cast<fftwf_plan>(mPlan));
    const auto *x = static_cast<const fftwf_complex *>(mFreqData);
    const int lastBin = mPoints / 2;
    for (int k = 0; k <= lastBin; ++k) {
        const double re = x[k][0], im = x[k][1];
        // DC and the Nyquist bin have no mirror image.
        mBinPower[static_cast<size_t>(k)] = (re * re + im * im) * mBinScale * (k == 0 || k == lastBin ? 0.25 : 1.0);
    }
    for (int b = 0; b < spectrum::kBandCount; ++b) {
        const sBandWeights &band = mBands[static_cast<size_t>(b)];
        double p = 0.0;
        for (size_t i = 0; i < band.weights.size(); ++i)
            p += band.weights[i] * mBinPower[static_cast<size_t>(band.firstBin) + i];
        bandPower[b] = p;
    }
}

void cSpectrumAnalyser::Analyse(const float *samples, spectrum::Bands &bandDb)
{
    double power[spectrum::kBandCount];
    AnalysePower(samples, power);
    for (int b = 0; b < spectrum::kBandCount; ++b)
        bandDb[static_cast<size_t>(b)] = PowerToDb(power[b]);
}

double SpeedSeconds(eSpectrumSpeed speed)
{
    switch (speed) {
    case eSpectrumSpeed::Fast:
        return 0.25;
    case eSpectrumSpeed::Medium:
        return 1.0;
    case eSpectrumSpeed::Slow:
        return 3.0;
    }
    return 1.0;
}

void cBandAverager::Add(const double *bandPower, double stepSeconds, eSpectrumSpeed speed)
{
    // Exponential smoothing that follows elapsed time, not the number of calls: at Fast, a 0.05 s
    // step moves 1 - exp(-0.2), about 18%, of the way. The first step moves all the way, avoiding
    // a slow rise from zero.
    const double move = mPrimed ? 1.0 - std::exp(-stepSeconds / SpeedSeconds(speed)) : 1.0;
    for (int b = 0; b < spectrum::kBandCount; ++b)
        mPower[b] += move * (bandPower[b] - mPower[b]);
    mPrimed = true;
}

void cBandAverager::Levels(spectrum::Bands &bandDb) const
{
    for (int b = 0; b < spectrum::kBandCount; ++b)
        bandDb[static_cast<size_t>(b)] = mPrimed ? PowerToDb(mPower[b]) : spectrum::kSilentDb;
}

void cPeakHold::Add(const spectrum::Bands &bandDb, double stepSeconds)
{
    for (int b = 0; b < spectrum::kBandCount; ++b) {
        float &peak = mPeakDb[static_cast<size_t>(b)];
        const float now = bandDb[static_cast<size_t>(b)];
        if (!mPrimed || now >= peak) {
            peak = now;
            mHeld[b] = 0.0;
            continue;
        }
        const double heldBefore = mHeld[b];
        mHeld[b] += stepSeconds;
        // Counts just the part of this step that lies past the hold time. If 0.03 s of hold remain
        // and the step is 0.05 s, the peak falls for 0.02 s.
        const double falling = std::max(0.0, mHeld[b] - std::max(heldBefore, kHoldSeconds));
        peak = std::max(now, static_cast<float>(peak - kFallDbPerSecond * falling));
    }
    mPrimed = true;
}

void cPeakHold::Reset()
{
    // mHeld needs no clearing: the next Add zeroes it for each band while mPrimed is false.
    mPrimed = false;
    mPeakDb.fill(spectrum::kSilentDb);
}

void cLevelMeter::Add(float peak, double squares, int frames, int rateHz)
{
    if (frames <= 0 || rateHz <= 0)
        return;
    const double seconds = static_cast<double>(frames) / rateHz;
    const double peakDb = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : spectrum::kSilentDb;
    const double meanSquare = squares / frames;
    if (!mPrimed) {
        mPeakDb = peakDb;
        mMeanSquare = meanSquare;
        mPrimed = true;
    } else {
        // The peak falls linearly in dB, while the mean square below is smoothed as power and
        // converted only in Reading.
        mPeakDb = std::max(peakDb, mPeakDb - kPeakFallDbPerSecond * seconds);
        mMeanSquare += (1.0 - std::exp(-seconds / kRmsSeconds)) * (meanSquare - mMeanSquare);
    }
    mPeakDb = std::max(mPeakDb, static_cast<double>(spectrum::kSilentDb));
    // Tests this block's own peak, not the falling one, and latches: later quiet blocks and Reset
    // leave mClipped set.
    if (peakDb > kClipDb)
        mClipped = true;
}

void cLevelMeter::Reset()
{
    mPrimed = false;
    mPeakDb = spectrum::kSilentDb;
    mMeanSquare = 0.0;
}

spectrum::sMeter cLevelMeter::Reading() const
{
    spectrum::sMeter m;
    m.peakDb = static_cast<float>(mPeakDb);
    // No sine correction is added: a steady sine of amplitude 1 has mean square 0.5 and reads
    // about -3 dB here.
    m.rmsDb = PowerToDb(mMeanSquare);
    m.clipped = mClipped;
    return m;
}

} // namespace audio
