/*
 * Paints an equaliser's response curve with its grid, overlay, spectrum and band markers, and
 * turns pointer, wheel and key input into signals. Painting and hit tests work on mSnapshot, a
 * copy taken from the model. A change in the model calls the update hook, which posts one event;
 * handling that event takes a new snapshot and repaints. The input handlers do not write to the
 * model: they emit what the user asked for, and a marker moves once the changed settings come back
 * in a snapshot. Spectrum frames arrive separately through setSpectrum.
 */
#include "widgets/graph/peqgraphdisplay.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "eq/peqmath.h"
#include "eq/peqranges.h"
#include "widgets/focusmark.h"
#include "widgets/graph/peqbandtext.h"

namespace {

const QColor kBlack(0, 0, 0);
const QColor kWhite(255, 255, 255);
const QColor kGrey(96, 96, 96);
const QColor kOlive(128, 128, 0);
const QColor kYellow(255, 255, 0);
const QColor kRed(255, 0, 0);
const QColor kMarker(92, 214, 140);
const QColor kReadoutBack(16, 18, 22, 224);
const QColor kReadoutText(230, 232, 236);
// The spectrum's colours, used by nothing else in the graph.
const QColor kSpectrumInput(28, 52, 96);
const QColor kSpectrumOutput(96, 170, 255);
const QColor kSpectrumPeak(52, 92, 150);

constexpr double kMarkerRadius = 4.0;
constexpr double kMarkerReach = 7.0;  // pointer distance that counts as over a marker
constexpr int kWheelNotch = 120;      // angle delta of one wheel notch
constexpr double kFarRow = 4000.0;    // rows beyond this are off the window anyway

// Flat caps end a line exactly at its end points; Qt's default square cap would add half the pen's
// width at both ends.
QPen SolidPen(const QColor &colour, int width)
{
    QPen pen(colour);
    pen.setWidth(width);
    pen.setStyle(Qt::SolidLine);
    pen.setCapStyle(Qt::FlatCap);
    return pen;
}

} // namespace

QEvent::Type cPEQGraphDisplay::UpdateEventType()
{
    // registerEventType gives a new number on each call, so the static keeps the one that both the
    // hook and event() must use.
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
      mOverlayPen(SolidPen(kRed, curvePenWidth)),
      mSpectrumPen(SolidPen(kSpectrumOutput, 1)),
      mSpectrumPeakPen(SolidPen(kSpectrumPeak, 1))
{
    // Room for one point per band and the two corners that close the input's polygon.
    mSpectrumPoints.reserve(spectrum::kBandCount + 2);
    setGeometry(left, top, right - left, bottom - top);
    // Without tracking, Qt sends move events only while a button is held, and the readout has to
    // follow a free pointer.
    setMouseTracking(true);
    // Qt no longer clears the background before a paint, so both paint routines must fill the
    // whole widget first, as they do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kBlack);
    setPalette(pal);
    // Fills mSnapshot before the first paint or hit test; later copies follow the model's changes.
    TakeSnapshot();
    // Tab reaches it (after the panel's keys); a click does not take the focus.
    setFocusPolicy(Qt::TabFocus);
    // The flag merges bursts: ten changes before the event is handled post one event, not ten. The
    // hook touches just the flag and postEvent, which may be called from another thread, and
    // leaves the snapshot to event().
    mModel.setUpdateHook([this] {
        if (!mUpdatePosted.exchange(true))
            QCoreApplication::postEvent(this, new QEvent(UpdateEventType()));
    });
    // Made after the hook is set, because the net object gets mModel and a change it makes there
    // should already lead to a repaint.
    mNetObject = std::make_unique<cPEQGraphNetObject>(mModel, registryName);
}

cPEQGraphDisplay::~cPEQGraphDisplay()
{
    // The net object goes first, since it was given mModel. The hook is cleared next because it
    // captures this; an update event still in the queue is dropped by QObject's destructor.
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
    // Taken here rather than left to the update event, so that the next paint and hit test already
    // use the new scale.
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
        // The band chosen by key may have new settings, so its words and the readout's place are
        // renewed from the snapshot just taken.
        if (mKeyBand >= 0)
            FollowKeyBand();
        update();
        return true;
    }
    return QWidget::event(e);
}

