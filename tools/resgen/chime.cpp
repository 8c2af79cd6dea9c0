/*
 * Adds decaying sine partials for three overlapping notes into one buffer of doubles, scales the
 * sum, fades its tail and packs it as 16-bit samples behind a 44-byte header. The whole mix must
 * exist before the gain is chosen, because the loudest point depends on how the notes overlap. The
 * input is all constants, so the result has the same 70560 frames on each call.
 */
#include "tools/resgen/chime.h"

#include <QtEndian>
#include <QList>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace resgen {

namespace {

constexpr int kRate = 44100;
constexpr double kSeconds = 1.6;

struct Partial {
    double ratio;     // of the note's fundamental
    double amplitude; // relative
    double decay;     // time constant in seconds
};

// Partials of a small struck bell: a little inharmonic, the high ones dying
// first.
constexpr Partial kBell[] = {
    {1.000, 1.00, 0.55}, {2.000, 0.42, 0.32}, {2.760, 0.30, 0.22}, {4.070, 0.12, 0.12}, {5.400, 0.06, 0.07},
};

struct Note {
    double start; // seconds
    double frequency;
    double level;
};

void appendLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void appendLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

} // namespace

QByteArray chimeWav()
{
    const int frames = int(kRate * kSeconds);
    QList<double> mix(frames, 0.0);
    const Note notes[] = {{0.00, 783.99, 0.8}, {0.14, 1174.66, 1.0}, {0.28, 1567.98, 0.55}}; // G5, D6, G6
    for (const Note &n : notes) {
        const int first = int(n.start * kRate);
        for (int i = first; i < frames; ++i) {
            const double t = (i - first) / double(kRate);
            const double attack = std::min(1.0, t / 0.004); // no click at the strike
            double s = 0;
            for (const Partial &p : kBell)
                s += p.amplitude * std::exp(-t / p.decay) * std::sin(2 * std::numbers::pi * n.frequency * p.ratio * t);
            mix[i] += n.level * attack * s;
        }
    }
    double peak = 0;
    for (double v : mix)
        peak = std::max(peak, std::abs(v));
    const double gain = 0.56 / peak; // peak at about -5 dBFS
    const int fade = kRate / 10;     // last 100 ms fade to silence
    QByteArray pcm;
    pcm.reserve(frames * 2);
    for (int i = 0; i < frames; ++i) {
        double v = mix[i] * gain;
        // With fade at 4410 frames the factor starts at 4409/4410 and reaches exactly 0 on the
        // last frame.
        if (i >= frames - fade)
            v *= double(frames - 1 - i) / fade;
        // Going through qint16 keeps the two's complement bits of negative samples, so -1 is
        // stored as FF FF.
        appendLe16(pcm, quint16(qint16(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0))));
    }

    QByteArray wav;
    wav.append("RIFF");
    // Counts the bytes after this field: 4 for WAVE, 24 for the format chunk, 8 for the data
    // chunk's header, then the samples.
    appendLe32(wav, quint32(36 + pcm.size()));
    wav.append("WAVEfmt ");
    appendLe32(wav, 16);
    appendLe16(wav, 1); // PCM
    appendLe16(wav, 1); // mono
    appendLe32(wav, kRate);
    // Bytes per second. This, the 2 bytes per frame and the 16 bits below must change together
    // with the sample format.
    appendLe32(wav, kRate * 2);
    appendLe16(wav, 2);
    appendLe16(wav, 16);
    wav.append("data");
    appendLe32(wav, quint32(pcm.size()));
    wav.append(pcm);
    return wav;
}

} // namespace resgen
