#include "app/panel/editcontroller.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include "eq/eqstatekeeper.h"
#include "eq/peqranges.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/shownwindow.h"
#include "app/panel/bandeditor.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/menutables.h"
#include "app/panel/presetcontroller.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/sdidecframe.h"

namespace {

const char *const kBandNames[preset::kBandCount] = {"LF", "LM", "HM", "HF"};
constexpr int kLevelKey = 100, kBypassKey = 101, kManyKeys = -2, kNoKey = -1;

enum eField { kGain, kFrequency, kQ, kType, kStyle, kOnOff, kFieldCount };
const char *const kFieldNames[kFieldCount] = {"Gain", "Frequency", "Q", "Type", "Style", "On/Off"};

// Bit (band * kFieldCount + field) for each field that differs; level and
// bypass in the two bits above.
uint32_t Differences(const preset::sEqState &a, const preset::sEqState &b)
{
    uint32_t bits = 0;
    for (int band = 0; band < preset::kBandCount; ++band) {
        const preset::sBand &x = a.bands[band], &y = b.bands[band];
        const bool differ[kFieldCount] = {x.gain != y.gain,
                                          x.frequency != y.frequency,
                                          x.q != y.q,
                                          x.type != y.type,
                                          peq::bellStyle(x.style) != peq::bellStyle(y.style),
                                          peq::bandIsOff(x.style) != peq::bandIsOff(y.style)};
        for (int f = 0; f < kFieldCount; ++f)
            if (differ[f])
                bits |= 1u << (band * kFieldCount + f);
    }
    if (a.level != b.level)
        bits |= 1u << (preset::kBandCount * kFieldCount);
    if (a.bypass != b.bypass)
        bits |= 1u << (preset::kBandCount * kFieldCount + 1);
    return bits;
}

int KeyOf(uint32_t bits)
{
    if (bits == 0)
        return kNoKey;
    if (bits & (bits - 1))
        return kManyKeys;
    const int bit = __builtin_ctz(bits);
    if (bit == preset::kBandCount * kFieldCount)
        return kLevelKey;
    if (bit == preset::kBandCount * kFieldCount + 1)
        return kBypassKey;
    return bit;
}

// "LF Gain", "HM Frequency and Gain", "Level", "Flatten" (every band back
// to its flat values, by the button, the menu or the key), "Bands".
QString StepName(const preset::sEqState &before, const preset::sEqState &after)
{
    const uint32_t bits = Differences(before, after);
    const int key = KeyOf(bits);
    if (key == kManyKeys && after.bands == preset::flatState().bands)
        return "Flatten";
    if (key == kLevelKey)
        return "Level";
    if (key == kBypassKey)
        return "Bypass";
    if (key >= 0)
        return QString("%1 %2").arg(kBandNames[key / kFieldCount], kFieldNames[key % kFieldCount]);
    int band = -1;
    for (int b = 0; b < preset::kBandCount; ++b) {
        if ((bits >> (b * kFieldCount)) & ((1u << kFieldCount) - 1)) {
            if (band >= 0)
                return "Bands";
            band = b;
        }
    }
    if (band < 0)
        return "Level and Bypass";
    const uint32_t fields = (bits >> (band * kFieldCount)) & ((1u << kFieldCount) - 1);
    if (fields == ((1u << kGain) | (1u << kFrequency)))
        return QString("%1 Frequency and Gain").arg(kBandNames[band]);
    return QString("%1 Band").arg(kBandNames[band]);
}

} // namespace

