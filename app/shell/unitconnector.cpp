/*
 * Puts a connect item at the top of the frame's File menu and handles its command. Command reads
 * the recent units, runs the dialog modally and hands an accepted choice to Connect, which records
 * it and starts mProgramPath as a process of its own. The frame's AssignMenu must run before
 * construction: the File menu is looked up once, and without it no item is added.
 */
#include "app/shell/unitconnector.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>

#include "app/shell/connectunitdlg.h"
#include "app/shell/menutables.h"
#include "app/shell/sdidecframe.h"
#include "platform/platform.h"
#include "unit/recentunits.h"

namespace {

constexpr char kCaption[] = "Fenwave";

} // namespace

cUnitConnector::cUnitConnector(TSDIDecFrame &frame, std::string settingsFolder, std::string programPath)
    : QObject(&frame), mFrame(frame), mSettingsFolder(std::move(settingsFolder)),
      mProgramPath(std::move(programPath)),
      mLauncher([](const QString &program, const QStringList &args) { return QProcess::startDetached(program, args); })
{
    InstallMenu();
}

cUnitConnector::~cUnitConnector() = default;

void cUnitConnector::InstallMenu()
{
    QMenu *file = nullptr;
    for (QAction *top : mFrame.menuBar()->actions())
        if (top->menu() && top->menu()->objectName() == "File")
            file = top->menu();
    if (!file)
        return;
    QAction *first = file->actions().isEmpty() ? nullptr : file->actions().first();
    auto *item = new QAction("Connect to &Unit...", file);
    item->setObjectName("ConnectToUnit");
    item->setData(CM_CONNECT_UNIT);
    connect(item, &QAction::triggered, this, [this] { Command(CM_CONNECT_UNIT); });
    file->insertAction(first, item);
    // Both inserts go before the old first item, so the order becomes connect item, separator,
    // "Flatten".
    file->insertSeparator(first);
}

bool cUnitConnector::Command(int id)
{
    if (id != CM_CONNECT_UNIT)
        return false;
    const unit::sRecentUnits recent = unit::LoadRecentUnits(mSettingsFolder);
    // Told once per connector; later commands go straight to the dialog.
    if (!recent.message.empty() && !mSaidRecentProblem) {
        mSaidRecentProblem = true;
        fw::MessageBox(kCaption, recent.message, fw::kBoxIconWarning);
    }
    cConnectUnitDlg dialog(&mFrame, recent.units, mBrowse);
    // True means the id was handled, even on cancel or a failed start.
    if (dialog.exec() != QDialog::Accepted)
        return true;
    Connect(dialog.Chosen());
    return true;
}

bool cUnitConnector::Connect(const QString &unitText)
{
    const std::string chosen = unitText.toStdString();
    // Read again, so units saved while the dialog was open are not lost.
    unit::sRecentUnits recent = unit::LoadRecentUnits(mSettingsFolder);
    // A list that is not writable stays untouched, and a failed save only warns; the start goes
    // ahead either way.
    if (recent.writable) {
        std::string why;
        if (!unit::SaveRecentUnits(mSettingsFolder, unit::WithRecentUnit(recent.units, chosen), why))
            fw::MessageBox(kCaption, why, fw::kBoxIconWarning);
    }
    if (!mLauncher(QString::fromStdString(mProgramPath), {"--unit", unitText})) {
        fw::MessageBox(kCaption, "A display of the unit " + chosen + " could not be started (" + mProgramPath + ").",
                       fw::kBoxIconError);
        return false;
    }
    return true;
}
