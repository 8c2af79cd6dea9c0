/*
 * Turns menu choices, dialog entries, marker gestures and knob events into changes of one EQ band.
 * Type, style, on/off and Q take one route: a setter fills the shared message and Hand passes it
 * to the intermediate while delivery is held off. Frequency and gain take the other: TurnKnob or
 * simulated key presses move the band's knobs, and no message is sent from here. AttachBand has to
 * run first for a band, because both routes ignore bands beyond the attached ones. The setters
 * reuse one message object, so each of them writes method, length and data before it calls Hand.
 */
#include "app/panel/bandeditor.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGraphicsProxyWidget>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "widgets/graph/peqbandtext.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/peqmath.h"
#include "eq/veskparamint.h"
#include "framework/regroutr.h"
#include "widgets/shownwindow.h"
#include "widgets/winnetrotarylabeldrv.h"

namespace {

// A menu text with its mnemonic before the character at index at.
QString WithMnemonic(const QString &text, int at)
{
    // The index counts characters of the plain text: 2 in "Low-pass" gives "Lo&w-pass", which
    // leaves L to "Low shelf".
    QString s = text;
    s.insert(at, QLatin1Char('&'));
    return s;
}

// Mnemonic positions in the type names: Bell, Low shelf, High shelf, Notch,
// Lo(w)-pass, Hi(g)h-pass.
constexpr int kTypeMnemonic[peqtext::kFilterTypeCount] = {0, 0, 0, 0, 2, 2};

constexpr double kQNotchFactorSteps = 6.0;  // notches per doubling of Q
constexpr double kQFineFactorSteps = 24.0;  // the same with Shift
constexpr int kNotchDepthCode = 256;        // one notch depth index in Q code

// Frequency code of f Hz: 4608 x log2(f / 4).
long FrequencyCode(double hz)
{
    // Written as a negated comparison so that NaN also ends here; the logarithm of zero, a
    // negative number or NaN has no usable code.
    if (!(hz > 0.0))
        return 0;
    // An octave is 4608 codes: 8 Hz gives 4608 and 1000 Hz gives 36706. Below 4 Hz the code is
    // negative, which TurnKnob's clamp takes to the knob's lower end.
    return std::lround(4608.0 * std::log2(hz / 4.0));
}

} // namespace

cBandEditor::cBandEditor(QWidget *window, cVeskParametricEqIntermediate *intermediate, cPEQGraphDisplay *graph,
                         const QStringList &bandNames)
    : QObject(window), mWindow(window), mIntermediate(intermediate), mGraph(graph), mBandNames(bandNames)
{
    // Without a graph the menus and knobs still work; only the marker gestures are missing.
    if (mGraph) {
        connect(mGraph, &cPEQGraphDisplay::markerDragged, this, &cBandEditor::MoveBand);
        connect(mGraph, &cPEQGraphDisplay::markerWheel, this, &cBandEditor::StepQ);
        connect(mGraph, &cPEQGraphDisplay::markerMenuRequested, this, &cBandEditor::ShowMenu);
        connect(mGraph, &cPEQGraphDisplay::markerKeyStep, this, &cBandEditor::StepBand);
    }
}

cBandEditor::~cBandEditor()
{
    // The menu belongs to a window that outlives the editor, so it would stay open without this. A
    // menu already closed has deleted itself and the QPointer is null, which makes this a no-op.
    delete mOpenMenu;
}

void cBandEditor::AttachBand(int band, cWinNetRotaryLabelDrv *gainKnob, cWinNetRotaryLabelDrv *freqKnob)
{
    if (band < 0)
        return;
    // Bands may be attached in any order. Attaching band 3 first makes four entries, and the three
    // before it hold null knobs until their own call.
    if (static_cast<size_t>(band) >= mBands.size())
        mBands.resize(static_cast<size_t>(band) + 1);
    mBands[static_cast<size_t>(band)] = {gainKnob, freqKnob};
    for (QWidget *knob : {static_cast<QWidget *>(gainKnob), static_cast<QWidget *>(freqKnob)}) {
        if (!knob)
            continue;
        // One event filter serves all the knobs; this property tells it which band the watched
        // knob belongs to.
        knob->setProperty("fenwaveBand", band);
        knob->installEventFilter(this);
    }
}

