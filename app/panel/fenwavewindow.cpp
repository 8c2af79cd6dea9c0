/*
 * Builds and runs the EQ panel: it creates the graph, knobs, keys and net objects, paints the
 * background and carries out the panel's commands. The constructor makes the objects, and
 * SetupWindow then starts the tick, links the objects by name and sizes the frame to the
 * background picture. From then on the knobs, graph and EQ exchange values through those links,
 * with the intermediate between them. The graph's resolution and mActiveExample decide which key
 * pictures are lit, so a command changes that state first and then asks for repaints. The
 * destructor stops the threads' work before it takes the objects apart.
 */
#include "app/panel/fenwavewindow.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>

#include <cstring>

#include "control/sysbuild.h"
#include "control/ticktask.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "eq/peqdriver.h"
#include "eq/peqmath.h"
#include "eq/peqranges.h"
#include "eq/veskparameq.h"
#include "eq/veskparamint.h"
#include "framework/regroutr.h"
#include "widgets/bitmapresource.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/winrotary.h"
#include "widgets/greenrotarybitmaps.h"
#include "widgets/rotarybitmaps.h"
#include "widgets/shownwindow.h"
#include "widgets/winnetswitchdrv.h"
#include "app/panel/bandeditor.h"
#include "app/panel/examplecurves.h"
#include "app/shell/fenwaveapp.h"
#include "app/shell/menutables.h"
#include "app/panel/ownerdrawbutton.h"
#include "app/panel/panelfocus.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/sdidecframe.h"
#include "app/desktop/startuptrace.h"
#include "app/panel/windowaccessibility.h"

namespace {

// The array index is the band number used throughout: 0 LF, 1 LM, 2 HM, 3 HF.
const char *const kGainNames[4] = {"LFGainRotary", "LMGainRotary", "HMGainRotary", "HFGainRotary"};
const char *const kFreqNames[4] = {"LFFreqRotary", "LMFreqRotary", "HMFreqRotary", "HFFreqRotary"};
// The two limits lie 0x0A00 (2560) either side of 0x8000, which stands for 0 dB, so one dB is 256
// counts.
constexpr uint16_t kGainLower = 0x7600; // -10 dB
constexpr uint16_t kGainUpper = 0x8A00; // +10 dB
// The knob columns start at x = 59, 169, 279 and 389, with the frequency row (y 260) above the
// gain row (y 336).
constexpr int kFirstRotaryX = 59, kRotaryPitch = 110, kGainY = 336, kFreqY = 260;
constexpr int kStepCount = 301, kFrameCount = 88, kLabelOffset = -70;

} // namespace