void cPEQGraphDisplay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The ratio of what is painted on: the window's backing store, or the
    // picture a render() of the graph paints into, or the scale a view
    // showing the window brings (the zoomed panel): the device transform
    // holds the ratio and any such scale.
    const QPaintDevice *target = p.paintEngine() ? p.paintEngine()->paintDevice() : p.device();
    qreal dpr = target ? target->devicePixelRatioF() : devicePixelRatioF();
    // Accepts pure scaling, with or without a shift; a rotated or sheared transform keeps the
    // device's own ratio. A window at ratio 1 shown in a view at double size has m11 = 2 and so
    // takes the sharp path.
    if (const QTransform t = p.deviceTransform(); t.type() == QTransform::TxScale)
        dpr = std::max(dpr, std::max(std::abs(t.m11()), std::abs(t.m22())));
    if (dpr > 1.0)
        PaintSharp(p, dpr);
    else
        PaintRows(p);
    // Order matters from here: the readout lies over the curves, and the focus frame over both.
    if (readoutShown())
        PaintReadout(p, dpr);
    if (mKeyFocus && hasFocus())
        focusmark::DrawFrame(p, rect());
}

QString cPEQGraphDisplay::keyBandWords() const
{
    // The empty text stands for no band chosen, an index beyond the snapshot's bands, or a band
    // whose settings are not known yet.
    if (mKeyBand < 0 || mKeyBand >= static_cast<int>(mSnapshot.bands.size()))
        return QString();
    const sBandSettings &b = mSnapshot.bands[static_cast<size_t>(mKeyBand)];
    if (!b.known)
        return QString();
    QString text = bandName(mKeyBand) + QStringLiteral(", ") + peqtext::BandKindName(b.type, b.style) +
                   QStringLiteral(", ") + peqtext::FrequencyText(peq::frequencyCodeToHz(b.frequency));
    if (peqtext::TypeUsesGain(b.type))
        text += QStringLiteral(", ") + peqtext::DbText(peq::gainCodeToDb(b.gain));
    if (peqtext::TypeUsesQ(b.type))
        text += QStringLiteral(", ") + peqtext::QText(b.type, b.q);
    // The off state is read from the style byte, not from a field of its own.
    if (peq::bandIsOff(b.style))
        text += QStringLiteral(", off");
    return text;
}

void cPEQGraphDisplay::FollowKeyBand()
{
    QPointF at;
    // The readout sits at the chosen band's marker, but a pointer over the graph takes precedence
    // and keeps its own position.
    if (!mHover && markerPosition(mKeyBand, at))
        mPointer = at;
    const QString words = keyBandWords();
    // Signals only when the words differ, so a snapshot that changes other bands stays silent.
    if (words != mKeyWords) {
        mKeyWords = words;
        emit keyBandChanged(mKeyBand, words);
    }
}

