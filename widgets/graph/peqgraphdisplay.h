// cPEQGraphDisplay: the graph window.  A child window of fixed size (the main
// window makes it 320 x 125) that owns the curve model and the graph's net
// object, and paints on black, in this order: the white centre line, the grey
// grid (four rows, eight frequency columns), the olive level line, the yellow
// response curve and, when one is shown, the red overlay curve interleaved
// with it.
//
// While the pointer is over it the graph also shows a marker per band at the
// band's frequency and gain and a readout that follows the pointer: the
// frequency under it and the exact combined response there (from the band
// coefficients, not from the rows), and, over a marker, the band's name,
// kind, frequency, gain and Q.  A marker can be dragged (horizontal
// frequency, vertical gain), its Q turned with the wheel and its band's menu
// opened; the graph only reports these (markerDragged, markerWheel,
// markerMenuRequested) and its owner sets the values through the controls.
// With the pointer elsewhere the graph paints exactly the picture above.
//
// Under all of it, while sound flows and View > Spectrum asks for it, the
// graph shows the sound's spectrum on a scale of its own (0 dBFS at the top
// row, -90 dBFS at the bottom): the input as a dim blue area under the grid,
// the output as a light blue line with its peak hold as a dimmer line, over
// the grid and under the curves; the readout then
// names the levels at the pointer too.  Without a picture of flowing sound
// nothing of it is drawn.
//
// At a device pixel ratio above 1 the curves are drawn antialiased from
// their unrounded values and the lines on the centres of their rows; at a
// ratio of 1 every row is the one given above.
//
// Threads: the net object updates the model on the poll thread; the model's
// update hook posts one event to the window (never more than one waiting),
// and the GUI thread then takes a whole snapshot of the model and repaints
// from it.  setResolution, toggleOverlay and painting are GUI-thread calls.
#pragma once

#include <QEvent>
#include <QPainterPath>
#include <QPolygonF>
#include <QPen>
#include <QStringList>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>

#include "eq/peqcurve.h"
#include "eq/peqgraph.h"
#include "eq/spectrumframe.h"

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

    // ---- pointer readout and markers (GUI thread) ------------------------
    // Names of the bands, band 0 first ("LF", ...); "Band n" when not given.
    void setBandNames(const QStringList &names);
    QString bandName(int band) const;
    // True while the readout and markers are shown (pointer over the graph
    // or a marker being dragged).
    bool readoutShown() const { return mHover || mDragBand >= 0 || mKeyBand >= 0; }
    // The readout's lines: frequency and response at the pointer, then the
    // band of the marker under the pointer, if any.  Empty when not shown.
    QStringList readoutLines() const;
    // The frequency and exact combined response at window column x.
    double frequencyAt(double x) const { return mModel.columnFrequency(x); }
    double responseDbAt(double x) const { return mSnapshot.responseDbAt(frequencyAt(x)); }
    // Where band's marker sits (window coordinates), false when the band's
    // values are not known yet.
    bool markerPosition(int band, QPointF &at) const;
    // The band whose marker is within reach of p, or -1.
    int markerAt(const QPointF &p) const;
    // The band whose marker the pointer is over (or drags), or -1.
    int hoveredBand() const { return mDragBand >= 0 ? mDragBand : mKeyBand >= 0 ? mKeyBand : mHoverBand; }
    // The band whose marker the keyboard selected (keys 1 to 4 while the
    // graph has the focus), or -1.
    int keyBand() const { return mKeyBand; }
    // The selected band's values in words: "LF, Proportional-Q bell, 70.0 Hz,
    // 0.0 dB, Q 2.41"; empty when none is selected.
    QString keyBandWords() const;

    // ---- the sound's spectrum (GUI thread) ------------------------------
    // What is drawn of it (Off: nothing); repaints on a change.
    void setSpectrumShow(spectrum::eShow show);
    spectrum::eShow spectrumShow() const { return mSpectrumShow; }
    // The newest picture; repaints when something of it is drawn (or was).
    void setSpectrum(const spectrum::sFrame &frame);
    const spectrum::sFrame &shownSpectrum() const { return mSpectrum; }
    // True while a spectrum is drawn (a picture of flowing sound, shown).
    bool spectrumDrawn() const;
    // The row of a level on the spectrum's scale (may lie outside the window).
    double spectrumRow(double db) const;

signals:
    // A marker was dragged to (freqHz, gainDb): the frequency under the
    // pointer's column and the response in dB its row stands for.
    void markerDragged(int band, double freqHz, double gainDb);
    // The wheel turned over a marker by whole notches (positive away from
    // the user); fine with Shift held.
    void markerWheel(int band, int notches, bool fine);
    // The context menu was asked for over a marker.
    void markerMenuRequested(int band, const QPoint &globalPos);
    // A key moved the selected marker: freqSteps knob steps of its
    // frequency, gainSteps of its gain (Left/Right, Up/Down; ten with
    // Shift).  Page Up and Page Down give markerWheel (Q by a notch).
    void markerKeyStep(int band, int freqSteps, int gainSteps);
    // The keyboard's band, or its values, changed (words empty: none).
    void keyBandChanged(int band, const QString &words);

public:
    // The event type the update hook posts.  Any thread.
    static QEvent::Type UpdateEventType();

protected:
    bool event(QEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void enterEvent(QEnterEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;
    // Keys 1 to 4 select a band's marker, shown as under the pointer; the
    // arrows and Page Up/Down move it (the signals above); Escape lets go.
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    void TakeSnapshot(); // GUI thread
    void PaintRows(QPainter &p);              // the raster picture at a ratio of 1
    void PaintSharp(QPainter &p, qreal dpr);  // the picture at a ratio above 1
    void PaintReadout(QPainter &p, qreal dpr); // markers and readout, pointer over the graph
    // The input's area (under the grid) or the output's lines (over the grid
    // and the level line, under the curves).
    void PaintSpectrum(QPainter &p, bool output);
    void PointerAt(const QPointF &p);
    // Puts the readout at the keyboard's marker and says its values.
    void FollowKeyBand();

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
    QPainterPath mCurvePath, mOverlayPath; // the curves at a ratio above 1, reused

    // The spectrum (GUI thread).
    spectrum::eShow mSpectrumShow = spectrum::kDefaultShow;
    spectrum::sFrame mSpectrum;
    QPolygonF mSpectrumPoints; // reused by every paint
    QPen mSpectrumPen, mSpectrumPeakPen;

    // Pointer state (GUI thread).
    QStringList mBandNames;
    bool mHover = false;
    QPointF mPointer;
    int mHoverBand = -1;
    int mDragBand = -1;
    QPointF mDragOffset; // marker position minus the pointer at the press
    int mWheelRemainder = 0; // eighths of a degree not yet a whole notch
    int mWheelBand = -1;
    int mKeyBand = -1;       // selected from the keyboard
    QString mKeyWords;       // last said of it
    bool mKeyFocus = false;  // the focus came from the keyboard: the frame shows
};