// Message delivery is locked while the net objects are made, so the poll thread cannot deliver to
// a half-built set. A control whose pictures are missing is not created, and the other methods
// therefore test its pointer before use.
TFenwaveWindow::TFenwaveWindow(QWidget *parent, const QString &title, int bandCount, const QString &bitmapFolder)
    : QWidget(parent), mBandCount(bandCount), mBitmapFolder(bitmapFolder)
{
    setObjectName("FenwaveWindow");
    setWindowTitle(title);
    InstallWindowAccessibility();
    // Displays here are true colour: no halftone palette exists.
    std::strcpy(mIntermediateName, "PEQ Intermediate");

    mScaleStrips[0] = LoadResourceBitmap(kPicDbStripLoRes);
    mScaleStrips[1] = LoadResourceBitmap(kPicDbStripHiRes);

    cRegistryRouter *router = GetRegistryRouter();
    if (router)
        router->MessagesPollLock();

    // The window owns the builder, and the global pointer only refers to it. The destructor
    // therefore clears that pointer before it frees the builder.
    mSystemBuilder = std::make_unique<cSystemBuilder>("Global System Builder", 0, 0);
    SetSystemBuilder(mSystemBuilder.get());
    // With --unit the EQ is the unit's, reached by path; there is no local driver.
    cRemoteDisplay *remote = cRemoteDisplay::Instance();
    // This name must be settled before the intermediate is made and the links are built, because
    // both find the EQ by it, whether it is local or on the unit.
    mEqPath = remote ? remote->Attach(*mSystemBuilder, this) : std::string("Dummy Eq Driver");
    if (!remote)
        mEqDriver = std::make_unique<cParametricEQDriver>(mEqPath.c_str(), static_cast<uint8_t>(4), 0, 0, 0, 0);
    mIntermediate = std::make_unique<cVeskParametricEqIntermediate>(mIntermediateName, static_cast<uint8_t>(4),
                                                                    mEqPath.c_str(), nullptr);
    mGraph = new cPEQGraphDisplay(this, "Graph Display", 4, 85, 35, 405, 160, 1, 10, 3, 6);

    // The keys and the knob scales, kPicKeyFlattenUp (1) to kPicGainScale (15).
    for (int i = 0; i < 15; ++i)
        mControlBitmaps[i] = LoadResourceBitmap(kPicKeyFlattenUp + i);
    // The three Example buttons share these four pictures; DrawButton picks one by state.
    for (int i = 0; i < 4; ++i)
        mExampleBitmaps[i] = LoadResourceBitmap(kPicKeyExampleUp + i);
    // Picture ids start at 1 and the array at 0, so id 1 is slot 0 and id 15 is slot 14.
    auto bitmap = [this](int id) { return mControlBitmaps[id - 1].get(); };

    if (bitmap(kPicKeyFlattenUp) && bitmap(kPicKeyFlattenDown))
        mFlattenSwitch = new cWinTarvoNetSwitchDriver(this, "Flatten Switch", 450, 30, bitmap(kPicKeyFlattenUp),
                                                      bitmap(kPicKeyFlattenDown));

    // The button takes its size from the unlit, unpressed picture. It keeps no picture itself:
    // DrawButton chooses one at each paint.
    if (const QImage *b = bitmap(kPicKeyHiResUp))
        mHiResButton = new cOwnerDrawButton(this, CM_HIGH_RESOLUTION, "Hi Res Button", 460, 60,
                                            PictureSize(*b).width(), PictureSize(*b).height());
    if (const QImage *b = bitmap(kPicKeyLoResUp))
        mLoResButton = new cOwnerDrawButton(this, CM_LOW_RESOLUTION, "Lo Res Button", 460, 85,
                                            PictureSize(*b).width(), PictureSize(*b).height());
    // One picture sizes all three buttons, placed at y = 115, 140 and 165. CM_EXAMPLE1 + n relies
    // on the three command ids being consecutive.
    if (const QImage *b = mExampleBitmaps[0].get()) {
        const char *titles[3] = {"Example1 Button", "Example2 Button", "Example3 Button"};
        for (int n = 0; n < 3; ++n)
            mExampleButtons[n] = new cOwnerDrawButton(this, CM_EXAMPLE1 + n, titles[n], 450, 115 + 25 * n,
                                                      PictureSize(*b).width(), PictureSize(*b).height());
    }

    TFenwaveApp *app = TFenwaveApp::Instance();
    cRotaryBitmaps *grey = app ? app->RotaryBitmaps() : nullptr;
    cGreenRotaryBitmaps *green = app ? app->GreenRotaryBitmaps() : nullptr;
    // Both sets are needed even for the green knobs, since they borrow the grey set's mask.
    // Without either set the panel has no knobs at all.
    if (grey && green) {
        for (int band = 0, x = kFirstRotaryX; band < 4; ++band, x += kRotaryPitch) {
            mGainRotaries[band] = new cWinNetRotaryGainLabelDrv(
                this, kGainNames[band], 1, bitmap(kPicGainScale), grey->mMask, grey->mKnobFrames.data(), kFrameCount, x,
                kGainY, kStepCount, 1.0f, false, true, kLabelOffset, kGainLower, kGainUpper, false, 1);
            // The scale pictures must have consecutive ids in band order, because the band number
            // is added to the LF id.
            mFreqRotaries[band] = new cWinNetRotaryFreqLabelDrv(
                this, kFreqNames[band], 1, bitmap(kPicFreqScaleLf + band), grey->mMask, green->mKnobFrames.data(),
                kFrameCount, x, kFreqY, kStepCount, 1.0f, true, true, kLabelOffset,
                static_cast<uint16_t>(peq::kBandFrequencySpans4[band].minimum),
                static_cast<uint16_t>(peq::kBandFrequencySpans4[band].maximum));
            // A double-click returns a knob to what Flatten gives its band.
            mGainRotaries[band]->SetResetValue(peq::toOffsetBinary(kFlatGain));
            // Both reset values come from the same constants family that describes the flat
            // setting, so a change there must keep the band order of kFlatFrequency4.
            mFreqRotaries[band]->SetResetValue(kFlatFrequency4[band]);
        }
    }
    // This reads the control pointers, so it has to come after the last button and knob is
    // created.
    SetupTabOrder();

    mAccessibility = new cWindowAccessibility(this);

    if (router)
        router->MessagesPollUnLock();

    const QStringList bandNames{"LF", "LM", "HM", "HF"};
    mGraph->setBandNames(bandNames);
    mBandEditor = new cBandEditor(this, mIntermediate.get(), mGraph, bandNames);
    for (int band = 0; band < 4; ++band)
        mBandEditor->AttachBand(band, mGainRotaries[band], mFreqRotaries[band]);
    // The remote display starts last, when the controls and the band editor that its values may
    // reach exist.
    if (remote)
        remote->Start();
}

