// The start-up chime: a short two-note bell, synthesised.
#pragma once

#include <QByteArray>

namespace resgen {

// A complete WAV file: RIFF, 16-bit PCM, mono, 44100 Hz.
QByteArray chimeWav();

} // namespace resgen
