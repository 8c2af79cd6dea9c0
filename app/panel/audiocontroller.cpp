/*
 * Joins the audio engine to the main window: it puts an audio path into the panel's EQ driver,
 * runs a JACK client on that path, and adds an Audio menu and a state label in the footer. Attach
 * builds all of this and Detach takes the audio part down in reverse order. Menu clicks go to the
 * client, and its status comes back through a queued call to ShowStatus, the one place that
 * updates the check mark and the label.
 */
#include "app/panel/audiocontroller.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

#include "audio/eqaudiopath.h"
#include "audio/jackclient.h"
#include "eq/peqdriver.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/sdidecframe.h"

namespace {

// The footer strip of the 612 x 432 panel: rows 411 to 430 below its rule,
// its colour, and the free room at its left end (the strip's own text
// starts at about x 178; the A/B setting sits at its right end, from x 480).
constexpr int kFooterTop = 411, kFooterHeight = 20, kFooterLeft = 6, kFooterRoomRight = 176,
              kFooterLimit = 476;
const QColor kFooterColour(37, 40, 44);
const QColor kFooterText(150, 155, 162);
constexpr char kStateObjectName[] = "AudioState";

// The audio state as a status bar for assistive technology: named "Audio
// state", its text the state.
class cAudioStateAccessible : public QAccessibleWidget {
public:
    explicit cAudioStateAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override
    {
        const auto *label = static_cast<const QLabel *>(widget());
        switch (t) {
        case QAccessible::Name: return QStringLiteral("Audio state");
        // Read from the label at each request, so no second copy of the state can fall behind.
        case QAccessible::Description:
        case QAccessible::Value: return label->text();
        default: return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface *AudioStateFactory(const QString &, QObject *object)
{
    // Qt offers the factory other objects too; only the label with this object name is claimed,
    // and null leaves the rest to their usual interfaces. The name must therefore be set before an
    // interface is first asked for.
    auto *label = qobject_cast<QLabel *>(object);
    if (label && label->objectName() == QLatin1String(kStateObjectName))
        return new cAudioStateAccessible(label);
    return nullptr;
}

} // namespace

cAudioController::cAudioController(const sAudioOptions &options) : mOptions(options) {}

cAudioController::~cAudioController()
{
    Detach();
}

void cAudioController::Attach(TSDIDecFrame *frame)
{
    // A second Attach does nothing until Detach has run, and nothing is built unless the panel and
    // its EQ driver both exist.
    if (mFrame || !frame || !frame->Client() || !frame->Client()->EqDriver())
        return;
    mFrame = frame;
    // The path comes first because the driver and the client are both given it.
    mPath = std::make_unique<audio::cEqAudioPath>();
    audio::InstallEqAudioPath(*frame->Client()->EqDriver(), mPath.get());
    mClient = std::make_unique<audio::cJackClient>(*mPath, mOptions.jack);
    mClient->SetSpectrum(mSpectrum);
    // The hook may run on another thread, so it touches no widget itself; the queued call runs
    // ShowStatus on this object's thread and is dropped if the object is gone by then.
    mClient->SetStatusHook([this] { QMetaObject::invokeMethod(this, [this] { ShowStatus(); }, Qt::QueuedConnection); });

    // The menu goes after View (the second pop-up).
    QMenuBar *bar = frame->menuBar();
    mMenu = new QMenu(QStringLiteral("&Audio"), bar);
    mMenu->setObjectName(QStringLiteral("Audio"));
    const QList<QAction *> tops = bar->actions();
    // With File, View and Help this is Help, so Audio lands before it; with two menus or fewer it
    // is null and Audio goes to the end.
    QAction *before = tops.size() > 2 ? tops[2] : nullptr;
    bar->insertMenu(before, mMenu);
    mProcess = mMenu->addAction(QStringLiteral("&Process Audio"));
    mProcess->setCheckable(true);
    // triggered comes from the user's action and not from setChecked, so ShowStatus can set the
    // check mark without starting or stopping the client again.
    connect(mProcess, &QAction::triggered, this, [this](bool on) { SetProcessing(on); });
    mConnect = mMenu->addAction(QStringLiteral("&Connect to Playback"));
    connect(mConnect, &QAction::triggered, this, [this] { ConnectToPlayback(); });

    // The static makes this run once per process, however many controllers attach.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(AudioStateFactory);
        return true;
    }();
    (void)factoryInstalled;
    mState = new QLabel(frame->Client());
    mState->setObjectName(QLatin1String(kStateObjectName));
    mState->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette palette = mState->palette();
    palette.setColor(QPalette::Window, kFooterColour);
    palette.setColor(QPalette::WindowText, kFooterText);
    mState->setPalette(palette);
    QFont font = mState->font();
    font.setPixelSize(9);
    mState->setFont(font);
    mState->setGeometry(kFooterLeft, kFooterTop, kFooterRoomRight - kFooterLeft, kFooterHeight);
    mState->show();

    // Also fills the label for the first time, whether audio starts on or off.
    SetProcessing(mOptions.enabled);
}

void cAudioController::Detach()
{
    // The frame must still be alive here, since the driver is reached through it; a second call
    // finds null and returns.
    if (!mFrame)
        return;
    mClient.reset(); // stops the monitor thread and leaves the server
    // The driver is given a null path before mPath is freed, so it is not left pointing at a
    // destroyed object.
    if (mFrame->Client() && mFrame->Client()->EqDriver())
        audio::InstallEqAudioPath(*mFrame->Client()->EqDriver(), nullptr);
    mPath.reset();
    mFrame = nullptr;
}

void cAudioController::SetProcessing(bool on)
{
    // The menu stays after Detach; a click then finds no client and does nothing.
    if (!mClient)
        return;
    if (on)
        mClient->Start();
    else
        mClient->Stop();
    ShowStatus();
}

void cAudioController::ConnectToPlayback()
{
    if (mClient)
        mClient->ConnectPlayback();
}

void cAudioController::ShowStatus()
{
    if (!mClient || !mState)
        return;
    const audio::sAudioStatus status = mClient->Status();
    // Follows the client and not the click, so the mark goes back if a start did not take.
    mProcess->setChecked(mClient->Started());
    // Off while the client is started is worded as a missing server; otherwise the status supplies
    // its own text.
    const QString text = mClient->Started() && status.state == audio::eAudioState::Off
                             ? QStringLiteral("no audio server")
                             : QString::fromStdString(status.Text());
    mState->setText(text);
    mState->setToolTip(text);
    // Whole: at the strip's left end where it fits, else over the strip's
    // own text, on the strip's colour (up to the A/B setting).
    const int width = QFontMetrics(mState->font()).horizontalAdvance(text) + 4;
    // The free room is 176 - 6 = 170 pixels. A width of 204 does not fit, so the label runs from 6
    // to 210; one wider than 470 is cut at 476.
    const bool fits = width <= kFooterRoomRight - kFooterLeft;
    const int right = fits ? kFooterRoomRight : std::min(kFooterLimit, kFooterLeft + width);
    mState->setGeometry(kFooterLeft, kFooterTop, right - kFooterLeft, kFooterHeight);
    // Filled only when it covers the strip's own text, which would otherwise show through.
    mState->setAutoFillBackground(!fits);
    if (QAccessible::isActive()) {
        // The accessible description is the label's text, so this tells a screen reader to fetch
        // it again.
        QAccessibleEvent event(mState, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}