cEditController::cEditController(TSDIDecFrame &frame, cPresetController &presets)
    : QObject(&frame), mFrame(frame), mPresets(presets), mQuiet(this)
{
    mQuiet.setObjectName("StepQuiet");
    mQuiet.setSingleShot(true);
    mQuiet.setInterval(kQuietMs);
    connect(&mQuiet, &QTimer::timeout, this, &cEditController::OnQuiet);
    connect(&mPresets, &cPresetController::EqChanged, this, &cEditController::OnEqChanged);
    connect(&mPresets, &cPresetController::PresetOpening, this, [this] { BeginAction("Open Preset"); });
    if (TFenwaveWindow *window = mFrame.Client(); window && window->BandEditor())
        connect(window->BandEditor(), &cBandEditor::actionStarting, this, &cEditController::BeginAction);
    if (mPresets.Restored())
        OnStarted();
    else
        connect(&mPresets, &cPresetController::StartStateApplied, this, &cEditController::OnStarted);
    mLastInput.start();
    qApp->installEventFilter(this);

    // The Edit menu, between File and View.
    QMenuBar *bar = mFrame.menuBar();
    QAction *before = nullptr;
    for (QAction *top : bar->actions())
        if (top->menu() && top->menu()->objectName() == "View")
            before = top;
    mMenu = new QMenu("&Edit", bar);
    mMenu->setObjectName("Edit");
    bar->insertMenu(before, mMenu);
    auto add = [this](const QString &text, int id) {
        QAction *a = mMenu->addAction(text);
        a->setData(id);
        a->setObjectName(QString::number(id));
        connect(a, &QAction::triggered, this, [this, id] { mFrame.DispatchCommand(id); });
        return a;
    };
    mUndo = add(QString(), CM_UNDO);
    mRedo = add(QString(), CM_REDO);
    mMenu->addSeparator();
    mCompare = add("&Compare A/B", CM_COMPARE_AB);
    add("Copy &A to B", CM_COPY_A_TO_B);
    add("Copy &B to A", CM_COPY_B_TO_A);
    connect(mMenu, &QMenu::aboutToShow, this, &cEditController::UpdateMenu);

    // Which setting the EQ holds: shown at the right of the panel's footer
    // once a comparison has been made (the panel at start-up is unchanged).
    if (TFenwaveWindow *window = mFrame.Client()) {
        mSlotLabel = new QLabel(window);
        mSlotLabel->setObjectName("ABSetting");
        mSlotLabel->setAccessibleName("A/B setting");
        // In the footer's own lettering: small bold capitals, spaced, in its grey.
        mSlotLabel->setGeometry(480, 413, 124, 16);
        mSlotLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        QFont font = mSlotLabel->font();
        font.setPixelSize(9);
        font.setBold(true);
        font.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
        mSlotLabel->setFont(font);
        mSlotLabel->setStyleSheet("color: #8e949c; background: transparent;");
        mSlotLabel->hide();
    }
    UpdateMenu();
}

cEditController::~cEditController()
{
    qApp->removeEventFilter(this);
}

void cEditController::OnStarted()
{
    if (mHistory)
        return;
    // The start-up state may still be on its way to the EQ: its echoes are no step.
    const cEqStateKeeper *keeper = mPresets.Keeper();
    preset::sEqState start = mPresets.CurrentState();
    start.hasDisplay = false;
    start.display = {};
    if (keeper && !keeper->Echoed())
        mApplying = start;
    mLastSeen = start;
    mOther = mPresets.RestoredOther() ? *mPresets.RestoredOther() : start;
    mSlot = mPresets.RestoredOther() ? mPresets.RestoredSlot() : 0;
    mHistory = std::make_unique<edit::cEditHistory>(Snapshot(mLastSeen));
    UpdateMenu();
}

edit::sSnapshot cEditController::Snapshot(const preset::sEqState &eq) const
{
    edit::sSnapshot s;
    s.eq = eq;
    s.other = mOther;
    s.slot = static_cast<uint8_t>(mSlot);
    return s;
}

bool cEditController::OwnInput() const
{
    // A display of its own EQ makes every change itself.
    if (!cRemoteDisplay::Instance())
        return true;
    return mStepOpen || !mPendingName.isEmpty() || RecentInput();
}

void cEditController::OnEqChanged()
{
    const cEqStateKeeper *keeper = mPresets.Keeper();
    if (!keeper)
        return;
    const preset::sEqState state = keeper->State();
    // The knobs of a band that is off are dimmed.
    if (TFenwaveWindow *window = mFrame.Client()) {
        for (int b = 0; b < preset::kBandCount; ++b) {
            const bool off = peq::bandIsOff(state.bands[b].style);
            if (auto *g = window->GainRotary(b))
                g->SetDimmed(off);
            if (auto *f = window->FreqRotary(b))
                f->SetDimmed(off);
        }
    }
    if (!mHistory)
        return;
    if (mApplying) {
        // A state set from here: its echoes are no step.
        if (!keeper->Echoed())
            return;
        mApplying.reset();
        // What the EQ held when the last echo came; what changed after it
        // (the user's next input, made once the knobs showed the state, when
        // this notice waited behind a busy machine) is taken below as any
        // change is.
        const preset::sEqState echoed = keeper->EchoedState();
        mLastSeen = echoed;
        if (!(echoed == mHistory->Current().eq))
            mHistory->Rebase(Snapshot(echoed)); // something changed it meanwhile
    }
    if (state == mLastSeen)
        return;
    if (!OwnInput()) {
        CloseStep();
        mLastSeen = state;
        mHistory->Rebase(Snapshot(state));
        UpdateMenu();
        return;
    }
    const uint32_t bits = Differences(mLastSeen, state);
    const bool held = mHeld != Qt::NoButton;
    // Another parameter: another step.  The step's parameters are all it
    // has changed, so the rest of a marker drag's frequency and gain is its
    // own however the echoes split them.
    if (mStepOpen && mStepName.isEmpty() && !held && (bits & ~mStepBits) != 0)
        CloseStep();
    if (!mStepOpen) {
        mStepOpen = true;
        mStepName = mPendingName;
        mPendingName.clear();
        mStepBits = 0;
    }
    mStepBits |= bits;
    mLastSeen = state;
    mQuiet.start();
}

