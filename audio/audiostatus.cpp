/*
 * Turns the signal path's state into one line of text: a fixed phrase when nothing runs, otherwise
 * a line built up from the fields.
 */
#include "audio/audiostatus.h"

#include "audio/audio.h"

namespace audio {

std::string sAudioStatus::Text() const
{
    switch (state) {
    case eAudioState::Off:
        return "audio off";
    case eAudioState::NoServer:
        return "no audio server";
    case eAudioState::Running:
        break;
    }
    std::string text = "JACK \"" + server + "\": " + std::to_string(rateHz) + " Hz, ";
    if (resampling)
        text += "resampled to " + std::to_string(kDesignRateHz) + " Hz (+" + std::to_string(latencyFrames) +
                " frames), ";
    text += std::to_string(channels) + (channels == 1 ? " channel" : " channels");
    // At the design rate gaps go unmentioned, even with skips above 0.
    if (resampling && skips > 0)
        text += ", resynchronised after " + std::to_string(skips) + (skips == 1 ? " gap" : " gaps");
    return text;
}

} // namespace audio
