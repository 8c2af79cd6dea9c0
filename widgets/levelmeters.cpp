/*
 * Draws a peak and RMS bar per channel with one clip lamp for all, and keeps the same levels in
 * words as the accessible description. setMeters copies the caller's values and shows or hides the
 * widget as the count leaves or returns to zero; painting and levelsText read that copy. Describe
 * limits how often the words change while levels flow, but is forced on showing, hiding and
 * clearing.
 */
#include "widgets/levelmeters.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStringList>

#include <algorithm>

namespace {

const QColor kTrack(40, 44, 50);
const QColor kRms(70, 190, 110);
const QColor kPeak(235, 235, 200);
const QColor kLampOff(60, 30, 30);
const QColor kLampOn(255, 40, 40);
constexpr int kLampWidth = 8;
constexpr int kDescribeMs = 500;

QString ChannelName(int channel, int count)
{
    if (count == 2)
        return channel == 0 ? QStringLiteral("left") : QStringLiteral("right");
    return QStringLiteral("channel %1").arg(channel + 1);
}

QString DbWords(float db)
{
    // Levels up to 1 dB above kSilentDb also count as silent.
    if (db <= spectrum::kSilentDb + 1.0f)
        return QStringLiteral("silent");
    return QStringLiteral("%1 dB").arg(static_cast<double>(db), 0, 'f', 1);
}

} // namespace

cLevelMeters::cLevelMeters(QWidget *parent, const QString &name, const QRect &geometry) : QWidget(parent)
{
    setGeometry(geometry);
    setAccessibleName(name);
    setObjectName(name);
    setToolTip(name + QStringLiteral(": click to clear the clip lamp"));
    hide();
}

void cLevelMeters::setMeters(const spectrum::sMeter *meters, int count)
{
    // Bounds the copy below; a negative count becomes 0 and hides the meters.
    count = std::clamp(count, 0, spectrum::kMaxMeterChannels);
    const bool wasShown = mCount > 0;
    mCount = count;
    std::copy(meters, meters + count, mMeters);
    if (count == 0) {
        if (wasShown) {
            hide();
            // mCount is already 0 here, so the description becomes "no sound".
            Describe(true);
        }
        return;
    }
    if (!wasShown) {
        show();
        Describe(true);
    } else {
        Describe(false);
    }
    update();
}

bool cLevelMeters::clipped() const
{
    for (int c = 0; c < mCount; ++c)
        if (mMeters[c].clipped)
            return true;
    return false;
}

void cLevelMeters::clearClip()
{
    // Clears this widget's copy only; the next setMeters brings in whatever flags its caller
    // passes.
    for (int c = 0; c < mCount; ++c)
        mMeters[c].clipped = false;
    Describe(true);
    update();
}

QString cLevelMeters::levelsText() const
{
    if (mCount == 0)
        return QStringLiteral("no sound");
    QStringList parts;
    for (int c = 0; c < mCount; ++c)
        parts.append(ChannelName(c, mCount) + QStringLiteral(" peak ") + DbWords(mMeters[c].peakDb) +
                     QStringLiteral(", RMS ") + DbWords(mMeters[c].rmsDb));
    QString text = parts.join(QStringLiteral("; "));
    if (clipped())
        text += QStringLiteral("; clipped");
    return text;
}

void cLevelMeters::Describe(bool now)
{
    // A skipped text is not queued: the next call after the interval describes the levels held
    // then.
    if (!now && mDescribed.isValid() && mDescribed.elapsed() < kDescribeMs)
        return;
    mDescribed.start();
    const QString text = levelsText();
    if (accessibleDescription() != text)
        setAccessibleDescription(text);
}

void cLevelMeters::paintEvent(QPaintEvent *)
{
    if (mCount == 0)
        return;
    QPainter p(this);
    if (height() > width()) {
        // Standing: a column per channel from the bottom, the lamp on top.
        const int barsHeight = height() - kLampWidth - 3;
        const int columnWidth = std::max(1, width() / mCount);
        auto level = [&](float db) {
            // Maps kFloorDb to 0 and 0 dB to 1, clamping beyond. A level of half kFloorDb gives t
            // = 0.5, so a barsHeight of 100 yields 50 pixels.
            const double t = (std::clamp(static_cast<double>(db), kFloorDb, 0.0) - kFloorDb) / -kFloorDb;
            return static_cast<int>(t * barsHeight + 0.5);
        };
        for (int c = 0; c < mCount; ++c) {
            const QRect track(c * columnWidth, kLampWidth + 3, std::max(1, columnWidth - 1), barsHeight);
            p.fillRect(track, kTrack);
            const int rms = level(mMeters[c].rmsDb);
            // QRect::bottom() is the last row inside, hence the + 1. With barsHeight 100 the track
            // covers rows 11 to 110, and an rms of 50 fills rows 61 to 110.
            p.fillRect(QRect(track.left(), track.bottom() + 1 - rms, track.width(), rms), kRms);
            const int peak = level(mMeters[c].peakDb);
            // A peak of 0 would put the mark just below the track.
            if (peak > 0)
                p.fillRect(QRect(track.left(), track.bottom() + 1 - peak, track.width(), 2), kPeak);
        }
        p.fillRect(QRect(0, 0, width(), kLampWidth), clipped() ? kLampOn : kLampOff);
        return;
    }
    const int barsWidth = width() - kLampWidth - 3;
    const int rowHeight = std::max(1, height() / mCount);
    auto column = [&](float db) {
        const double t = (std::clamp(static_cast<double>(db), kFloorDb, 0.0) - kFloorDb) / -kFloorDb;
        return static_cast<int>(t * barsWidth + 0.5);
    };
    for (int c = 0; c < mCount; ++c) {
        const QRect track(0, c * rowHeight, barsWidth, std::max(1, rowHeight - 1));
        p.fillRect(track, kTrack);
        p.fillRect(QRect(track.left(), track.top(), column(mMeters[c].rmsDb), track.height()), kRms);
        const int peak = column(mMeters[c].peakDb);
        // The mark covers the level's last column and the one after it; at full scale that second
        // column falls in the 3-pixel gap before the lamp.
        if (peak > 0)
            p.fillRect(QRect(track.left() + peak - 1, track.top(), 2, track.height()), kPeak);
    }
    p.fillRect(QRect(width() - kLampWidth, 0, kLampWidth, height()), clipped() ? kLampOn : kLampOff);
}

void cLevelMeters::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        // Cleared before the signal, so a directly connected slot already sees clipped() as false.
        clearClip();
        emit clipCleared();
    }
    QWidget::mousePressEvent(e);
}
