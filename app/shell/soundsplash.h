// The start-up splash: a picture in a frameless, top-most window that closes
// itself after a time-out or a left click, with a sound that starts when the
// window is shown.
#pragma once

#include <QBasicTimer>
#include <QImage>
#include <QString>
#include <QWidget>

class QSoundEffect;

class cSoundSplash : public QWidget {
    Q_OBJECT
public:
    enum : unsigned {
        kFitToPicture = 1, // the window takes the picture's size
        kCaptureMouse = 8, // the mouse is grabbed while the window is up
    };

    // Opens the sound file; a file that cannot be played gives a sound that
    // stays silent, without a report.  GUI thread.
    cSoundSplash(const QImage &picture, int width, int height, unsigned style, int timeoutMs,
                 const QString &soundFile);
    ~cSoundSplash() override;

    // Shows the window centred on the screen and on top, starts the time-out
    // and plays the sound once from its beginning (returns at once).
    // GUI thread.
    void Setup();

    bool SoundLoaded() const;
    int TimeoutMs() const { return mTimeoutMs; }

    // Reads the picture file; a null image when it is missing or unreadable.
    // (At a device pixel ratio above 1 the @2x picture beside it, when there
    // is one, with a device pixel ratio of 2.)
    static QImage ReadPicture(const QString &path);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    QImage mPicture;
    unsigned mStyle;
    int mTimeoutMs;
    QBasicTimer mTimer;
    QSoundEffect *mSound; // owned (child object)
    bool mGrabbed = false;
};
