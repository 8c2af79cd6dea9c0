/*
 * Keeps one full set of EQ settings for the thread that changes them and hands complete copies to
 * the audio thread. Each change edits mSettings and publishes all of it, so a block never runs on
 * half of a change. InstallEqAudioPath fills the path before the driver can call it, and
 * ProcessBlock takes the newest copy ahead of the processing.
 */
#include "audio/eqaudiopath.h"

#include <algorithm>

#include "eq/veskparameq.h"
#include "framework/regroutr.h"
#include "audio/eqprocessor.h"
#include "audio/spectrumtap.h"

namespace audio {

cEqAudioPath::cEqAudioPath(const sEqSettings &initial) : mSettings(initial), mHandoff(initial) {}

void cEqAudioPath::Prime(const sEqSettings &settings)
{
    mSettings = settings;
    Publish();
}

void cEqAudioPath::BandCoefficients(uint8_t band, const int32_t stored[5])
{
    if (band >= kBandCount)
        return;
    std::copy(stored, stored + kCoefficientCount, mSettings.stored[band].begin());
    Publish();
}

void cEqAudioPath::Level(int16_t level)
{
    mSettings.level = level;
    Publish();
}

void cEqAudioPath::Publish()
{
    mHandoff.Publish(mSettings);
    // Counted after the hand-off, so a reader that sees the new count knows the copy is already
    // out.
    mPublications.fetch_add(1, std::memory_order_acq_rel);
}

void InstallEqAudioPath(cParametricEQDriver &driver, cEqAudioPath *path)
{
    // The lock spans both the snapshot and SetSignalPath, so no change is delivered between them
    // and lost.
    cRegistryRouter *router = GetRegistryRouter();
    if (router)
        router->MessagesPollLock();
    if (path) {
        sEqSettings s = path->Settings();
        if (const cVeskParametricEQ *eq = driver.GetEQ()) {
            // With fewer bands in the EQ object, the remaining ones keep the path's own settings.
            const int bands = std::min<int>(eq->BandCount(), kBandCount);
            for (int b = 0; b < bands; ++b)
                std::copy(eq->Band(static_cast<uint8_t>(b)).coefficients,
                          eq->Band(static_cast<uint8_t>(b)).coefficients + kCoefficientCount, s.stored[b].begin());
            s.level = eq->Bypass() ? 0 : eq->Level();
        }
        path->Prime(s);
    }
    driver.SetSignalPath(path);
    if (router)
        router->MessagesPollUnLock();
}

} // namespace audio

namespace audio {

void ProcessBlock(cEqAudioPath &path, cEqProcessor &processor, const float *const *in, float *const *out,
                  int frames, cSpectrumTap *tap)
{
    sEqSettings settings;
    // Without a newer copy, settings holds nothing to use and the processor keeps what it has.
    if (path.Fetch(settings))
        processor.SetSettings(settings);
    processor.Process(in, out, frames);
    if (tap && tap->Channels() <= processor.Channels())
        tap->Write(in, out, frames);
}

} // namespace audio