void cPEQGraphDisplay::keyPressEvent(QKeyEvent *e)
{
    const int key = e->key();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const int steps = shift ? 10 : 1;
    // The digit keys count from 1 and the bands from 0: key 3 picks band 2, if the snapshot has
    // that many. Ctrl and Alt combinations are left for other uses.
    if (key >= Qt::Key_1 && key < Qt::Key_1 + static_cast<int>(mSnapshot.bands.size()) &&
        !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        mKeyBand = key - Qt::Key_1;
        // With the old words gone, choosing the same known band again counts as a change and is
        // signalled again.
        mKeyWords.clear();
        FollowKeyBand();
        update();
        return;
    }
    // Arrows step sideways or up and down by 1, or by 10 with Shift; the page keys act as one
    // wheel notch without Shift. With no band chosen these keys, Escape included, go on to the
    // base class.
    if (mKeyBand >= 0) {
        switch (key) {
        case Qt::Key_Left: emit markerKeyStep(mKeyBand, -steps, 0); return;
        case Qt::Key_Right: emit markerKeyStep(mKeyBand, steps, 0); return;
        case Qt::Key_Up: emit markerKeyStep(mKeyBand, 0, steps); return;
        case Qt::Key_Down: emit markerKeyStep(mKeyBand, 0, -steps); return;
        case Qt::Key_PageUp: emit markerWheel(mKeyBand, 1, false); return;
        case Qt::Key_PageDown: emit markerWheel(mKeyBand, -1, false); return;
        case Qt::Key_Escape:
            mKeyBand = -1;
            mKeyWords.clear();
            emit keyBandChanged(-1, QString());
            update();
            return;
        default: break;
        }
    }
    QWidget::keyPressEvent(e);
}

void cPEQGraphDisplay::focusInEvent(QFocusEvent *e)
{
    QWidget::focusInEvent(e);
    // Focus set by code or by a click is remembered as not from the keyboard, so paintEvent leaves
    // the frame out.
    mKeyFocus = focusmark::FromKeyboard(e->reason());
    update();
}

void cPEQGraphDisplay::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
    mKeyFocus = false;
    // The choice of a band ends with the focus; the signal with -1 tells listeners to drop its
    // words.
    if (mKeyBand >= 0) {
        mKeyBand = -1;
        mKeyWords.clear();
        emit keyBandChanged(-1, QString());
    }
    update();
}

void cPEQGraphDisplay::PaintRows(QPainter &p)
{
    const sCurveSnapshot &s = mSnapshot;
    const int P = mModel.pointCount();
    const int height = mModel.height();
    const int centre = mModel.centreY();

    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(rect(), kBlack);
    // The input's filled area goes under the grid lines, the output's traces further down go over
    // them; both stay beneath the curves.
    PaintSpectrum(p, false);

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
    PaintSpectrum(p, true);

    // With fewer curve points than columns the picture ends at the grid, so the loops below do not
    // read past the curve's end.
    if (static_cast<int>(s.curve.size()) < P)
        return;
    // Point i is drawn at x = i + 1, and the first point also at x = 0, so the line starts at the
    // left edge with a flat piece one pixel long.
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
    // Overlay and curve advance together, the overlay's piece first, so where both run along the
    // same path the curve's colour stays on top.
    QPoint overlayFrom(0, s.displayY(s.overlay[0]));
    for (int i = 0; i < P; ++i) {
        const QPoint overlayTo(i + 1, s.displayY(s.overlay[i]));
        p.setPen(mOverlayPen);
        p.drawLine(overlayFrom, overlayTo);
        overlayFrom = overlayTo;
        const QPoint curveTo(i + 1, s.displayY(s.curve[static_cast<size_t>(i)]));
        p.setPen(mCurvePen);
        p.drawLine(curveFrom, curveTo);
        curveFrom = curveTo;
    }
}

