// The audio layer: the signal path that makes the equaliser audible.
//
// Read this first.  The EQ object hands its driver the five stored
// coefficient values of a band (b0/8, b1/8, b2/8, -a1/8, -a2/8 in units of
// 2^-23) after every band change and the level (1/256 dB, 0 while bypassed)
// after every level or bypass change.  This layer applies exactly those
// values to sound:
//
//   poll thread                          audio thread
//   -----------                          ------------
//   cEqAudioPath::BandCoefficients  -->  cTripleBuffer<sEqSettings>  -->
//   cEqAudioPath::Level                  cEqProcessor::Process
//                                          [cRateAdapter: rate -> 48 kHz]
//                                          cBiquadEngine (4 bands, level)
//                                          [cRateAdapter: 48 kHz -> rate]
//
// Pieces, one class per header:
//   biquadengine.h  cBiquadEngine: the four bands in cascade with the stored
//                   coefficients, then the level; double precision; changes
//                   crossfaded (bands) and ramped (level); denormals flushed.
//   triplebuffer.h  cTripleBuffer: single writer, single reader, lock-free.
//   rateadapter.h   cRateAdapter: libsoxr around the 48 kHz engine for any
//                   other sample rate, with a fixed, reported latency.
//   eqprocessor.h   cEqProcessor: engine (and adapter) for one stream.
//   eqaudiopath.h   cEqAudioPath: the cEqSignalPath that the EQ driver
//                   (eq/peqdriver.h) calls; the hand-off and the processor.
//   jackclient.h    cJackClient: the path as a client of a JACK server
//                   (never starts a server; rejoins one that comes back).
//   audiostatus.h   sAudioStatus: what the window shows of the path.
//   fileprocess.h   ProcessSoundFile: the offline tool's work (libsndfile).
//   spectrumtap.h   cSpectrumTap: the audio thread's copy of its input and
//                   output into a lock-free ring, for the analysis.
//   spectrumanalyser.h  the FFT (FFTW) into 1/6-octave bands, averaging,
//                   peak hold, the meters' ballistics.
//   spectrumservice.h   cSpectrumService: the analysis thread between the
//                   tap and the pictures the graph or a unit's displays get.
//
// Thread rules of the layer: everything on the audio thread (the JACK
// process callback, or the offline loop) takes no lock, allocates nothing
// and makes no system call; it only reads what the poll thread published
// through the triple buffer.  Buffers are sized when a processor is built,
// for up to kMaxBlockFrames frames per call.
//
// The designs are for 48 kHz (T = 1/48000): the coefficients are never
// applied to another rate; other rates are converted around the filters.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "eq/peqranges.h"

namespace audio {

// The rate every design is made for.
inline constexpr int kDesignRateHz = 48000;
inline constexpr int kBandCount = 4;
inline constexpr int kCoefficientCount = 5;
inline constexpr int kMaxChannels = 8;
// Largest block one Process call takes (JACK's largest period is 8192).
inline constexpr int kMaxBlockFrames = 8192;
// A stored coefficient is c x 2^23 with c = coefficient / 8.
inline constexpr double kStoredToCoefficient = 8.0 / 8388608.0;
// Level: 1/256 dB.
inline constexpr double kLevelCodesPerDb = 256.0;

// Everything the signal path applies: what the EQ object last handed its
// driver.  A plain value; copied whole through the hand-off.
struct sEqSettings {
    std::array<std::array<int32_t, kCoefficientCount>, kBandCount> stored{};
    int16_t level = 0; // 1/256 dB; 0 while bypassed
};

// The flat (unity) band of the EQ object: numerator equal to denominator.
inline constexpr std::array<int32_t, kCoefficientCount> kFlatBand = {
    peq::kFlatStoredCoefficients[0], peq::kFlatStoredCoefficients[1], peq::kFlatStoredCoefficients[2],
    peq::kFlatStoredCoefficients[3], peq::kFlatStoredCoefficients[4]};

// Settings with every band flat and level 0 dB.
inline sEqSettings FlatSettings()
{
    sEqSettings s;
    for (auto &band : s.stored)
        band = kFlatBand;
    return s;
}

// The linear gain of a level in 1/256 dB.  Pure.
inline double LevelGain(int16_t level)
{
    return std::pow(10.0, static_cast<double>(level) / kLevelCodesPerDb / 20.0);
}

} // namespace audio