void cEditController::OnQuiet()
{
    // A drag goes on while a button is held, however still the pointer; and
    // a step, or an action's name, waits for what its input sent the EQ.
    if ((mStepOpen && mHeld != Qt::NoButton) || InputOnItsWay()) {
        mQuiet.start();
        return;
    }
    mPendingName.clear();
    CloseStep();
}

bool cEditController::InputOnItsWay() const
{
    const cEqStateKeeper *keeper = mPresets.Keeper();
    if (!mHistory || !keeper || (!mStepOpen && mPendingName.isEmpty()))
        return false;
    // A state set for the action (an opened preset) is not all back yet, or
    // a change has reached the keeper and its notice waits in the queue.
    if (!keeper->Echoed() || !(keeper->State() == mLastSeen))
        return true;
    if (!mStepOpen || !mStepName.isEmpty())
        return false;
    // A step of the knobs (a drag, wheel notches, keys, a typed value, a
    // marker drag): a knob whose parameter the step changes holds a value
    // the EQ has not shown yet, because its controller takes it on a later
    // scan or the EQ's answer is still being delivered.  However late that
    // comes, it is this step's.  Only the step's own parameters are looked
    // at: a knob may differ for good from a value it cannot show (a preset's
    // frequency outside the band's range).
    const TFenwaveWindow *window = mFrame.Client();
    if (!window)
        return false;
    for (int b = 0; b < preset::kBandCount; ++b) {
        const preset::sBand &band = mLastSeen.bands[b];
        if (mStepBits & (1u << (b * kFieldCount + kGain)))
            if (auto *g = window->GainRotary(b); g && g->GetValue() != peq::toOffsetBinary(band.gain))
                return true;
        if (mStepBits & (1u << (b * kFieldCount + kFrequency)))
            if (auto *f = window->FreqRotary(b); f && f->GetValue() != band.frequency)
                return true;
    }
    return false;
}

void cEditController::CloseStep()
{
    if (!mStepOpen || !mHistory)
        return;
    mStepOpen = false;
    const QString name = mStepName.isEmpty() ? StepName(mHistory->Current().eq, mLastSeen) : mStepName;
    mStepName.clear();
    if (mHistory->Record(name.toStdString(), Snapshot(mLastSeen)))
        emit Changed();
    UpdateMenu();
}

void cEditController::BeginAction(const QString &name)
{
    CloseStep();
    mPendingName = name;
    mQuiet.start();
}

bool cEditController::Apply(const edit::sSnapshot &snapshot)
{
    mOther = snapshot.other;
    mSlot = snapshot.slot;
    mPresets.SetOtherSetting(mOther, mSlot);
    if (!mPresets.ApplyEq(snapshot.eq))
        return false;
    mApplying = snapshot.eq;
    mLastSeen = snapshot.eq;
    return true;
}

void cEditController::Undo()
{
    CloseStep();
    if (!mHistory || !mHistory->CanUndo())
        return;
    const edit::sSnapshot *s = mHistory->Undo();
    if (!Apply(*s))
        mHistory->Redo(); // the EQ cannot take a state now: nothing changed
    emit Changed();
    UpdateMenu();
}

void cEditController::Redo()
{
    CloseStep();
    if (!mHistory || !mHistory->CanRedo())
        return;
    const edit::sSnapshot *s = mHistory->Redo();
    if (!Apply(*s))
        mHistory->Undo();
    emit Changed();
    UpdateMenu();
}

