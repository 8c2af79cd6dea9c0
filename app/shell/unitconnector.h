// File > "Connect to Unit...": runs the dialog (connectunitdlg.h), keeps the
// chosen unit first in the recent list (unit/recentunits.h, in the display's
// settings folder) and starts a display of it: a new process of this
// program with --unit, exactly as the command line starts one.  A new
// process rather than a switch in place: a display of a unit is assembled
// before its window (the window's EQ path, the remote link, the presets'
// keeper all take the unit at start), and this window stays as it is.
//
// Threads: GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class TSDIDecFrame;

class cUnitConnector : public QObject {
    Q_OBJECT
public:
    // Starts program with args; false when it cannot be started.
    using Launcher = std::function<bool(const QString &program, const QStringList &args)>;

    // Adds the item at the top of the frame's File menu.  GUI thread.
    cUnitConnector(TSDIDecFrame &frame, std::string settingsFolder, std::string programPath);
    ~cUnitConnector() override;

    // CM_CONNECT_UNIT: runs the dialog.  True when id is that command.
    bool Command(int id);
    // What the dialog's choice leads to: the recent list written, then a
    // display of the unit started.  False (and said in a box) when the
    // display could not be started.  GUI thread.
    bool Connect(const QString &unit);
    // Replaces QProcess::startDetached (tests).
    void SetLauncher(Launcher launcher) { mLauncher = std::move(launcher); }
    // Whether the dialog browses (tests without a daemon turn it off).
    void SetBrowsing(bool browse) { mBrowse = browse; }

private:
    void InstallMenu();

    TSDIDecFrame &mFrame;
    std::string mSettingsFolder;
    std::string mProgramPath;
    Launcher mLauncher;
    bool mBrowse = true;
    bool mSaidRecentProblem = false;
};
