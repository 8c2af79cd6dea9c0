// cLevelMeters: one side's level meters (the input or the output), a strip
// of one thin bar per channel from -60 to 0 dBFS (the RMS level filled, the
// peak as a mark; bars lying along a wide strip, standing in a tall one)
// and a clip lamp that stays lit until the strip is
// clicked.  Placed by its owner in a free part of the panel; it hides itself
// while no meters are given (no sound flows), so the panel shows nothing of
// it then.
//
// For assistive technology the strip is named ("Input level", "Output
// level") and describes its levels in words ("left peak -6.0 dB, RMS
// -9.0 dB; right ...; clipped"), updated at most twice a second.
//
// GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QWidget>

#include "eq/spectrumframe.h"

class cLevelMeters : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFloorDb = -60.0;

    // A hidden strip at geometry within parent, named name.
    cLevelMeters(QWidget *parent, const QString &name, const QRect &geometry);

    // The channels to show (count 0: none, the strip hides).
    void setMeters(const spectrum::sMeter *meters, int count);
    // The levels in words, as given to assistive technology.
    QString levelsText() const;
    bool clipped() const;
    // Puts the lamp out at once (the owner clears the meters' latch too).
    void clearClip();

signals:
    // The strip was clicked: the clip lamp is to be cleared.
    void clipCleared();

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    void Describe(bool now);

    int mCount = 0;
    spectrum::sMeter mMeters[spectrum::kMaxMeterChannels];
    QElapsedTimer mDescribed; // when the description was last set
};
