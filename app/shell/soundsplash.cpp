#include "app/shell/soundsplash.h"

#include "widgets/bitmapresource.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QSoundEffect>
#include <QUrl>

namespace {
constexpr int kBorder = 1; // the thin border of the popup
}

cSoundSplash::cSoundSplash(const QImage &picture, int width, int height, unsigned style, int timeoutMs,
                           const QString &soundFile)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      mPicture(picture), mStyle(style), mTimeoutMs(timeoutMs), mSound(new QSoundEffect(this))
{
    setObjectName("SoundSplash");
    setAttribute(Qt::WA_DeleteOnClose, false);
    if ((mStyle & kFitToPicture) && !mPicture.isNull())
        setFixedSize(PictureSize(mPicture).width() + 2 * kBorder, PictureSize(mPicture).height() + 2 * kBorder);
    else
        setFixedSize(width, height);
    if (QFileInfo(soundFile).isFile())
        mSound->setSource(QUrl::fromLocalFile(QFileInfo(soundFile).absoluteFilePath()));
}

cSoundSplash::~cSoundSplash()
{
    // Deleting the effect (a child) closes the sound device.
    delete mSound;
}

QImage cSoundSplash::ReadPicture(const QString &path)
{
    QImage image;
    if (!QFileInfo(path).isFile())
        return image;
    // At a device pixel ratio above 1 the picture drawn at twice the size
    // (name@2x.ext beside it) when there is one.
    const QFileInfo info(path);
    const QString fine = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral("@2x.") + info.suffix();
    if (PictureRatio() > 1.0 && QFileInfo(fine).isFile() && image.load(fine)) {
        image.setDevicePixelRatio(2.0);
        return image;
    }
    image.load(path);
    return image;
}

bool cSoundSplash::SoundLoaded() const
{
    return !mSound->source().isEmpty() && mSound->status() != QSoundEffect::Error;
}

void cSoundSplash::Setup()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    show();
    raise();
    mTimer.start(mTimeoutMs, this);
    if (mStyle & kCaptureMouse) {
        grabMouse(Qt::ArrowCursor);
        mGrabbed = true;
    }
    // Plays alongside start-up; never waited on (with no sound device the
    // effect may report itself playing for ever).
    if (!mSound->source().isEmpty())
        mSound->play();
}

void cSoundSplash::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (!mPicture.isNull())
        p.drawImage(QRect(kBorder, kBorder, width() - 2 * kBorder, height() - 2 * kBorder), mPicture);
}

void cSoundSplash::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        close();
}

void cSoundSplash::timerEvent(QTimerEvent *e)
{
    if (e->timerId() == mTimer.timerId())
        close();
    else
        QWidget::timerEvent(e);
}

void cSoundSplash::closeEvent(QCloseEvent *e)
{
    // Closing the window does not stop the sound: it plays to its end.
    if (mGrabbed) {
        releaseMouse();
        mGrabbed = false;
    }
    mTimer.stop();
    QWidget::closeEvent(e);
}