void cPEQGraphDisplay::PaintSharp(QPainter &p, qreal dpr)
{
    // Every straight line covers the row or column the raster picture uses,
    // snapped to whole device pixels (its start and its width rounded at the
    // ratio), so that at any ratio every line is equally bright; at twice
    // the density that is exactly the device pixels of the row.  The curves
    // follow the unrounded responses.
    const sCurveSnapshot &s = mSnapshot;
    const int P = mModel.pointCount();
    const int height = mModel.height();

    // At ratio 1.5, row 3 starts at 4.5 device pixels, rounded to 5, and its width of 1 becomes 2
    // device pixels. The minimum of one device pixel keeps a thin line from vanishing.
    auto snap = [dpr](double at, double width, double &start, double &size) {
        start = std::round(at * dpr) / dpr;
        size = std::max(1.0, std::round(width * dpr)) / dpr;
    };
    auto rowLine = [&](int row, const QPen &pen) {
        double top = 0, size = 0;
        snap(row, pen.widthF(), top, size);
        p.fillRect(QRectF(0, top, P, size), pen.color());
    };
    auto columnLine = [&](int column, const QPen &pen) {
        double left = 0, size = 0;
        snap(column, pen.widthF(), left, size);
        p.fillRect(QRectF(left, 0, size, height), pen.color());
    };

    p.fillRect(rect(), kBlack);
    p.setRenderHint(QPainter::Antialiasing, true);
    PaintSpectrum(p, false);
    rowLine(mModel.centreY(), mCentrePen);
    for (int row : {s.gridY[3], s.gridY[1], s.gridY[0], s.gridY[2]})
        rowLine(row, mGridPen);
    for (int32_t x : mModel.frequencyLines())
        columnLine(x, mGridPen);
    rowLine(s.levelLineY, mLevelPen);
    PaintSpectrum(p, true);

    // P == 0 needs its own test: an empty curve passes the size check, and curveDb[0] would then
    // be read from nothing.
    if (static_cast<int>(s.curveDb.size()) < P || P == 0)
        return;
    // The limit keeps extreme levels from giving the path huge coordinates. The added 0.5 puts the
    // curve in the middle of its pixel row, as the 0.5 in x does for the column.
    auto row = [](double y) { return std::clamp(y, -kFarRow, kFarRow) + 0.5; };
    if (s.overlay) {
        const double level = s.exactLevelLineY();
        // Overlay values count from half the height and are divided by the resolution before the
        // level line is added: with height 200 and resolution 2, a value of 120 lies (120 - 100) /
        // 2 = 10 rows below that line.
        auto overlayRow = [&](int i) { return row((s.overlay[i] - s.height * 0.5) / s.resolution + level); };
        mOverlayPath.clear(); // keeps its memory: no allocation after the first paint
        mOverlayPath.moveTo(0.5, overlayRow(0));
        for (int i = 0; i < P; ++i)
            mOverlayPath.lineTo(i + 1.5, overlayRow(i));
        p.strokePath(mOverlayPath, mOverlayPen);
    }
    mCurvePath.clear();
    // As in the raster picture the first point is used twice, at 0.5 and 1.5, so both pictures
    // line up.
    mCurvePath.moveTo(0.5, row(s.exactDisplayY(s.curveDb[0])));
    for (int i = 0; i < P; ++i)
        mCurvePath.lineTo(i + 1.5, row(s.exactDisplayY(s.curveDb[static_cast<size_t>(i)])));
    p.strokePath(mCurvePath, mCurvePen);
}

void cPEQGraphDisplay::setSpectrumShow(spectrum::eShow show)
{
    if (show == mSpectrumShow)
        return;
    mSpectrumShow = show;
    update();
}

void cPEQGraphDisplay::setSpectrum(const spectrum::sFrame &frame)
{
    // The state before the new frame counts too: when the spectrum stops, one more repaint is
    // needed to wipe the old traces.
    const bool before = spectrumDrawn();
    mSpectrum = frame;
    if (before || spectrumDrawn())
        update();
}

bool cPEQGraphDisplay::spectrumDrawn() const
{
    // A mode that shows the input alone has nothing to draw while the frame carries no input.
    return mSpectrum.active && mSpectrumShow != spectrum::eShow::Off &&
           (spectrum::ShowsOutput(mSpectrumShow) || mSpectrum.hasInput);
}

double cPEQGraphDisplay::spectrumRow(double db) const
{
    // Linear from kTopDb at row 0 to kBottomDb at the bottom edge, so a level midway between them
    // lies at half the height. Levels above the top give negative rows.
    return (spectrum::kTopDb - db) / (spectrum::kTopDb - spectrum::kBottomDb) * mModel.height();
}

