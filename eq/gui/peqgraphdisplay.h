// cPEQGraphDisplay: the graph window.  A child window of fixed size (the main
// window makes it 320 x 125) that owns the curve model and the graph's net
// object, and paints on black, in this order: the white centre line, the grey
// grid (four rows, eight frequency columns), the olive level line, the yellow
// response curve and, when one is shown, the red overlay curve interleaved
// with it.
//
// Threads: the net object updates the model on the poll thread; the model's
// update hook posts one event to the window (never more than one waiting),
// and the GUI thread then takes a whole snapshot of the model and repaints
// from it.  setResolution, toggleOverlay and painting are GUI-thread calls.
#pragma once

#include <QEvent>
#include <QPen>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>

#include "../peqcurve.h"
#include "../peqgraph.h"

class cPEQGraphDisplay : public QWidget {
    Q_OBJECT

public:
    // A child of parent at (left, top) with width right - left and height
    // bottom - top; one point per pixel column.  Creates the net object under
    // registryName (it registers at once: construct while delivery is held
    // off, as the main window does).  GUI thread.
    cPEQGraphDisplay(QWidget *parent, const char *registryName, unsigned bandCount, int left,
                     int top, int right, int bottom, int curvePenWidth, int halfRangeDb,
                     int gridLevel1Db, int gridLevel2Db);
    // Destroys the net object first (no delivery can reach the model after
    // it), then stops the update hook.  GUI thread.
    ~cPEQGraphDisplay() override;

    // Resolution code 1 (high) or 3 (low); the same code again changes
    // nothing.  Repaints.  GUI thread.
    void setResolution(uint8_t code);
    uint8_t getResolution() const;
    // Shows values (one stored row per point; the caller keeps the array
    // alive while shown) as the overlay, or hides it if exactly this array is
    // shown.  True when an overlay is now shown.  Repaints.  GUI thread.
    bool toggleOverlay(const int32_t *values, int32_t count);
    // The registry name of the graph's net object (for linking).
    const char *netObjectName() const;

    cPEQCurveModel &model() { return mModel; }
    cPEQGraphNetObject *netObject() { return mNetObject.get(); }
    // The snapshot the window paints (GUI thread).
    const sCurveSnapshot &shownSnapshot() const { return mSnapshot; }

    QSize sizeHint() const override;

    // The event type the update hook posts.  Any thread.
    static QEvent::Type UpdateEventType();

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;

private:
    void TakeSnapshot(); // GUI thread

    cPEQCurveModel mModel;
    std::unique_ptr<cPEQGraphNetObject> mNetObject; // destroyed before the model
    sCurveSnapshot mSnapshot;                        // GUI thread
    const int mCurvePenWidth;
    static constexpr int kGridPenWidth = 1;
    static constexpr int kCentrePenWidth = 1;
    static constexpr int kLevelPenWidth = 1;
    std::atomic<bool> mUpdatePosted{false}; // set by the hook, cleared by the GUI thread
    // Made once, so that a paint allocates nothing (GUI thread).
    QPen mCentrePen, mGridPen, mLevelPen, mCurvePen, mOverlayPen;
};
