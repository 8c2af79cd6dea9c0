#include "widgets/winrotary.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "widgets/bitmapresource.h"
#include "widgets/valuetext.h"
#include "widgets/widgetaccessible.h"
#include "widgets/widgetevents.h"

namespace {

// A 32-bit picture of the same pixels and device pixel ratio as picture, so
// that pictures combine pixel for pixel at any ratio.
QImage BlankLike(const QImage &picture)
{
    QImage blank(picture.size(), QImage::Format_RGB32);
    blank.setDevicePixelRatio(picture.devicePixelRatio());
    blank.fill(Qt::white);
    return blank;
}

} // namespace

cWinRotary::cWinRotary(QWidget *parent, int drawMode, const QImage *background, const QImage *mask,
                       const QImage *const *frames, int frameCount, int x, int y, int stepCount,
                       float initialFraction, bool frameAnd, bool keyboardEnabled, int pixelsPerStep)
    : QWidget(parent),
      mDrawMode(drawMode),
      mBackground(background),
      mMask(mask),
      mMaxFrame(frameCount - 1),
      mMaxPosition(stepCount - 1),
      mFrameAnd(frameAnd),
      mKeyboardEnabled(keyboardEnabled),
      mPixelsPerStep(std::max(1, pixelsPerStep))
{
    InstallWidgetAccessibility();
    if (frames && frameCount > 0)
        mFrames.assign(frames, frames + frameCount);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    MoveTo(x, y);
    // The window starts in the default window colour, as a freshly created
    // child window does before anything is drawn into it.
    mSurface = mBackground ? BlankLike(*mBackground) : QImage(size(), QImage::Format_RGB32);
    mSurface.fill(Qt::white);
    SetFraction(initialFraction);
    mFrameIndex = -1;
    mDragging = false;
}

cWinRotary::~cWinRotary() = default;

QSize cWinRotary::sizeHint() const
{
    return mBackground ? PictureSize(*mBackground) : QSize(0, 0);
}

void cWinRotary::MoveTo(int x, int y)
{
    const QSize s = mBackground ? PictureSize(*mBackground) : QSize(0, 0);
    setGeometry(x, y, s.width(), s.height());
    if (mBackground && mSurface.size() != mBackground->size() && !mSurface.isNull()) {
        QImage grown = BlankLike(*mBackground);
        QPainter p(&grown);
        p.drawImage(0, 0, mSurface);
        p.end();
        mSurface = grown;
    }
}

void cWinRotary::PicturesChanged()
{
    if (mBackground)
        mSurface = BlankLike(*mBackground);
    mSurface.fill(Qt::white);
    mCompose = QImage();
    if (mFrameIndex >= 0)
        DrawNow();
    else
        update();
}

int cWinRotary::FrameFor(int position) const
{
    if (mMaxPosition <= 0)
        return 0;
    return static_cast<int>(static_cast<long long>(mMaxFrame) * position / mMaxPosition);
}

void cWinRotary::SetFraction(float x)
{
    if (!(x >= 0.0f))
        x = 0.0f;
    else if (x > 1.0f)
        x = 1.0f;
    // Extended precision, truncated: the definition of the position.
    const long double scaled = static_cast<long double>(mMaxPosition) * x + 0.5L;
    mPosition.store(static_cast<int>(scaled));
    mFraction.store(x);
    // One posted update at a time: while one waits, it will show this value.
    if (!mPending.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(ApplyPendingEventType()));
}

void cWinRotary::ApplyPending()
{
    const bool changed = mPending.exchange(false);
    const int frame = FrameFor(mPosition.load());
    if (frame != mFrameIndex) {
        mFrameIndex = frame;
        DrawNow();
    }
    // A stored value is news to assistive technology even when the knob
    // shows the same frame for it.
    if (changed)
        NotifyAccessibleValue();
}

void cWinRotary::SetFractionNow(float x)
{
    SetFraction(x);
    ApplyPending();
}

void cWinRotary::SetBitmaps(int drawMode, const QImage *background, const QImage *mask,
                            const QImage *const *frames, int frameCount)
{
    const float fraction = mFraction.load();
    mDrawMode = drawMode;
    mBackground = background;
    mMask = mask;
    mFrames.clear();
    if (frames && frameCount > 0)
        mFrames.assign(frames, frames + frameCount);
    mMaxFrame = frameCount - 1;
    MoveTo(x(), y());
    // The frame shown so far belongs to the old pictures.
    mFrameIndex = -1;
    SetFractionNow(fraction);
}