bool cBandEditor::Attached(int band) const
{
    // Both limits count: the knob list may be longer or shorter than the intermediate's bands. It
    // does not promise that the band's knobs are non-null. The setters rely on it before they
    // narrow the band to a byte.
    return mIntermediate && band >= 0 && static_cast<size_t>(band) < mBands.size() &&
           band < mIntermediate->BandCount();
}

cBandEditor::sValues cBandEditor::Values(int band) const
{
    sValues v;
    if (!mIntermediate || band < 0 || band >= mIntermediate->BandCount())
        return v;
    // The fields are copied out while delivery is held off, so they belong to one moment and the
    // reference is not used after the unlock. An unknown band returns all zeros.
    cRegistryRouter *router = GetRegistryRouter();
    if (router)
        router->MessagesPollLock();
    const cVeskParametricEqIntermediate::sBandValues &b = mIntermediate->BandValues(static_cast<uint8_t>(band));
    v = {b.frequency, b.gain, b.q, b.type, b.style};
    if (router)
        router->MessagesPollUnLock();
    return v;
}

void cBandEditor::Hand(bool selectFirst, int band)
{
    // One lock spans both messages, so no delivery can select another band between the selection
    // and the setting that depends on it.
    cRegistryRouter *router = GetRegistryRouter();
    if (router)
        router->MessagesPollLock();
    if (selectFirst) {
        // The type and style messages address the selected band: select it
        // with its own Q, which changes nothing else and, unlike its own
        // frequency, is not echoed to a knob (an echo arriving after a drag
        // would turn the knob back).
        mSelect.mConnectionId = kNoObject;
        mSelect.mDestination = kNoObject;
        mSelect.mMethod = M_PEQ_Q;
        mSelect.SetLength(kBandQLength);
        // Read directly, since the lock is already held here and Values would take it again. The
        // layout is that of SetQ: Q code first, band number in the last byte.
        mSelect.SetUShort(mIntermediate->BandValues(static_cast<uint8_t>(band)).q, 0);
        mSelect.SetUChar(static_cast<uint8_t>(band), kBandQLength - 1);
        mIntermediate->EntrypointMessage(mSelect);
    }
    // The setters leave both ids to this place, so a message that bypassed Hand would lack them.
    mMessage.mConnectionId = kNoObject;
    mMessage.mDestination = kNoObject;
    mIntermediate->EntrypointMessage(mMessage);
    if (router)
        router->MessagesPollUnLock();
}

void cBandEditor::SetType(int band, uint8_t type)
{
    if (!Attached(band))
        return;
    // Emitted before the message goes out: the edit controller closes the step in progress and
    // keeps this name for the change that follows.
    emit actionStarting(mBandNames.value(band) + " Type");
    mMessage.mMethod = M_PEQ_TYPE;
    mMessage.SetLength(1);
    mMessage.SetUChar(type, 0);
    // The one-byte message has no room for a band number, hence the selection first.
    Hand(true, band);
}

void cBandEditor::SetStyle(int band, uint8_t style)
{
    if (!Attached(band))
        return;
    emit actionStarting(mBandNames.value(band) + " Style");
    // The style byte also carries the off flag. Sending the bell style alone would switch a band
    // that is off back on.
    const uint8_t off = Values(band).style & peq::kBandOffFlag;
    mMessage.mMethod = M_PEQ_STYLE;
    mMessage.SetLength(1);
    mMessage.SetUChar(static_cast<uint8_t>(peq::bellStyle(style) | off), 0);
    Hand(true, band);
}

