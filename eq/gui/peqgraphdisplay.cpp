/*
 * Shows the curve model in a Qt widget and carries its changes from the poll thread to the GUI
 * thread. A model update runs the hook, which posts one event; handling it copies the model into a
 * snapshot and asks for a repaint, and painting takes curves, level and grid rows from that copy.
 * GUI-side changes to resolution or overlay skip the event and refresh the snapshot directly. The
 * hook must be in place before the net object exists, and is removed only after that object is
 * gone.
 */
#include "peqgraphdisplay.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

namespace {

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGrey(96, 96, 96);
const QColor kOlive(128, 128, 0);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);

QPen SolidPen(const QColor &colour, int width)
{
    QPen pen(colour);
    pen.setWidth(width);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

// Registered on the first call and kept, so the hook and event() compare the same number.
QEvent::Type cPEQGraphDisplay::UpdateEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

cPEQGraphDisplay::cPEQGraphDisplay(QWidget *parent, const char *registryName, unsigned bandCount,
                                   int left, int top, int right, int bottom, int curvePenWidth,
                                   int halfRangeDb, int gridLevel1Db, int gridLevel2Db)
    : QWidget(parent),
      mModel(bandCount, right - left, bottom - top, halfRangeDb, gridLevel1Db, gridLevel2Db),
      mCurvePenWidth(curvePenWidth),
      mCentrePen(SolidPen(kWhite, kCentrePenWidth)),
      mGridPen(SolidPen(kGrey, kGridPenWidth)),
      mLevelPen(SolidPen(kOlive, kLevelPenWidth)),
      mCurvePen(SolidPen(kYellow, curvePenWidth)),
      mOverlayPen(SolidPen(kRed, curvePenWidth))
{
    setGeometry(left, top, right - left, bottom - top);
    // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBlack);
    setPalette(pal);
    // Gives the first paint a snapshot even if no message has arrived.
    TakeSnapshot();
    mModel.setUpdateHook([this] {
        // exchange returns the old flag, so of several updates before the GUI thread catches up
        // only the first posts; Qt's queue then owns the event.
        if (!mUpdatePosted.exchange(true))
            QCoreApplication::postEvent(this, new QEvent(UpdateEventType()));
    });
    mNetObject = std::make_unique<cPEQGraphNetObject>(mModel, registryName);
}

cPEQGraphDisplay::~cPEQGraphDisplay()
{
    mNetObject.reset();
    mModel.setUpdateHook({});
}

QSize cPEQGraphDisplay::sizeHint() const
{
    return QSize(mModel.pointCount(), mModel.height());
}

void cPEQGraphDisplay::TakeSnapshot()
{
    mModel.readSnapshot(mSnapshot);
}

void cPEQGraphDisplay::setResolution(uint8_t code)
{
    if (code == mModel.getResolution())
        return;
    mModel.setResolution(code);
    // Taken here so that the next paint already shows the new resolution, without waiting for a
    // posted event.
    TakeSnapshot();
    update();
}

uint8_t cPEQGraphDisplay::getResolution() const
{
    return mModel.getResolution();
}

bool cPEQGraphDisplay::toggleOverlay(const int32_t *values, int32_t count)
{
    const bool shown = mModel.toggleOverlay(values, count);
    TakeSnapshot();
    update();
    return shown;
}

const char *cPEQGraphDisplay::netObjectName() const
{
    return mNetObject ? mNetObject->GetName() : "";
}

bool cPEQGraphDisplay::event(QEvent *e)
{
    if (e->type() == UpdateEventType()) {
        // Clear first: an update published after this point posts again.
        mUpdatePosted.store(false);
        TakeSnapshot();
        update();
        return true;
    }
    // Everything else, paint events included, must reach the base class, which dispatches it to
    // handlers such as paintEvent.
    return QWidget::event(e);
}

void cPEQGraphDisplay::paintEvent(QPaintEvent *)
{
    const sCurveSnapshot &s = mSnapshot;
    const int P = mModel.pointCount();
    const int height = mModel.height();
    const int centre = mModel.centreY();

    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), kBlack);

    p.setPen(mCentrePen);
    p.drawLine(0, centre, P, centre);

    // gridY holds centre - off1, centre + off1, centre - off2, centre + off2;
    // drawn outer-low, inner-low, inner-high, outer-high.
    p.setPen(mGridPen);
    for (int row : {s.gridY[3], s.gridY[1], s.gridY[0], s.gridY[2]})
        p.drawLine(0, row, P, row);
    for (int32_t x : mModel.frequencyLines())
        p.drawLine(x, 0, x, height);

    p.setPen(mLevelPen);
    p.drawLine(0, s.levelLineY, P, s.levelLineY);

    // The loops below read one curve value per column; with fewer the frame ends here, with grid
    // and level line but no curve.
    if (static_cast<int>(s.curve.size()) < P)
        return;
    // Value i is drawn as the segment ending at x = i + 1, and the start borrows value 0. At 320
    // points the first segment runs level from x = 0 to 1 and the last ends at x = 320.
    QPoint curveFrom(0, s.displayY(s.curve[0]));
    if (!s.overlay) {
        p.setPen(mCurvePen);
        for (int i = 0; i < P; ++i) {
            const QPoint to(i + 1, s.displayY(s.curve[static_cast<size_t>(i)]));
            p.drawLine(curveFrom, to);
            curveFrom = to;
        }
        return;
    }
    QPoint overlayFrom(0, s.displayY(s.overlay[0]));
    for (int i = 0; i < P; ++i) {
        const QPoint overlayTo(i + 1, s.displayY(s.overlay[i]));
        // Red goes down before yellow in each step, so the response curve covers the overlay where
        // their segments coincide.
        p.setPen(mOverlayPen);
        p.drawLine(overlayFrom, overlayTo);
        overlayFrom = overlayTo;
        const QPoint curveTo(i + 1, s.displayY(s.curve[static_cast<size_t>(i)]));
        p.setPen(mCurvePen);
        p.drawLine(curveFrom, curveTo);
        curveFrom = curveTo;
    }
}