void cWinRotary::SetupWindow()
{
    ApplyPending();
}

void cWinRotary::StepBy(int delta)
{
    const int p = std::clamp(mPosition.load() + delta, 0, std::max(0, mMaxPosition));
    mPosition.store(p);
    mFraction.store(mMaxPosition > 0 ? static_cast<float>(p) / static_cast<float>(mMaxPosition) : 0.0f);
    const int frame = FrameFor(p);
    if (frame != mFrameIndex) {
        mFrameIndex = frame;
        DrawNow();
    }
    NotifyAccessibleValue();
}

void cWinRotary::DrawNow()
{
    PaintBackground(mSurface);
    PaintFrame(mSurface);
    update();
}

void cWinRotary::PaintBackground(QImage &window)
{
    if (mDrawMode != 0 || !mBackground)
        return;
    QPainter p(&window);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, *mBackground);
}

void cWinRotary::PaintFrame(QImage &window)
{
    if (mFrameIndex < 0 || mFrameIndex >= static_cast<int>(mFrames.size()))
        return;
    const QImage *frame = mFrames[static_cast<size_t>(mFrameIndex)];
    if (!frame)
        return;
    if (mDrawMode == 1) {
        if (!mBackground)
            return;
        if (mCompose.size() != mBackground->size())
            mCompose = BlankLike(*mBackground);
        QPainter c(&mCompose);
        c.setCompositionMode(QPainter::CompositionMode_Source);
        c.drawImage(0, 0, *mBackground);
        if (mMask) {
            c.setCompositionMode(QPainter::RasterOp_SourceAndDestination);
            c.drawImage(0, 0, *mMask);
        }
        c.setCompositionMode(QPainter::RasterOp_SourceOrDestination);
        c.drawImage(0, 0, *frame);
        c.end();
        QPainter w(&window);
        w.setCompositionMode(QPainter::CompositionMode_Source);
        w.drawImage(0, 0, mCompose);
        return;
    }
    QPainter w(&window);
    w.setCompositionMode(mFrameAnd ? QPainter::RasterOp_SourceAndDestination
                                   : QPainter::RasterOp_NotSourceOrDestination);
    w.drawImage(0, 0, *frame);
}

bool cWinRotary::event(QEvent *e)
{
    if (e->type() == ApplyPendingEventType()) {
        ApplyPending();
        return true;
    }
    if (e->type() == QEvent::Show && !mSetUp) {
        mSetUp = true;
        SetupWindow();
    }
    // Tab and Shift+Tab are keys of the knob, not Qt's focus traversal: the
    // knob decides whether the parent hears of them.
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QWidget::event(e);
}

void cWinRotary::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawImage(0, 0, mSurface);
    if (mDimmed && !mSurface.isNull()) {
        QColor panel = QColor::fromRgb(mSurface.pixel(0, 0));
        panel.setAlpha(150);
        p.fillRect(rect(), panel);
    }
    if (!hasFocus())
        return;
    // Drawn over what is shown, never into the window picture, so the
    // direct modes keep combining frames with the knob alone.
    focusmark::DrawRing(p, size());
}

void cWinRotary::SetDimmed(bool dimmed)
{
    if (mDimmed == dimmed)
        return;
    mDimmed = dimmed;
    update();
}

void cWinRotary::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    update();
}

void cWinRotary::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    update();
}

void cWinRotary::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    mDragging.store(true);
    mLastMouse = e->position().toPoint();
    setFocus(Qt::MouseFocusReason);
}

void cWinRotary::mouseMoveEvent(QMouseEvent *e)
{
    if (!mDragging.load())
        return;
    const QPoint pt = e->position().toPoint();
    // Shift makes a fine turn; the rule is the same, only the pixels per step
    // grow, so a movement under one step still adds up with the next ones.
    const int perStep = (e->modifiers() & Qt::ShiftModifier) ? mPixelsPerStep * kFineDragFactor : mPixelsPerStep;
    const int d = ((pt.x() - mLastMouse.x()) + (mLastMouse.y() - pt.y())) / perStep;
    if (d == 0)
        return; // small movements add up until they make a step
    StepBy(d);
    mLastMouse = pt;
    ValueChanged();
}