void cBandEditor::SetBandOff(int band, bool off)
{
    if (!Attached(band))
        return;
    emit actionStarting(mBandNames.value(band) + (off ? " Off" : " On"));
    // The mirror of SetStyle: the bell style is kept and only the off flag changes.
    const uint8_t style = peq::bellStyle(Values(band).style);
    mMessage.mMethod = M_PEQ_STYLE;
    mMessage.SetLength(1);
    mMessage.SetUChar(static_cast<uint8_t>(style | (off ? peq::kBandOffFlag : 0)), 0);
    Hand(true, band);
}

bool cBandEditor::BandOff(int band) const
{
    // A band that is not attached reads as on.
    return Attached(band) && peq::bandIsOff(Values(band).style);
}

void cBandEditor::SetQ(int band, uint16_t qCode)
{
    if (!Attached(band))
        return;
    // The code is not limited here; StepQ and AskQ clamp it to the type's range. This form names
    // its band, so no selection is needed. No action name is announced, which lets successive
    // wheel notches share one edit step.
    mMessage.mMethod = M_PEQ_Q;
    mMessage.SetLength(kBandQLength);
    mMessage.SetUShort(qCode, 0);
    mMessage.SetUChar(static_cast<uint8_t>(band), kBandQLength - 1);
    Hand(false, band);
}

void cBandEditor::StepQ(int band, int notches, bool fine)
{
    if (!Attached(band) || notches == 0)
        return;
    const sValues v = Values(band);
    uint16_t minimum = 0, maximum = 0;
    if (!peqtext::TypeUsesQ(v.type) || !QRangeForType(v.type, minimum, maximum))
        return;
    long next;
    // Integer division drops any part between depths: from code 600 (index 2) one notch up gives
    // 768 and one down gives 256. The fine setting has no effect here.
    if (v.type == peq::kNotch) {
        next = (v.q / kNotchDepthCode + notches) * static_cast<long>(kNotchDepthCode);
    } else {
        // From code 256 one notch up gives 287, and a fine one gives 264.
        const double factor = std::pow(2.0, notches / (fine ? kQFineFactorSteps : kQNotchFactorSteps));
        next = std::lround(v.q * factor);
        // Rounding can swallow a small step: code 5 times 1.029 is 5 again, so it is moved to 6.
        // Otherwise the wheel would stick at low codes.
        if (next == v.q)
            next += notches > 0 ? 1 : -1;
    }
    // Clamped while still a long, because a large or negative result would wrap in the 16-bit
    // code.
    next = std::clamp(next, static_cast<long>(minimum), static_cast<long>(maximum));
    if (next != v.q)
        SetQ(band, static_cast<uint16_t>(next));
}

void cBandEditor::AskQ(int band)
{
    if (!Attached(band))
        return;
    const sValues v = Values(band);
    uint16_t minimum = 0, maximum = 0;
    if (!peqtext::TypeUsesQ(v.type) || !QRangeForType(v.type, minimum, maximum))
        return;
    const QString name = band < mBandNames.size() ? mBandNames[band] : QString::number(band + 1);
    bool ok = false;
    // The dialog works in Q units, code / 256, and runs its own event loop until it closes; SetQ
    // therefore checks the band again afterwards.
    const double q = QInputDialog::getDouble(PopupParent(), QStringLiteral("Q"),
                                             v.type == peq::kNotch ? QStringLiteral("%1 notch depth (0 to 3):").arg(name)
                                                                   : QStringLiteral("%1 Q:").arg(name),
                                             peq::qCodeToQ(v.q), minimum / 256.0, maximum / 256.0, 2, &ok,
                                             Qt::WindowFlags(), 0.1);
    // An entry of 0.71 becomes code 182. The clamp is still needed, since limits shown with two
    // decimals can convert to a code just outside the range.
    if (ok)
        SetQ(band, static_cast<uint16_t>(std::clamp(std::lround(q * 256.0), static_cast<long>(minimum),
                                                    static_cast<long>(maximum))));
}