void cEditController::SetSettings(const QString &name, const preset::sEqState &eq, const preset::sEqState &other,
                                  int slot)
{
    CloseStep();
    if (!mHistory)
        return;
    edit::sSnapshot s;
    s.eq = eq;
    s.other = other;
    s.slot = static_cast<uint8_t>(slot);
    const edit::sSnapshot before = mHistory->Current();
    if (!Apply(s)) {
        mOther = before.other;
        mSlot = before.slot;
        mPresets.SetOtherSetting(mOther, mSlot);
        return;
    }
    mHistory->Record(name.toStdString(), s);
    emit Changed();
    UpdateMenu();
}

bool cEditController::Command(int id)
{
    const preset::sEqState now = mStepOpen ? mLastSeen : (mHistory ? mHistory->Current().eq : mLastSeen);
    switch (id) {
    case CM_UNDO: Undo(); return true;
    case CM_REDO: Redo(); return true;
    case CM_COMPARE_AB: SetSettings("Compare A/B", mOther, now, 1 - mSlot); return true;
    case CM_COPY_A_TO_B:
        // A into B: with A in the EQ, B aside becomes it; with B in the EQ, the EQ takes A.
        if (mSlot == 0)
            SetSettings("Copy A to B", now, now, 0);
        else
            SetSettings("Copy A to B", mOther, mOther, 1);
        return true;
    case CM_COPY_B_TO_A:
        if (mSlot == 1)
            SetSettings("Copy B to A", now, now, 1);
        else
            SetSettings("Copy B to A", mOther, mOther, 0);
        return true;
    default: return false;
    }
}

void cEditController::UpdateMenu()
{
    if (!mUndo)
        return;
    auto keyText = [](int id) {
        return QLatin1Char('\t') + QKeySequence(AcceleratorKey(id)).toString(QKeySequence::NativeText);
    };
    const bool undo = mStepOpen || (mHistory && mHistory->CanUndo());
    const QString undoName =
        mStepOpen ? (mStepName.isEmpty() ? StepName(mHistory->Current().eq, mLastSeen) : mStepName)
                  : QString::fromStdString(mHistory ? mHistory->UndoName() : std::string());
    mUndo->setText((undo ? "&Undo " + undoName : QString("&Undo")) + keyText(CM_UNDO));
    mUndo->setEnabled(undo);
    const bool redo = !mStepOpen && mHistory && mHistory->CanRedo();
    mRedo->setText((redo ? "&Redo " + QString::fromStdString(mHistory->RedoName()) : QString("&Redo")) +
                   keyText(CM_REDO));
    mRedo->setEnabled(redo);
    mCompare->setText(QString("&Compare A/B") + keyText(CM_COMPARE_AB));
    if (mSlotLabel && (mSlot != 0 || !mSlotLabel->isHidden())) {
        const QString slot = mSlot == 0 ? "A" : "B";
        const QString text = "SETTING " + slot;
        if (mSlotLabel->text() != text || mSlotLabel->isHidden()) {
            mSlotLabel->setText(text);
            mSlotLabel->setAccessibleDescription(QString("Setting %1 is active").arg(slot));
            mSlotLabel->show();
            QAccessibleEvent event(mSlotLabel, QAccessible::DescriptionChanged);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void cEditController::NoteInput(bool newAction)
{
    mLastInput.restart();
    // A press of a button, or Enter in a value box, begins another action;
    // a named action's step holds only what the action changed, so any
    // input begins another after it.
    if (mStepOpen && (newAction || !mStepName.isEmpty()))
        CloseStep();
    mPendingName.clear();
}

bool cEditController::eventFilter(QObject *watched, QEvent *e)
{
    // Over the zoomed panel an event reaches the view first and then the
    // control: noting the input twice is the same as once.
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (auto *w = qobject_cast<QWidget *>(watched); w && ShownWindow(w) == &mFrame) {
            mHeld = static_cast<QMouseEvent *>(e)->buttons();
            if (e->type() != QEvent::MouseButtonRelease)
                NoteInput(true);
        }
        break;
    case QEvent::Wheel:
        if (auto *w = qobject_cast<QWidget *>(watched); w && ShownWindow(w) == &mFrame)
            NoteInput(false);
        break;
    case QEvent::KeyPress:
        if (auto *w = qobject_cast<QWidget *>(watched); w && ShownWindow(w) == &mFrame) {
            const int key = static_cast<QKeyEvent *>(e)->key();
            NoteInput(qobject_cast<QLineEdit *>(w) && (key == Qt::Key_Return || key == Qt::Key_Enter));
        }
        break;
    default: break;
    }
    return false;
}