void cWinRotary::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    mDragging.store(false);
}

void cWinRotary::keyPressEvent(QKeyEvent *e)
{
    // Keys stop at the knob: what the parent hears is forwarded explicitly.
    e->accept();
    if (!mKeyboardEnabled)
        return;
    int delta = 0;
    switch (e->key()) {
    case Qt::Key_Up: delta = 1; break;
    case Qt::Key_Down: delta = -1; break;
    case Qt::Key_PageUp: delta = 10; break;
    case Qt::Key_PageDown: delta = -10; break;
    case Qt::Key_Right: delta = 1; break;
    case Qt::Key_Left: delta = -1; break;
    case Qt::Key_End: delta = std::max(0, mMaxPosition); break;    // clamped to the top
    case Qt::Key_Home: delta = -std::max(0, mMaxPosition); break;  // and to the bottom
    case Qt::Key_Delete: ReturnToReset(); return;                    // as a double-click
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Shift:
        if (parentWidget())
            QCoreApplication::sendEvent(parentWidget(), e);
        e->accept();
        return;
    default:
        return;
    }
    StepBy(delta);
    ValueChanged();
}

void cWinRotary::wheelEvent(QWheelEvent *e)
{
    e->accept();
    // A platform that turns a modified wheel into a horizontal one gives the
    // turn on the other axis; either axis turns the knob.  The knob follows
    // the wheel as the hand turns it, also with natural scrolling.
    const QPoint angle = e->angleDelta();
    int eighths = angle.y() != 0 ? angle.y() : angle.x();
    if (e->inverted())
        eighths = -eighths;
    if (eighths == 0)
        return;
    const bool fine = e->modifiers() & Qt::ShiftModifier;
    const int eighthsPerStep = kEighthsPerNotch / (fine ? 1 : kWheelStepsPerNotch);
    mWheelEighths += eighths;
    const int steps = mWheelEighths / eighthsPerStep; // toward zero; the rest is kept
    if (steps == 0)
        return;
    mWheelEighths -= steps * eighthsPerStep;
    StepBy(steps);
    ValueChanged();
}

bool cWinRotary::ReturnToReset()
{
    const float reset = ResetFraction();
    if (!(reset >= 0.0f && reset <= 1.0f))
        return false; // none
    // The reset value is stored as a user turn would leave it: the driver
    // reports it at the next scan, as it reports a drag.
    SetFractionNow(reset);
    ValueChanged();
    return true;
}

void cWinRotary::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        ReturnToReset();
    // The second press holds the button as the first did.
    mousePressEvent(e);
}

void cWinRotary::keyReleaseEvent(QKeyEvent *e)
{
    e->accept();
    if (mKeyboardEnabled && e->key() == Qt::Key_Shift && parentWidget()) {
        QCoreApplication::sendEvent(parentWidget(), e);
        e->accept();
    }
}

void cWinRotary::NotifyAccessibleValue()
{
    if (!QAccessible::isActive())
        return;
    QAccessibleValueChangeEvent event(this, AccessibleValue());
    QAccessible::updateAccessibility(&event);
}

double cWinRotary::AccessibleValue() const { return mPosition.load(); }
double cWinRotary::AccessibleMinimum() const { return 0; }
double cWinRotary::AccessibleMaximum() const { return std::max(0, mMaxPosition); }
double cWinRotary::AccessibleStep() const { return 1; }

QString cWinRotary::AccessibleValueText() const
{
    return QString::fromStdString(valuetext::Fixed(mFraction.load(), 5));
}

QString cWinRotary::AccessibleName() const
{
    if (!accessibleName().isEmpty())
        return accessibleName();
    return objectName();
}

void cWinRotary::SetAccessibleValue(double value)
{
    if (!std::isfinite(value))
        return;
    const int target = static_cast<int>(std::clamp(std::lround(value), 0L, static_cast<long>(std::max(0, mMaxPosition))));
    StepBy(target - mPosition.load());
    ValueChanged();
}