void cBandEditor::TurnKnob(cWinNetRotaryLabelDrv *knob, long code)
{
    if (!knob || knob->MaxPosition() <= 0)
        return;
    const int lower = knob->ControllerRangeLower.load();
    const int upper = knob->ControllerRangeUpper.load();
    // An empty range would divide by zero below.
    if (upper <= lower)
        return;
    // With a range of 1000 to 2000 and a MaxPosition of 100, code 1250 gives fraction 0.25 and
    // position 25. A code outside the range goes to the nearer end.
    const double fraction = std::clamp((static_cast<double>(code) - lower) / (upper - lower), 0.0, 1.0);
    const int position = static_cast<int>(std::lround(fraction * knob->MaxPosition()));
    // Small pointer moves that round to the same position report no change.
    if (position == knob->Position())
        return;
    // The fraction a user step to this position gives.
    knob->SetFractionNow(static_cast<float>(position) / static_cast<float>(knob->MaxPosition()));
    knob->ValueChanged();
}

void cBandEditor::StepBand(int band, int freqSteps, int gainSteps)
{
    if (band < 0 || static_cast<size_t>(band) >= mBands.size())
        return;
    // The knob's own keys: an arrow one step, Page Up or Down ten.
    auto press = [](QWidget *knob, int steps) {
        if (!knob || steps == 0)
            return;
        const bool up = steps > 0;
        const Qt::Key key = std::abs(steps) >= 10 ? (up ? Qt::Key_PageUp : Qt::Key_PageDown)
                                                  : (up ? Qt::Key_Up : Qt::Key_Down);
        // 3 steps are three Up presses, 10 one Page Up and -20 two Page Down.
        for (int n = std::abs(steps) >= 10 ? std::abs(steps) / 10 : std::abs(steps); n > 0; --n) {
            QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
            // Delivered before the call returns, so the event can live on the stack. It also
            // passes this class's own filter, which lets arrow and page keys through.
            QCoreApplication::sendEvent(knob, &e);
        }
    };
    const sBand &b = mBands[static_cast<size_t>(band)];
    press(b.freq, freqSteps);
    press(b.gain, gainSteps);
}

void cBandEditor::MoveBand(int band, double freqHz, double gainDb)
{
    if (band < 0 || static_cast<size_t>(band) >= mBands.size())
        return;
    const sBand &b = mBands[static_cast<size_t>(band)];
    TurnKnob(b.freq, FrequencyCode(freqHz));
    // A gain that is not finite leaves the gain knob alone while the frequency still moves. The
    // code is offset binary at 256 per dB: 0 dB is 32768, +6 dB is 34304, and the limits give 0
    // and 65280, within 16 bits.
    if (std::isfinite(gainDb))
        TurnKnob(b.gain, 32768 + std::lround(std::clamp(gainDb, -128.0, 127.0) * 256.0));
}

QWidget *cBandEditor::PopupParent() const
{
    // A window whose parent is held by a graphics view's proxy (the zoomed
    // panel) would be drawn inside that view; the frame's own window holds
    // it then.
    return mWindow->window()->graphicsProxyWidget() ? ShownWindow(mWindow) : mWindow;
}

