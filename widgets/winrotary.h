// cWinRotary: an on-screen knob showing one of a series of knob pictures over
// a background picture.  It holds a position 0..max and the same value as a
// fraction 0..1; the user turns it by dragging with the left button (right or
// up increases, diagonals count both ways; with Shift four times as many
// pixels per step), with the wheel (four steps a notch, one with Shift) and,
// when enabled, with the arrow, page, Home and End keys.  A double-click (or
// Delete) returns it to its reset value, when it has one.  While it has the keyboard
// focus a ring is drawn round the knob, over the picture.
//
// Threads: everything runs on the GUI thread except SetFraction(), which any
// thread may call: it only stores the atomic fields and posts an event, and
// the GUI thread draws when the event arrives.  Drivers on the poll thread
// read mDragging, mPosition and mFraction, which are individually atomic.
//
// The knob draws into its own window picture (mSurface), with the raster
// operations of the original platform, and paints that picture; so the direct
// drawing modes combine a frame with what the window already shows.
#pragma once

#include <QImage>
#include <QPoint>
#include <QWidget>
#include <atomic>
#include <limits>
#include <vector>

#include "widgets/focusmark.h"

class cWinRotary : public QWidget {
    Q_OBJECT

public:
    // A wheel notch is 120 eighths of a degree (Qt's angle delta); it turns
    // the knob kWheelStepsPerNotch steps, one with Shift.  Smaller deltas
    // (smooth-scrolling devices) add up until they make a whole step.
    static constexpr int kEighthsPerNotch = 120;
    static constexpr int kWheelStepsPerNotch = 4;
    // Shift while dragging: kFineDragFactor times the pixels per step.
    static constexpr int kFineDragFactor = 4;
    // The focus ring (focusmark.h): the panel's accent green, circling the
    // knob inside the black well of the scale pictures (centre (w/2, w/2),
    // radius w/3 for a knob picture w pixels wide).
    static constexpr QRgb kFocusRingColour = focusmark::kColour;
    static constexpr double kFocusRingPenWidth = focusmark::kRingPenWidth;

    // Draw modes: 1 composes background, mask and frame off screen; 0 copies
    // the background, then combines the frame into the window; any other
    // value combines the frame into the window without a background.  The
    // frame is combined with AND when frameAnd, else with NOT-source-OR.
    //
    // The pictures are not owned and must outlive the knob (frames: the
    // pointer array is copied).  The window takes the background's size at
    // (x, y).  initialFraction is stored as by SetFraction and shown when the
    // window is first shown.  pixelsPerStep below 1 counts as 1.  GUI thread.
    cWinRotary(QWidget *parent, int drawMode, const QImage *background, const QImage *mask,
               const QImage *const *frames, int frameCount, int x, int y, int stepCount,
               float initialFraction, bool frameAnd, bool keyboardEnabled, int pixelsPerStep);
    ~cWinRotary() override;

    // Stores a new value and posts its display.  x below 0 or NaN becomes 0,
    // above 1 becomes 1; the position is trunc(max * x + 0.5); the fraction is
    // x itself.  Does not call ValueChanged.  Any thread; never blocks, never
    // draws; posts at most one update at a time (mPending).
    void SetFraction(float x);
    // Shows a stored change: draws the frame for the current position when it
    // differs from the one shown.  GUI thread (the posted event calls it).
    void ApplyPending();
    // SetFraction followed by ApplyPending.  GUI thread.
    void SetFractionNow(float x);
    // Moves the window to (x, y) with the background's size.  GUI thread.
    void MoveTo(int x, int y);
    // Replaces mode and pictures, keeps the fraction and the step count, and
    // shows the value with the new pictures.  GUI thread.
    void SetBitmaps(int drawMode, const QImage *background, const QImage *mask,
                    const QImage *const *frames, int frameCount);
    // The pictures it shows were read again (the same objects, another
    // device pixel ratio): the window picture is made anew at their ratio
    // and the current frame drawn into it.  GUI thread.
    void PicturesChanged();

    // Called after every user step (mouse, wheel or key), also when the
    // position was clamped.  GUI thread.  Empty here.
    virtual void ValueChanged() {}

    // The value a double-click (or Delete) returns the knob to, as a
    // fraction 0..1; NaN (the default) for none, when a double-click is only
    // a press.  The
    // networked knobs derive it from a controller value.  GUI thread.
    void SetResetFraction(float fraction) { mResetFraction = fraction; }
    virtual float ResetFraction() const { return mResetFraction; }

    // Current state.  Position, fraction and dragging: any thread.
    int Position() const { return mPosition.load(); }
    float Fraction() const { return mFraction.load(); }
    bool IsDragging() const { return mDragging.load(); }
    // Constant after construction: any thread.
    int MaxPosition() const { return mMaxPosition; }
    // GUI thread.
    int FrameIndex() const { return mFrameIndex; }
    int MaxFrame() const { return mMaxFrame; }
    int DrawMode() const { return mDrawMode; }
    bool KeyboardEnabled() const { return mKeyboardEnabled; }

    // What assistive technology is told (QAccessibleValueInterface and the
    // value text).  The plain knob reports its position 0..max and the
    // fraction as text.  GUI thread.
    virtual double AccessibleValue() const;
    virtual double AccessibleMinimum() const;
    virtual double AccessibleMaximum() const;
    virtual double AccessibleStep() const;
    virtual QString AccessibleValueText() const;
    virtual QString AccessibleName() const;
    // Sets the value from assistive technology as a user step would.
    virtual void SetAccessibleValue(double value);

    QSize sizeHint() const override;

    // Dimmed: the knob's control is switched off; it is drawn half hidden
    // in the panel's colour (the colour at its picture's corner) and still
    // takes input.  GUI thread.
    void SetDimmed(bool dimmed);
    bool Dimmed() const { return mDimmed; }

protected:
    // The window's set-up: called once, when the window is first shown.
    // Shows the initial frame.  Derived classes call the base first.
    virtual void SetupWindow();

    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

    // Moves the position by delta (clamped), recomputes fraction and frame,
    // redraws if the frame changed.  Does not call ValueChanged.  GUI thread.
    void StepBy(int delta);
    // Redraws the window picture in the current mode: background, then frame.
    void DrawNow();
    void PaintBackground(QImage &window);
    void PaintFrame(QImage &window);
    // Tells assistive technology that the value changed (GUI thread).
    void NotifyAccessibleValue();

    // Shared with the poll thread: individually atomic.
    std::atomic<bool> mDragging{false};
    std::atomic<int> mPosition{0};
    std::atomic<float> mFraction{0.0f};
    std::atomic<bool> mPending{false};

    // GUI thread only.
    int mDrawMode;
    const QImage *mBackground;
    const QImage *mMask;
    std::vector<const QImage *> mFrames;
    int mMaxFrame;
    const int mMaxPosition; // constant: SetFraction reads it on any thread
    bool mFrameAnd;
    bool mKeyboardEnabled;
    int mPixelsPerStep;
    int mFrameIndex = -1;
    QPoint mLastMouse;

private:
    int FrameFor(int position) const;
    // Sets the reset value as a user step (ValueChanged); false when none.
    bool ReturnToReset();

    QImage mSurface; // the window's picture (GUI thread)
    QImage mCompose; // off-screen picture of mode 1, reused (GUI thread)
    bool mSetUp = false;
    int mWheelEighths = 0; // wheel turn not yet made into a step (GUI thread)
    bool mDimmed = false;  // GUI thread
    float mResetFraction = std::numeric_limits<float>::quiet_NaN(); // GUI thread
};
