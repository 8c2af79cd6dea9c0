// Helpers for the signal-path tests: seeded random EQ settings made with the
// real designs, sines, the least-squares gain of a recorded sine, and the
// graph model's exact gain for stored values.
#pragma once

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "audio/audio.h"

namespace audiotest {

inline constexpr double kTwoPi = 6.283185307179586476925286766559;

// A setting the controls can reach: a random type (bell of either style,
// shelves, notch, low- and high-pass), gain within +-18 dB, frequency code
// from 20 Hz to 20 kHz, the type's Q range, and a level within +-12 dB.
audio::sEqSettings RandomSettings(std::mt19937 &random);

// The graph model's exact magnitude of the stored bands at freqHz (a 48 kHz
// stream), times the level's gain.
double ModelGain(const audio::sEqSettings &settings, double freqHz);

// Frames after which every band's transient has fallen below 1e-9 of its
// size (from the largest pole radius of the stored values), at most cap.
int SettleFrames(const audio::sEqSettings &settings, int cap);

// amplitude x sin(2 pi f n / rate + phase) for n = start .. start+frames-1.
void Sine(double *out, int frames, double freqHz, double rateHz, double amplitude, long start = 0,
          double phase = 0.0);
// The amplitude of the sine at freqHz in samples (least squares with a sine,
// a cosine and a constant), the first sample at index start of the tone.
double FitAmplitude(const double *samples, int frames, double freqHz, double rateHz, long start);
double FitAmplitude(const float *samples, int frames, double freqHz, double rateHz, long start);

inline double ToDb(double gain) { return 20.0 * std::log10(gain); }

// Log-spaced frequencies from lowHz to highHz, count of them.
std::vector<double> LogSpaced(double lowHz, double highHz, int count);

} // namespace audiotest