QMenu *cBandEditor::CreateMenu(int band, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    // The caller gets an empty menu rather than null, and its parent owns it either way.
    if (!Attached(band))
        return menu;
    // Check marks and enabled entries show the values at this moment; an open menu does not follow
    // later changes.
    const sValues v = Values(band);
    const QString name = band < mBandNames.size() ? mBandNames[band] : QString::number(band + 1);
    menu->setTitle(name);
    menu->addSection(QStringLiteral("%1 band").arg(name));
    // The group makes the types exclusive and, as a child of the menu, is deleted with it.
    auto *types = new QActionGroup(menu);
    for (int t = 0; t < peqtext::kFilterTypeCount; ++t) {
        QAction *a = menu->addAction(WithMnemonic(peqtext::FilterTypeName(static_cast<uint8_t>(t)), kTypeMnemonic[t]));
        a->setCheckable(true);
        a->setChecked(v.type == t);
        a->setData(t);
        types->addAction(a);
        connect(a, &QAction::triggered, this, [this, band, t] { SetType(band, static_cast<uint8_t>(t)); });
    }
    menu->addSeparator();
    auto *styles = new QActionGroup(menu);
    for (int style = 0; style < 2; ++style) {
        QAction *a = menu->addAction(WithMnemonic(peqtext::BellStyleName(static_cast<uint8_t>(style)), 0));
        a->setCheckable(true);
        // Any nonzero bell style counts as the second entry, so exactly one is checked.
        a->setChecked((peq::bellStyle(v.style) != 0) == (style != 0));
        a->setEnabled(v.type == peq::kBell);
        styles->addAction(a);
        connect(a, &QAction::triggered, this, [this, band, style] { SetStyle(band, static_cast<uint8_t>(style)); });
    }
    menu->addSeparator();
    QAction *q = menu->addAction(QStringLiteral("&Q..."));
    q->setEnabled(peqtext::TypeUsesQ(v.type));
    connect(q, &QAction::triggered, this, [this, band] { AskQ(band); });
    menu->addSeparator();
    // The state is captured with the text, so the entry does what it says even if the band was
    // switched while the menu was open.
    const bool off = peq::bandIsOff(v.style);
    QAction *onOff = menu->addAction(off ? QStringLiteral("Switch Band O&n") : QStringLiteral("Switch Band O&ff"));
    onOff->setObjectName("BandOnOff");
    connect(onOff, &QAction::triggered, this, [this, band, off] { SetBandOff(band, !off); });
    return menu;
}

void cBandEditor::ShowMenu(int band, const QPoint &globalPos)
{
    if (!Attached(band))
        return;
    // At most one menu is open: a second request replaces the first.
    delete mOpenMenu;
    mOpenMenu = CreateMenu(band, PopupParent());
    mOpenMenu->setAttribute(Qt::WA_DeleteOnClose);
    mOpenMenu->popup(globalPos);
}

bool cBandEditor::eventFilter(QObject *watched, QEvent *e)
{
    auto *knob = qobject_cast<QWidget *>(watched);
    if (!knob)
        return false;
    const QVariant band = knob->property("fenwaveBand");
    if (!band.isValid())
        return false;
    if (e->type() == QEvent::ContextMenu) {
        auto *c = static_cast<QContextMenuEvent *>(e);
        // A request from the keyboard has no useful pointer position, so the menu opens at the
        // knob's centre.
        const QPoint at = c->reason() == QContextMenuEvent::Mouse ? c->globalPos()
                                                                  : knob->mapToGlobal(knob->rect().center());
        ShowMenu(band.toInt(), at);
        return true;
    }
    if (e->type() == QEvent::MouseButtonDblClick) {
        auto *m = static_cast<QMouseEvent *>(e);
        const size_t b = static_cast<size_t>(band.toInt());
        // Only the gain knob takes this gesture; a double-click without Shift, or on the frequency
        // knob, goes on to the knob itself.
        if (m->button() == Qt::LeftButton && (m->modifiers() & Qt::ShiftModifier) && b < mBands.size() &&
            knob == mBands[b].gain) {
            SetBandOff(band.toInt(), !BandOff(band.toInt()));
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        const bool menuKey = k->key() == Qt::Key_Menu ||
                             (k->key() == Qt::Key_F10 && (k->modifiers() & Qt::ShiftModifier));
        // Consumed here, so the knob does not see the key; other keys reach it unchanged.
        if (menuKey) {
            ShowMenu(band.toInt(), knob->mapToGlobal(knob->rect().center()));
            return true;
        }
    }
    return false;
}