void cPEQGraphDisplay::PaintSpectrum(QPainter &p, bool output)
{
    if (!spectrumDrawn())
        return;
    const double bottom = mModel.height();
    // Below the scale a level lies just under the window, out of sight.
    auto row = [&](float db) { return std::min(spectrumRow(db), bottom + 2.0); };
    // Refills the shared mSpectrumPoints, so one trace must be drawn before the next is made.
    auto trace = [&](const spectrum::Bands &levels) {
        mSpectrumPoints.clear();
        for (int b = 0; b < spectrum::kBandCount; ++b)
            mSpectrumPoints.append(QPointF(mModel.frequencyColumn(spectrum::BandHz(b)), row(levels[static_cast<size_t>(b)])));
    };
    if (!output && spectrum::ShowsInput(mSpectrumShow) && mSpectrum.hasInput) {
        trace(mSpectrum.inDb);
        // Here the bottom edge is the limit, not two rows beneath it, so the area closes flush
        // along the edge.
        for (QPointF &pt : mSpectrumPoints)
            pt.setY(std::min(pt.y(), bottom));
        // The right corner comes before the left one, so the outline runs round the area without
        // crossing itself.
        mSpectrumPoints.append(QPointF(mSpectrumPoints.back().x(), bottom));
        mSpectrumPoints.append(QPointF(mSpectrumPoints.front().x(), bottom));
        p.setPen(Qt::NoPen);
        p.setBrush(kSpectrumInput);
        p.drawPolygon(mSpectrumPoints);
        p.setBrush(Qt::NoBrush);
    }
    if (output && spectrum::ShowsOutput(mSpectrumShow)) {
        // The peaks are drawn first, so that the present level stays visible where the two meet.
        trace(mSpectrum.outPeakDb);
        p.setPen(mSpectrumPeakPen);
        p.drawPolyline(mSpectrumPoints);
        trace(mSpectrum.outDb);
        p.setPen(mSpectrumPen);
        p.drawPolyline(mSpectrumPoints);
    }
}

void cPEQGraphDisplay::setBandNames(const QStringList &names)
{
    mBandNames = names;
    if (readoutShown())
        update();
}

QString cPEQGraphDisplay::bandName(int band) const
{
    if (band >= 0 && band < mBandNames.size())
        return mBandNames[band];
    return QStringLiteral("Band %1").arg(band + 1);
}

bool cPEQGraphDisplay::markerPosition(int band, QPointF &at) const
{
    // On false the position in at is left untouched, so a caller must test the result before using
    // it.
    if (band < 0 || band >= static_cast<int>(mSnapshot.bands.size()) || !mSnapshot.bands[static_cast<size_t>(band)].known)
        return false;
    const sBandSettings &b = mSnapshot.bands[static_cast<size_t>(band)];
    // The height comes from the band's own gain and not from the summed response, so where bands
    // overlap a marker can lie off the curve.
    at = QPointF(mModel.frequencyColumn(peq::frequencyCodeToHz(b.frequency)),
                 mSnapshot.exactDisplayY(peq::gainCodeToDb(b.gain)));
    return true;
}

int cPEQGraphDisplay::markerAt(const QPointF &p) const
{
    int best = -1;
    double bestDistance = kMarkerReach;
    for (int b = 0; b < static_cast<int>(mSnapshot.bands.size()); ++b) {
        QPointF at;
        if (!markerPosition(b, at))
            continue;
        const double d = std::hypot(at.x() - p.x(), at.y() - p.y());
        // Starting from kMarkerReach, a marker exactly 7 pixels away still counts. At equal
        // distance the later band wins, which is also the one painted on top.
        if (d <= bestDistance) {
            best = b;
            bestDistance = d;
        }
    }
    return best;
}

