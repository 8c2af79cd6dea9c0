#include "app/panel/audiocontroller.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>

#include "audio/eqaudiopath.h"
#include "audio/jackclient.h"
#include "eq/peqdriver.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/sdidecframe.h"

cAudioController::cAudioController(const sAudioOptions &options) : mOptions(options) {}

cAudioController::~cAudioController()
{
    Detach();
}

void cAudioController::Attach(TSDIDecFrame *frame)
{
    if (mFrame || !frame || !frame->Client() || !frame->Client()->EqDriver())
        return;
    mFrame = frame;
    mPath = std::make_unique<audio::cEqAudioPath>();
    audio::InstallEqAudioPath(*frame->Client()->EqDriver(), mPath.get());
    mClient = std::make_unique<audio::cJackClient>(*mPath, mOptions.jack);
    mClient->SetSpectrum(mSpectrum);
    mClient->SetStatusHook([this] { QMetaObject::invokeMethod(this, [this] { ShowStatus(); }, Qt::QueuedConnection); });

    // The menu goes after View (the second pop-up).
    QMenuBar *bar = frame->menuBar();
    mMenu = new QMenu(QStringLiteral("&Audio"), bar);
    mMenu->setObjectName(QStringLiteral("Audio"));
    const QList<QAction *> tops = bar->actions();
    QAction *before = tops.size() > 2 ? tops[2] : nullptr;
    bar->insertMenu(before, mMenu);
    mProcess = mMenu->addAction(QStringLiteral("&Process Audio"));
    mProcess->setCheckable(true);
    connect(mProcess, &QAction::triggered, this, [this](bool on) { SetProcessing(on); });
    mConnect = mMenu->addAction(QStringLiteral("&Connect to Playback"));
    connect(mConnect, &QAction::triggered, this, [this] { ConnectToPlayback(); });

    mState = new QLabel(bar);
    mState->setObjectName(QStringLiteral("AudioState"));
    mState->setContentsMargins(0, 0, 6, 0);
    bar->setCornerWidget(mState, Qt::TopRightCorner);

    SetProcessing(mOptions.enabled);
}

void cAudioController::Detach()
{
    if (!mFrame)
        return;
    mClient.reset(); // stops the monitor thread and leaves the server
    if (mFrame->Client() && mFrame->Client()->EqDriver())
        audio::InstallEqAudioPath(*mFrame->Client()->EqDriver(), nullptr);
    mPath.reset();
    mFrame = nullptr;
}

void cAudioController::SetProcessing(bool on)
{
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
    mProcess->setChecked(mClient->Started());
    const QString text = mClient->Started() && status.state == audio::eAudioState::Off
                             ? QStringLiteral("no audio server")
                             : QString::fromStdString(status.Text());
    mState->setText(text);
    mState->setToolTip(text);
}
