/*
 * Feeds the graph's spectrum and two level meters with pictures of the sound, and lets the View
 * menu choose what is drawn and how fast. Attach picks one source: a local analysis service, or a
 * receiver for the unit's pictures if a remote display exists by then. Either source calls a hook
 * that queues Take, which fetches a picture and passes it to Give. The spectrum choice and the
 * frame's show, hide and state events meet in UpdateWants, which tells the source what is needed.
 * Detach removes the source and the event filter.
 */
#include "app/panel/spectrumcontroller.h"

#include <QAction>
#include <QActionGroup>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>

#include <cstdio>

#include "audio/spectrumservice.h"
#include "control/sysbuild.h"
#include "eq/spectrumreceiver.h"
#include "eq/veskparameq.h"
#include "framework/regroutr.h"
#include "widgets/graph/peqgraphdisplay.h"
#include "widgets/levelmeters.h"
#include "app/panel/fenwavewindow.h"
#include "app/panel/remotedisplay.h"
#include "app/shell/sdidecframe.h"

namespace {

cSpectrumController *gInstance = nullptr;

// The meters' places: beside the keys, right of their numbers, standing
// (the footer strip holds the audio state and the A/B setting): the input,
// then the output.
const QRect kInputMeters(560, 34, 18, 150);
// The input strip covers x 560 to 577, so starting at 584 leaves a gap of 6 pixels between the
// two.
const QRect kOutputMeters(584, 34, 18, 150);

struct sShowItem {
    const char *text;
    spectrum::eShow show;
};
// The mnemonics have to differ within the menu: "Off" takes O, so "Output" uses U.
constexpr sShowItem kShowItems[] = {{"&Off", spectrum::eShow::Off},
                                    {"&Input", spectrum::eShow::Input},
                                    {"O&utput", spectrum::eShow::Output},
                                    {"&Both", spectrum::eShow::Both}};
struct sSpeedItem {
    const char *text;
    audio::eSpectrumSpeed speed;
};
constexpr sSpeedItem kSpeedItems[] = {{"&Fast", audio::eSpectrumSpeed::Fast},
                                      {"&Medium", audio::eSpectrumSpeed::Medium},
                                      {"&Slow", audio::eSpectrumSpeed::Slow}};

} // namespace

cSpectrumController::cSpectrumController(const sSpectrumOptions &options)
    : mOptions(options), mShow(options.show), mSpeed(options.speed)
{
    gInstance = this;
    mRemoteQuiet.setSingleShot(true);
    mRemoteQuiet.setInterval(kRemoteQuietMs);
    // Take restarts this timer with each picture from the unit, so it fires only after
    // kRemoteQuietMs without one and then replaces the old picture with an empty frame.
    connect(&mRemoteQuiet, &QTimer::timeout, this, [this] { Give(spectrum::sFrame{}); });
}

cSpectrumController::~cSpectrumController()
{
    Detach();
    if (gInstance == this)
        gInstance = nullptr;
}

cSpectrumController *cSpectrumController::Instance()
{
    return gInstance;
}