// The order matters: first the sources of activity stop (tick, remote display), then the net
// objects go, then the child widgets, and last the band editor. The pictures are members, so they
// outlive this body and the children that point at them.
TFenwaveWindow::~TFenwaveWindow()
{
    hide();
    StopTickTask();
    if (cRemoteDisplay *remote = cRemoteDisplay::Instance())
        remote->Detach();
    SetSystemBuilder(nullptr);
    mSystemBuilder.reset();
    mBackground = QImage();
    mCurrentPalette.clear();
    mEqDriver.reset(); // deletes the EQ object
    mIntermediate.reset();
    // It follows the children: it goes before them.
    delete mAccessibility;
    mAccessibility = nullptr;
    // The child windows go now, while the pictures they show still exist;
    // each destroys its net object first.  (A labelled rotary deletes its
    // value box, a sibling, so the children are looked up one at a time.)
    while (QWidget *child = findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    // The loop above has already deleted these two as child widgets, so the pointers are only
    // cleared here, not deleted again.
    mGraph = nullptr;
    mFlattenSwitch = nullptr;
    delete mBandEditor;
    mBandEditor = nullptr;
}

namespace {

// The pixels of picture that cover the window rectangle r (at the picture's
// device pixel ratio).
QRectF PictureRect(const QImage &picture, const QRect &r)
{
    // At a ratio of 2 the window rectangle (10, 20, 30 x 40) becomes the picture rectangle (20,
    // 40, 60 x 80). At a ratio of 1 it is unchanged.
    const qreal ratio = picture.devicePixelRatio();
    return QRectF(r.x() * ratio, r.y() * ratio, r.width() * ratio, r.height() * ratio);
}

} // namespace

// Returns null when the picture cannot be loaded. mResourceError keeps the id of the first
// failure, with 0 meaning none, so later failures do not overwrite it.
std::unique_ptr<QImage> TFenwaveWindow::LoadResourceBitmap(int id)
{
    std::unique_ptr<QImage> image = LoadBitmapResource(id, mBitmapFolder);
    if (!image && mResourceError == 0)
        mResourceError = id;
    return image;
}

// Replaces the contents of the pictures while keeping the QImage objects themselves, because the
// Flatten switch and the knobs were given pointers to them in the constructor.
void TFenwaveWindow::ReloadPictures()
{
    auto reload = [this](std::unique_ptr<QImage> &slot, int id) {
        // An empty slot stays empty: controls that depend on a picture were decided on at
        // construction and are not added later.
        if (!slot)
            return;
        // The move assigns into the existing object, so its address holds. If the load fails, the
        // old picture stays in use.
        if (std::unique_ptr<QImage> fresh = LoadResourceBitmap(id))
            *slot = std::move(*fresh);
    };
    reload(mScaleStrips[0], kPicDbStripLoRes);
    reload(mScaleStrips[1], kPicDbStripHiRes);
    for (int i = 0; i < 15; ++i)
        reload(mControlBitmaps[i], kPicKeyFlattenUp + i);
    for (int i = 0; i < 4; ++i)
        reload(mExampleBitmaps[i], kPicKeyExampleUp + i);
    if (!mBackground.isNull())
        LoadBackground();
    // The knobs are told before the repaints are requested, so that they paint from the new
    // pictures.
    for (cWinRotary *rotary : findChildren<cWinRotary *>())
        rotary->PicturesChanged();
    for (QWidget *child : findChildren<QWidget *>())
        child->update();
    update();
}

// Returns null when the window that shows this panel is not a TSDIDecFrame; callers have to test
// for it.
TSDIDecFrame *TFenwaveWindow::Frame() const
{
    return qobject_cast<TSDIDecFrame *>(ShownWindow(this));
}

// Needs a fully constructed window, since the links are built from the objects' names.
// LoadBackground must come before the frame is fitted, because it gives this window the size that
// width() and height() then report.
void TFenwaveWindow::SetupWindow()
{
    if (TFenwaveApp *app = TFenwaveApp::Instance()) {
        app->HelpManager().AddHelpContext(this, CM_FLATTEN, 0, 1);
        app->HelpManager().AddHelpContext(this, CM_LOW_RESOLUTION, 0, 2);
    }
    StartTickTask();
    BuildParameterLinks();
    LoadBackground();
    if (TSDIDecFrame *frame = Frame())
        frame->FitFrameToClient(0, 0, width(), height());
    // The panel holds the focus until the first Tab, which goes to the LF
    // frequency box: at start-up nothing shows the focus.
    setFocus(Qt::OtherFocusReason);
}

void TFenwaveWindow::SetupTabOrder()
{
    // Band by band: frequency box and knob, gain box and knob; then the
    // buttons from the top.
    std::vector<QWidget *> stops;
    for (int band = 0; band < 4; ++band) {
        // The casts give both knob types their common base, so one loop can handle them in the
        // order frequency, then gain.
        for (cWinNetRotaryLabelDrv *knob : {static_cast<cWinNetRotaryLabelDrv *>(mFreqRotaries[band]),
                                            static_cast<cWinNetRotaryLabelDrv *>(mGainRotaries[band])}) {
            // A missing knob has no edit box to ask for, so it adds no stops.
            if (knob)
                stops.insert(stops.end(), {knob->EditBox(), knob});
        }
    }
    stops.insert(stops.end(), {mFlattenSwitch, mHiResButton, mLoResButton});
    stops.insert(stops.end(), std::begin(mExampleButtons), std::end(mExampleButtons));
    // Then the graph, whose markers the keys 1 to 4 select.
    stops.push_back(mGraph);
    SetPanelTabOrder(this, stops);
}

// Undoes only the help contexts of SetupWindow; the tick task runs on until the destructor stops
// it.
void TFenwaveWindow::CleanupWindow()
{
    if (TFenwaveApp *app = TFenwaveApp::Instance())
        app->HelpManager().RemoveHelpContexts(this);
}

void TFenwaveWindow::StartTickTask()
{
    // The poll thread runs the tick, so an idle window wakes once per tick.
    mTickTask = std::make_unique<cTickTaskThread>();
    mTickTask->StartOnPollThread();
}

void TFenwaveWindow::StopTickTask()
{
    // With no task there is nothing to stop, so a call before the start or a second call returns
    // here.
    if (!mTickTask)
        return;
    mTickTask->StopOnPollThread();
    mTickTask.reset();
}

// Turns one end of a link row into the name the object goes by. Null means that the object does
// not exist in this window, and BuildParameterLinks then drops the row.
const char *TFenwaveWindow::LinkObjectName(const sLinkEnd &end) const
{
    // A band number of 4 or more is read as 0, which keeps the array accesses below in range.
    // Objects that have no band ignore it.
    const int band = end.band < 4 ? end.band : 0;
    switch (end.object) {
    case eLinkObject::kGainRotary:
        return mGainRotaries[band] ? mGainRotaries[band]->GetController()->GetName() : nullptr;
    case eLinkObject::kFreqRotary:
        return mFreqRotaries[band] ? mFreqRotaries[band]->GetController()->GetName() : nullptr;
    case eLinkObject::kIntermediate: return mIntermediate ? mIntermediate->GetName() : nullptr;
    case eLinkObject::kFlattenSwitch:
        return mFlattenSwitch ? mFlattenSwitch->GetSwitchObject()->GetName() : nullptr;
    case eLinkObject::kGraph: return mGraph ? mGraph->netObjectName() : nullptr;
    case eLinkObject::kEqObject: return mEqPath.empty() ? nullptr : mEqPath.c_str(); // local, or on the unit
    }
    return nullptr;
}

// Walks the fixed link table and hands the builder one item for each row whose two ends both
// exist. mLinkCount counts the links handed over, not the rows of the table.
void TFenwaveWindow::BuildParameterLinks()
{
    cSystemBuilder *builder = mSystemBuilder.get();
    if (!builder)
        return;
    cSystemBuilder::sParameterLinkingItem item;
    for (const sParameterLinkRow &row : kParameterLinks) {
        const char *owner = LinkObjectName(row.owner);
        const char *subscriber = LinkObjectName(row.subscriber);
        if (!owner || !subscriber)
            continue; // an object that was not created has no links
        item = cSystemBuilder::sParameterLinkingItem();
        item.sourceMethod = row.sourceMethod;
        item.informMethod = row.informMethod;
        // strncpy pads a short name with zeros but adds no terminator to one that fills the count.
        // Stopping one byte short leaves the last byte as the fresh item set it.
        std::strncpy(item.ownerName, owner, sizeof item.ownerName - 1);
        std::strncpy(item.subscriberName, subscriber, sizeof item.subscriberName - 1);
        item.updateNow = row.updateNow;
        builder->AddParameterLink(item);
        ++mLinkCount;
    }
}

// If the picture cannot be read, the earlier background, palette and window size all stay as they
// were.
void TFenwaveWindow::LoadBackground()
{
    const QImage picture = ReadBitmapResource(kBackgroundId, mBitmapFolder);
    if (picture.isNull()) {
        if (mResourceError == 0)
            mResourceError = kBackgroundId;
        return;
    }
    // The palette comes from the picture's own colour table; on a display
    // without palettes it is only kept, never realised.
    mCurrentPalette = picture.colorTable();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The RGB32 copy has no colour table, so the palette had to be taken from the picture
    // beforehand. QPainter cannot draw on an indexed image, and DrawResolutionScale paints into
    // this one.
    mBackground = picture.convertToFormat(QImage::Format_RGB32);
    setGeometry(0, 0, PictureSize(mBackground).width(), PictureSize(mBackground).height());
    QApplication::restoreOverrideCursor();
    RealizeWindowPalette(true);
}

// Returns false, without a repaint even when one is forced, while no palette is kept.
bool TFenwaveWindow::RealizeWindowPalette(bool forceRepaint)
{
    if (mCurrentPalette.isEmpty())
        return false;
    // True colour: realising changes no entry, so only a forced repaint
    // invalidates the window.
    if (forceRepaint)
        update();
    return true;
}

// A window without a frame counts as not minimised, so it still paints.
bool TFenwaveWindow::FrameMinimised() const
{
    const QWidget *frame = Frame();
    return frame && frame->isMinimized();
}

void TFenwaveWindow::paintEvent(QPaintEvent *e)
{
    // The first paint is noted once, even if there is no background to draw.
    if (!mPainted) {
        mPainted = true;
        NoteFirstPaint(this);
    }
    if (mBackground.isNull() || FrameMinimised())
        return;
    // Only the asked-for rectangle is copied from the prepared background.
    QPainter painter(this);
    // Source mode copies the pixels as they are instead of blending them with what is already
    // there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    const QRect r = e->rect();
    painter.drawImage(r, mBackground, PictureRect(mBackground, r));
}

// Returns null for ids that have no button here, and also for a button that was not created.
cOwnerDrawButton *TFenwaveWindow::Button(int id) const
{
    switch (id) {
    case CM_HIGH_RESOLUTION: return mHiResButton;
    case CM_LOW_RESOLUTION: return mLoResButton;
    case CM_EXAMPLE1:
    case CM_EXAMPLE2:
    case CM_EXAMPLE3: return mExampleButtons[id - CM_EXAMPLE1];
    default: return nullptr;
    }
}

// Holds no button state of its own: what is lit follows from the graph's resolution or
// mActiveExample at the time of painting. Changing either therefore only needs an update() of the
// buttons concerned.
void TFenwaveWindow::DrawButton(int id, bool pressed, bool disabled, QPainter &painter, const QRect &rect)
{
    auto control = [this](int n) { return mControlBitmaps[n - 1].get(); };
    const QImage *picture = nullptr;
    switch (id) {
    case CM_HIGH_RESOLUTION:
        // A disabled key shows the plain raised picture, even if its resolution is the active one.
        if (disabled)
            picture = control(kPicKeyHiResUp);
        else if (mGraph && mGraph->getResolution() == 1)
            picture = control(pressed ? kPicKeyHiResLitDown : kPicKeyHiResLitUp);
        else
            picture = control(pressed ? kPicKeyHiResDown : kPicKeyHiResUp);
        break;
    case CM_LOW_RESOLUTION:
        // Any code other than 1 lights this key, so with a graph exactly one of the two enabled
        // keys is lit.
        if (disabled)
            picture = control(kPicKeyLoResUp);
        else if (mGraph && mGraph->getResolution() != 1)
            picture = control(pressed ? kPicKeyLoResLitDown : kPicKeyLoResLitUp);
        else
            picture = control(pressed ? kPicKeyLoResDown : kPicKeyLoResUp);
        break;
    case CM_EXAMPLE1:
    case CM_EXAMPLE2:
    case CM_EXAMPLE3: {
        // Slots 0 to 3 hold kPicKeyExampleUp to kPicKeyExampleLitDown.
        int slot = 0;
        // With mActiveExample at 2, CM_EXAMPLE2 gives 1 + 1 = 2 and matches: slot 2 when raised,
        // slot 3 when pressed. The other two buttons use slot 0 or 1.
        if (!disabled && mActiveExample == id - CM_EXAMPLE1 + 1)
            slot = pressed ? 3 : 2;
        else if (!disabled)
            slot = pressed ? 1 : 0;
        picture = mExampleBitmaps[slot].get();
        break;
    }
    default:
        return; // nothing is drawn; the button's own text never is
    }
    if (!picture)
        return;
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // The same rectangle serves as target and, scaled, as source, so a partial repaint draws the
    // matching part of the picture.
    painter.drawImage(rect, *picture, PictureRect(*picture, rect));
}

// True means that the id belongs to this window, not that something changed: asking for the
// current resolution also returns true.
bool TFenwaveWindow::Command(int id)
{
    switch (id) {
    case CM_LOW_RESOLUTION: SetResolution(3); return true;
    case CM_HIGH_RESOLUTION: SetResolution(1); return true;
    case CM_FLATTEN: Flatten(); return true;
    case CM_EXAMPLE1: Example(1); return true;
    case CM_EXAMPLE2: Example(2); return true;
    case CM_EXAMPLE3: Example(3); return true;
    case CM_CTRL_D: return true; // accepted; does nothing
    default: return false;
    }
}

// For other ids it returns false and leaves checked untouched. Without a graph, low resolution is
// the one reported as checked.
bool TFenwaveWindow::QueryCheck(int id, bool &checked) const
{
    if (id != CM_HIGH_RESOLUTION && id != CM_LOW_RESOLUTION)
        return false;
    const bool high = mGraph && mGraph->getResolution() == 1;
    checked = (id == CM_HIGH_RESOLUTION) ? high : !high;
    return true;
}

void TFenwaveWindow::SetResolution(uint8_t code)
{
    // Code 1 is high resolution (the +-10 dB scale), 3 low (+-30 dB).
    if (!mGraph || mGraph->getResolution() == code)
        return;
    // The graph takes the new code first, because the two keys read it back from the graph when
    // they repaint.
    mGraph->setResolution(code);
    DrawResolutionScale(code == 1);
    mGraph->update();
    if (mHiResButton)
        mHiResButton->update();
    if (mLoResButton)
        mLoResButton->update();
    emit DisplayChanged();
    if (mAccessibility)
        mAccessibility->StateChanged();
}

// Copies the strip for the chosen scale over the dB labels of the prepared background.
void TFenwaveWindow::DrawResolutionScale(bool high)
{
    if (mBackground.isNull())
        return;
    const QImage *strip = mScaleStrips[high ? 1 : 0].get();
    if (strip) {
        // The background itself changes, so every later paint shows the
        // new labels (also after the frame comes back from minimised).
        QPainter painter(&mBackground);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        // The source starts at the strip's own corner (0, 0), while the target is the scale's
        // place in the window.
        painter.drawImage(QRect(kScaleX, kScaleY, kScaleWidth, kScaleHeight), *strip,
                          PictureRect(*strip, QRect(0, 0, kScaleWidth, kScaleHeight)));
    }
    // Nothing is lost by skipping the repaint when minimised, since the background already holds
    // the new labels.
    if (!FrameMinimised())
        update(QRect(kScaleX, kScaleY, kScaleWidth, kScaleHeight));
}

// Sends the flatten request as a message, so the intermediate handles it like one that arrived
// over a link. Without an intermediate nothing happens.
void TFenwaveWindow::Flatten()
{
    if (!mIntermediate)
        return;
    mFlattenMessage.mConnectionId = 0xFFFF;
    mFlattenMessage.mDestination = 0xFFFF;
    mFlattenMessage.mMethod = M_PEQ_FLATTEN;
    mFlattenMessage.SetLength(1);
    mFlattenMessage.SetUChar(1, 0);
    // Handed straight to the intermediate on this thread: delivery is held
    // off meanwhile so the poll thread cannot reach the intermediate at the
    // same time.
    cRegistryRouter *router = GetRegistryRouter();
    if (router)
        router->MessagesPollLock();
    // The call must finish before the lock is released, so both stay in this order.
    mIntermediate->EntrypointMessage(mFlattenMessage);
    if (router)
        router->MessagesPollUnLock();
}

void TFenwaveWindow::Example(int n)
{
    if (!mGraph)
        return;
    // The result tells whether the curve is showing after the toggle. When it is not, 0 is stored
    // and no Example button is lit.
    const bool shown = mGraph->toggleOverlay(ExampleCurve(n), kExampleCurvePoints);
    SetActiveExample(shown ? n : 0);
    mGraph->update();
    if (mAccessibility)
        mAccessibility->StateChanged();
}

// Any n outside 1 to 3 is stored as 0, meaning no active example. DisplayChanged is emitted even
// if the number stays the same.
void TFenwaveWindow::SetActiveExample(int n)
{
    // The old button must be found before mActiveExample changes. Going from 1 to 3 marks button
    // 1, stores 3 and marks button 3; update() only queues the paints, so both are drawn with the
    // new number.
    if (mActiveExample >= 1 && mActiveExample <= 3 && mExampleButtons[mActiveExample - 1])
        mExampleButtons[mActiveExample - 1]->update();
    if (n >= 1 && n <= 3) {
        mActiveExample = n;
        if (mExampleButtons[n - 1])
            mExampleButtons[n - 1]->update();
    } else {
        mActiveExample = 0;
    }
    emit DisplayChanged();
}