QStringList cPEQGraphDisplay::readoutLines() const
{
    if (!readoutShown())
        return {};
    const double f = frequencyAt(mPointer.x());
    // The curve's value: the bands' response and the overall level.
    QStringList lines{peqtext::FrequencyText(f) + QStringLiteral("  ") +
                      peqtext::DbText(mSnapshot.responseDbAt(f) + peq::gainCodeToDb(mSnapshot.level))};
    const int band = hoveredBand();
    if (band >= 0 && band < static_cast<int>(mSnapshot.bands.size())) {
        const sBandSettings &b = mSnapshot.bands[static_cast<size_t>(band)];
        QString text = bandName(band) + QStringLiteral("  ") + peqtext::BandKindName(b.type, b.style) +
                       QStringLiteral("  ") + peqtext::FrequencyText(peq::frequencyCodeToHz(b.frequency));
        if (peqtext::TypeUsesGain(b.type))
            text += QStringLiteral("  ") + peqtext::DbText(peq::gainCodeToDb(b.gain));
        if (peqtext::TypeUsesQ(b.type))
            text += QStringLiteral("  ") + peqtext::QText(b.type, b.q);
        lines.append(text);
    }
    if (spectrumDrawn()) {
        // The words for a level under the scale carry its limit as fixed text and do not follow
        // kBottomDb.
        auto level = [&](const char *what, const spectrum::Bands &bands) {
            const float db = spectrum::LevelAt(bands, f);
            return QString::fromLatin1(what) +
                   (db < spectrum::kBottomDb ? QStringLiteral(" below -90 dBFS")
                                             : QStringLiteral(" %1 dBFS").arg(static_cast<double>(db), 0, 'f', 1));
        };
        QStringList parts;
        if (spectrum::ShowsInput(mSpectrumShow) && mSpectrum.hasInput)
            parts.append(level("In", mSpectrum.inDb));
        if (spectrum::ShowsOutput(mSpectrumShow))
            parts.append(level("Out", mSpectrum.outDb));
        lines.append(parts.join(QStringLiteral("  ")));
    }
    return lines;
}

void cPEQGraphDisplay::PaintReadout(QPainter &p, qreal)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const int hovered = hoveredBand();
    QFont font = p.font();
    font.setPixelSize(10);
    p.setFont(font);
    for (int b = 0; b < static_cast<int>(mSnapshot.bands.size()); ++b) {
        QPointF at;
        if (!markerPosition(b, at))
            continue;
        // The same limit and half-pixel shift as for the sharp curve, so markers and curve share
        // one grid.
        const QPointF centre(at.x() + 0.5, std::clamp(at.y(), -kFarRow, kFarRow) + 0.5);
        p.setPen(QPen(kMarker, 1.5));
        p.setBrush(b == hovered ? QBrush(kMarker) : QBrush(Qt::NoBrush));
        p.drawEllipse(centre, kMarkerRadius, kMarkerRadius);
        if (b == hovered) {
            p.setPen(kMarker);
            p.drawText(QPointF(centre.x() + kMarkerRadius + 2, centre.y() - kMarkerRadius - 1), bandName(b));
        }
    }

    const QStringList lines = readoutLines();
    const QFontMetrics metrics(font);
    int w = 0;
    for (const QString &line : lines)
        w = std::max(w, metrics.horizontalAdvance(line));
    const int lineHeight = metrics.height();
    const QSize box(w + 8, lineHeight * static_cast<int>(lines.size()) + 4);
    // Beside the pointer, turned back inside the window at its edges.
    int x = static_cast<int>(mPointer.x()) + 12;
    int y = static_cast<int>(mPointer.y()) + 12;
    // In a window 300 wide, a pointer at 280 with a box of 100 would reach 392, so the box goes to
    // the left, at 280 - 12 - 100 = 168.
    if (x + box.width() > width())
        x = static_cast<int>(mPointer.x()) - 12 - box.width();
    if (y + box.height() > height())
        y = static_cast<int>(mPointer.y()) - 12 - box.height();
    // Turning back can itself pass the left or top edge, so the result is limited once more. The
    // inner max keeps clamp's upper bound from falling below 0 when the box is larger than the
    // window.
    x = std::clamp(x, 0, std::max(0, width() - box.width()));
    y = std::clamp(y, 0, std::max(0, height() - box.height()));
    const QRect r(QPoint(x, y), box);
    p.setPen(Qt::NoPen);
    p.setBrush(kReadoutBack);
    p.drawRect(r);
    p.setPen(kReadoutText);
    for (int i = 0; i < lines.size(); ++i)
        p.drawText(QPoint(r.left() + 4, r.top() + 2 + metrics.ascent() + i * lineHeight), lines[i]);
}