void cSpectrumController::Attach(TSDIDecFrame *frame)
{
    // A second call while attached does nothing, and neither does a frame without its client
    // window.
    if (mFrame || !frame || !frame->Client())
        return;
    mFrame = frame;
    TFenwaveWindow *window = frame->Client();

    // Called by the source for each new picture. Only the call that turns the flag from false to
    // true queues a Take, so a burst of pictures leaves one call waiting in the event loop.
    auto post = [this] {
        if (!mTakePosted.exchange(true))
            QMetaObject::invokeMethod(this, [this] { Take(); }, Qt::QueuedConnection);
    };
    if (cRemoteDisplay::Instance()) {
        // The unit analyses its own sound.
        cRegistryRouter *router = GetRegistryRouter();
        // The router's message poll is held while the receiver is built; Detach does the same
        // while it is destroyed.
        if (router)
            router->MessagesPollLock();
        mReceiver = std::make_unique<cSpectrumReceiver>("Spectrum Display", post);
        if (router)
            router->MessagesPollUnLock();
    } else {
        audio::sTapConfig tap;
        tap.channels = mOptions.channels;
        mService = std::make_unique<audio::cSpectrumService>(tap);
        // Nothing writes the tap until the audio client joins a server
        // (it says so then); an idle display's analysis thread sleeps.
        mService->SetFlowing(false);
        // Speed and hook are in place before Start() runs at the end of Attach.
        mService->SetSpeed(mSpeed);
        mService->SetPublishHook(post);
    }

    mInMeters = new cLevelMeters(window, QStringLiteral("Input level"), kInputMeters);
    mOutMeters = new cLevelMeters(window, QStringLiteral("Output level"), kOutputMeters);
    // A click on either meter clears the clip marks of both, and those the service holds.
    for (cLevelMeters *m : {mInMeters, mOutMeters})
        connect(m, &cLevelMeters::clipCleared, this, [this] {
            mInMeters->clearClip();
            mOutMeters->clearClip();
            if (mService)
                mService->ClearClips();
        });

    // Found by object name. Without a View menu the choices are missing, but the meters and the
    // source still work.
    if (QMenu *view = frame->menuBar()->findChild<QMenu *>(QStringLiteral("View"))) {
        view->addSeparator();
        mShowMenu = view->addMenu(QStringLiteral("&Spectrum"));
        mShowMenu->setObjectName(QStringLiteral("Spectrum"));
        mShowGroup = new QActionGroup(mShowMenu);
        for (const sShowItem &item : kShowItems) {
            QAction *a = mShowMenu->addAction(QString::fromLatin1(item.text));
            a->setCheckable(true);
            a->setData(static_cast<int>(item.show));
            mShowGroup->addAction(a);
            // A copy for the lambda, so each action carries its own value.
            const spectrum::eShow show = item.show;
            connect(a, &QAction::triggered, this, [this, show] { SetShow(show); });
        }
        // P is the mnemonic here because "Spectrum" in the same menu already uses S.
        mSpeedMenu = view->addMenu(QStringLiteral("Spectrum S&peed"));
        mSpeedMenu->setObjectName(QStringLiteral("Spectrum Speed"));
        mSpeedGroup = new QActionGroup(mSpeedMenu);
        for (const sSpeedItem &item : kSpeedItems) {
            QAction *a = mSpeedMenu->addAction(QString::fromLatin1(item.text));
            a->setCheckable(true);
            a->setData(static_cast<int>(item.speed));
            mSpeedGroup->addAction(a);
            const audio::eSpectrumSpeed speed = item.speed;
            connect(a, &QAction::triggered, this, [this, speed] { SetSpeed(speed); });
        }
    }
    // The graph is set directly and not through SetShow, so attaching does not emit Changed().
    if (window->Graph())
        window->Graph()->setSpectrumShow(mShow);
    UpdateChecks();
    frame->installEventFilter(this);
    if (mService)
        mService->Start();
    // The frame may already be visible, in which case no show event would come to start the
    // pictures.
    UpdateWants();
}

void cSpectrumController::Detach()
{
    if (!mFrame)
        return;
    mFrame->removeEventFilter(this);
    // The thread is stopped before the service is destroyed.
    if (mService)
        mService->Stop();
    mService.reset();
    if (mReceiver) {
        // No removal: the unit drops the subscription with the link, and
        // what comes until then finds no object here (dropped unread).
        cRegistryRouter *router = GetRegistryRouter();
        if (router)
            router->MessagesPollLock();
        mReceiver.reset();
        if (router)
            router->MessagesPollUnLock();
    }
    // Reset so that a later Attach sees a change in UpdateWants and subscribes its new receiver.
    mRemoteWanted = false;
    // From here Give returns at once, so a Take or a timeout that comes late does not touch the
    // graph or the meters, which belong to the window.
    mFrame = nullptr;
}

void cSpectrumController::SetShow(spectrum::eShow show)
{
    // Compared before the member is overwritten. Choosing the current item again refreshes the
    // graph and the ticks but emits nothing, so it causes no save. Before Attach the value is just
    // kept, and Attach hands it to the graph.
    const bool changed = show != mShow;
    mShow = show;
    if (mFrame && mFrame->Client() && mFrame->Client()->Graph())
        mFrame->Client()->Graph()->setSpectrumShow(show);
    UpdateChecks();
    UpdateWants();
    if (changed)
        emit Changed();
}

