// The analyser's pieces: the transform of one window of sound into 1/6-octave
// band levels, the averaging over time, the peak hold and the meters'
// ballistics.
//
//   cSpectrumAnalyser  Hann window, real FFT (FFTW, planned once when it is
//                      built), power per bin corrected for the window's gain,
//                      summed into the bands of eq/spectrumframe.h (each bin
//                      shared by the bands it overlaps), in dBFS: a sine of
//                      amplitude A reads 20 log10 A.
//   cBandAverager      exponential average of band powers, time constant by
//                      speed (fast, medium, slow).
//   cPeakHold          per band the highest level, held, then falling.
//   cLevelMeter        one channel: peak falling back at kPeakFallDbPerSecond,
//                      RMS over kRmsSeconds, the clip lamp latched above
//                      kClipDb until cleared.
//
// Units are in the names (Db, Hz, Seconds).  Each object belongs to one
// thread at a time (the analysis thread); no locks.  Building an analyser
// plans its transform under a lock of its own (FFTW's planner serves one
// thread at a time); Analyse itself takes no lock and allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "eq/spectrumframe.h"
#include "audio/audio.h"

namespace audio {

// Points of the analysis window for a rate: 8192 at 48 kHz, scaled with the
// rate to the nearest power of two (2048 .. 65536).  Pure.
int AnalysisPoints(int rateHz);
// Three quarters of each window overlap the previous one.
inline int AnalysisHop(int points) { return points / 4; }

// The periodic Hann window of n points.  Pure.
std::vector<float> HannWindow(int points);

// The weight of bin k (width 1, centred on k) in band b of a transform of
// points points at rateHz: the part of the bin inside the band's edges
// (centre x 2^(+-1/12)).  Pure; the reference for the analyser's band sums.
double BandBinWeight(int band, int bin, int points, int rateHz);

// A power (full-scale sine = 1) in dBFS, and back; kSilentDb for none.  Pure.
float PowerToDb(double power);
double DbToPower(double db);

class cSpectrumAnalyser {
public:
    // Plans the transform.  Any thread (one analyser per thread).
    cSpectrumAnalyser(int rateHz, int points);
    ~cSpectrumAnalyser();
    cSpectrumAnalyser(const cSpectrumAnalyser &) = delete;
    cSpectrumAnalyser &operator=(const cSpectrumAnalyser &) = delete;

    int RateHz() const { return mRateHz; }
    int Points() const { return mPoints; }

    // samples: Points() floats, oldest first.  Writes each band's power
    // (linear, full-scale sine = 1).  No lock, no allocation.
    void AnalysePower(const float *samples, double *bandPower);
    // As AnalysePower, in dBFS.
    void Analyse(const float *samples, spectrum::Bands &bandDb);

private:
    struct sBandWeights {
        int firstBin = 0;
        std::vector<double> weights;
    };

    int mRateHz;
    int mPoints;
    std::vector<float> mWindow;
    std::vector<sBandWeights> mBands;
    double mBinScale;  // (2 / sum w)^2 / equivalent noise bandwidth
    float *mTimeData;  // FFTW's aligned buffers
    void *mFreqData;
    void *mPlan;
    std::vector<double> mBinPower;
};

enum class eSpectrumSpeed : uint8_t { Fast, Medium, Slow };
// Time constant of each speed in seconds.
double SpeedSeconds(eSpectrumSpeed speed);

class cBandAverager {
public:
    // First call takes power as it is; later ones move towards it by
    // 1 - exp(-stepSeconds / SpeedSeconds(speed)).
    void Add(const double *bandPower, double stepSeconds, eSpectrumSpeed speed);
    void Reset() { mPrimed = false; }
    // The average in dBFS.
    void Levels(spectrum::Bands &bandDb) const;

private:
    bool mPrimed = false;
    double mPower[spectrum::kBandCount] = {};
};

class cPeakHold {
public:
    static constexpr double kHoldSeconds = 1.0;
    static constexpr double kFallDbPerSecond = 12.0;
    // A band rises at once to a higher level; it holds kHoldSeconds, then
    // falls at kFallDbPerSecond, never below the present level.
    void Add(const spectrum::Bands &bandDb, double stepSeconds);
    void Reset();
    const spectrum::Bands &Levels() const { return mPeakDb; }

private:
    bool mPrimed = false;
    spectrum::Bands mPeakDb{};
    double mHeld[spectrum::kBandCount] = {};
};

class cLevelMeter {
public:
    static constexpr double kPeakFallDbPerSecond = 20.0;
    static constexpr double kRmsSeconds = 0.3;
    static constexpr double kClipDb = -0.1;
    // One block: its largest magnitude and sum of squares over frames
    // frames at rateHz.
    void Add(float peak, double squares, int frames, int rateHz);
    void ClearClip() { mClipped = false; }
    void Reset();
    spectrum::sMeter Reading() const;

private:
    bool mPrimed = false;
    double mPeakDb = spectrum::kSilentDb;
    double mMeanSquare = 0.0;
    bool mClipped = false;
};

} // namespace audio