void cPEQGraphDisplay::PointerAt(const QPointF &p)
{
    mPointer = p;
    // Found anew from the snapshot at each pointer event; mousePressEvent relies on this to know
    // which band it takes hold of.
    mHoverBand = markerAt(p);
    update();
}

void cPEQGraphDisplay::enterEvent(QEnterEvent *e)
{
    mHover = true;
    PointerAt(e->position());
}

void cPEQGraphDisplay::leaveEvent(QEvent *)
{
    mHover = false;
    mHoverBand = -1;
    update();
}

void cPEQGraphDisplay::mousePressEvent(QMouseEvent *e)
{
    mHover = true;
    PointerAt(e->position());
    // Other buttons and presses beside the markers are left to the base class, and no drag begins.
    if (e->button() != Qt::LeftButton || mHoverBand < 0) {
        QWidget::mousePressEvent(e);
        return;
    }
    mDragBand = mHoverBand;
    QPointF at;
    markerPosition(mDragBand, at);
    // Keeps the distance between pointer and marker centre: grabbed 3 pixels left of the centre,
    // the marker stays 3 pixels to the right of the pointer instead of jumping to it on the first
    // move.
    mDragOffset = at - e->position();
    e->accept();
}

void cPEQGraphDisplay::mouseMoveEvent(QMouseEvent *e)
{
    // While a button is held Qt delivers moves from outside the widget as well, so hovering is
    // tested by position. A drag goes on out there, and its target can lie beyond the window.
    mHover = rect().contains(e->position().toPoint());
    PointerAt(e->position());
    if (mDragBand < 0)
        return;
    const QPointF target = e->position() + mDragOffset;
    emit markerDragged(mDragBand, frequencyAt(target.x()), mSnapshot.dbAtDisplayY(target.y()));
}

void cPEQGraphDisplay::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton || mDragBand < 0) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    mDragBand = -1;
    mHover = rect().contains(e->position().toPoint());
    PointerAt(e->position());
}

void cPEQGraphDisplay::wheelEvent(QWheelEvent *e)
{
    // During a drag the wheel stays with the dragged band, even if the pointer is nearer to
    // another marker.
    const int band = mDragBand >= 0 ? mDragBand : markerAt(e->position());
    if (band < 0) {
        // An ignored wheel event passes to the parent, so a scrolling surface around the graph can
        // still use it.
        e->ignore();
        return;
    }
    // A part of a notch collected over one band must not count towards another.
    if (band != mWheelBand) {
        mWheelBand = band;
        mWheelRemainder = 0;
    }
    // Shift may turn the wheel into a horizontal one: either axis counts.
    // Q follows the hand, as a knob does, also with natural scrolling.
    const QPoint delta = e->angleDelta();
    const int eighths = delta.y() != 0 ? delta.y() : delta.x();
    mWheelRemainder += e->inverted() ? -eighths : eighths;
    // Small deltas add up: three of 50 make 150, which gives one notch and leaves 30. Division
    // truncates toward zero, so -150 gives -1 and leaves -30, the same in both directions.
    const int notches = mWheelRemainder / kWheelNotch;
    mWheelRemainder -= notches * kWheelNotch;
    if (notches != 0)
        emit markerWheel(band, notches, (e->modifiers() & Qt::ShiftModifier) != 0);
    e->accept();
}

void cPEQGraphDisplay::contextMenuEvent(QContextMenuEvent *e)
{
    const int band = markerAt(e->pos());
    if (band < 0) {
        // Away from the markers the request goes on to the parent, which may show a menu of its
        // own.
        e->ignore();
        return;
    }
    emit markerMenuRequested(band, e->globalPos());
    e->accept();
}