void cSpectrumController::SetSpeed(audio::eSpectrumSpeed speed)
{
    const bool changed = speed != mSpeed;
    mSpeed = speed;
    if (mService)
        mService->SetSpeed(speed);
    UpdateChecks();
    if (changed)
        emit Changed();
}

void cSpectrumController::RestoreShow(spectrum::eShow show, audio::eSpectrumSpeed speed)
{
    // The saved speed is taken even when --spectrum was given; only the saved show choice gives
    // way to the option.
    SetSpeed(speed);
    if (!mOptions.showGiven)
        SetShow(show);
}

void cSpectrumController::SubscribeRemote(bool on)
{
    TFenwaveWindow *window = mFrame ? mFrame->Client() : nullptr;
    cSystemBuilder *builder = window ? window->SystemBuilder() : nullptr;
    if (!builder || !mReceiver)
        return;
    // The same item serves to add and to remove the link: owner, subscriber and methods stay equal
    // and only remove differs.
    sParameterLinkingItem item;
    item.sourceMethod = M_EQ_SPECTRUM;
    item.informMethod = cSpectrumReceiver::kFrameMethod;
    // snprintf cuts a name that is too long for the field and still ends it with a null.
    std::snprintf(item.ownerName, sizeof item.ownerName, "%s", window->EqPath().c_str());
    std::snprintf(item.subscriberName, sizeof item.subscriberName, "%s", mReceiver->GetName());
    item.noRetry = 1;
    item.updateNow = 0;
    item.remove = on ? 0 : 1;
    // Not found (the unit went away meanwhile, or the program is ending):
    // the link is dropped without a report; the next choice makes it again.
    item.notFoundHandler = [](sParameterLinkingItem *) {};
    builder->AddParameterLink(item);
}

bool cSpectrumController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mFrame && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                              event->type() == QEvent::WindowStateChange))
        UpdateWants();
    // The base class returns false, so the frame still handles the event itself.
    return QObject::eventFilter(watched, event);
}

void cSpectrumController::UpdateWants()
{
    // Qt counts a minimised window as visible, so that has to be tested separately.
    const bool shown = mFrame && mFrame->isVisible() && !mFrame->isMinimized();
    const bool spectrum = shown && mShow != spectrum::eShow::Off;
    // The two needs are separate: with View > Spectrum at Off in a shown window this passes false
    // and true, and the meters keep running.
    if (mService)
        mService->SetWanted(spectrum, shown);
    // Acts only on a change, so repeated events do not add the link twice. Minimising with
    // "Output" chosen goes from true to false: the link is removed and the picture cleared.
    if (mReceiver && spectrum != mRemoteWanted) {
        mRemoteWanted = spectrum;
        SubscribeRemote(spectrum);
        if (!spectrum)
            Give(spectrum::sFrame{});
    }
    if (!shown)
        Give(spectrum::sFrame{}); // nothing is drawn from an old picture once shown again
}

void cSpectrumController::UpdateChecks()
{
    if (mShowGroup)
        for (QAction *a : mShowGroup->actions())
            a->setChecked(a->data().toInt() == static_cast<int>(mShow));
    if (mSpeedGroup)
        for (QAction *a : mSpeedGroup->actions())
            a->setChecked(a->data().toInt() == static_cast<int>(mSpeed));
}

void cSpectrumController::Take()
{
    // Cleared before fetching. A picture published during the fetch then queues another Take;
    // clearing afterwards could lose that notice and leave the picture undrawn until the next one.
    mTakePosted.store(false);
    spectrum::sFrame frame;
    if (mService && mService->Fetch(frame))
        Give(frame);
    if (mReceiver && mReceiver->Fetch(frame)) {
        // Starting a running timer begins its 2000 ms again.
        mRemoteQuiet.start();
        Give(frame);
    }
}

void cSpectrumController::Give(const spectrum::sFrame &frame)
{
    if (!mFrame || !mFrame->Client())
        return;
    if (cPEQGraphDisplay *graph = mFrame->Client()->Graph())
        graph->setSpectrum(frame);
    // An inactive frame gives the meters zero channels, whatever levels it still holds.
    const int channels = frame.active ? frame.meters.channels : 0;
    if (mInMeters)
        mInMeters->setMeters(frame.meters.in.data(), channels);
    if (mOutMeters)
        mOutMeters->setMeters(frame.meters.out.data(), channels);
}
