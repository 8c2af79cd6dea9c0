// Shared pieces of the application's end-to-end tests (edit, preset, zoom):
// a configuration folder of the run's own, input as the Qt events a
// person's mouse, wheel and keys give, and the fixture that starts the
// application object (frame, window, poll and tick threads) on a state file
// of the test's own.
//
//   apptest::RunConfigFolder  XDG_CONFIG_HOME for the whole run
//   apptest::cAppTest         the fixture: StartApp, the sink, the folder
//
// Everything here runs on the GUI thread.
#pragma once

#include <QEvent>
#include <QPointF>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/panel/presetcontroller.h"
#include "tests/support/fwtest.h"

class QLineEdit;
class QWidget;
class TFenwaveApp;
class TFenwaveWindow;
class TSDIDecFrame;

namespace apptest {

// The usual bound of a wait for what the application's threads do.
constexpr int kWaitMs = 10000;

// Nothing here may touch the real ~/.config (Qt's file dialog keeps its own
// settings there too): the whole run gets a configuration folder of its
// own, a new one under the temporary folder named prefix-XXXXXX, set as
// XDG_CONFIG_HOME and removed when the run ends.  Call it during static
// initialisation, before the QApplication exists; later calls give the same
// folder whatever their prefix.
const std::string &RunConfigFolder(const char *prefix = "fenwave-gui");

std::string ReadAll(const std::filesystem::path &p);

// Mouse and wheel events sent straight to w, at a point of w.
void SendMouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void SendWheel(QWidget *w, QPointF at, int delta);
void SendWheel(QWidget *w, int delta); // at w's centre
// Types text into a value box as a person does: focus, select all, keys,
// Return.
void Type(QLineEdit *box, const char *text);

class cAppTest : public ::testing::Test {
protected:
    // The sink installed and a folder of the test's own (mFolder, with its
    // fenwave/ folder); nothing started.
    void SetUp() override;
    // The application taken down, the sink uninstalled, the folder removed.
    void TearDown() override;

    // The state file the application starts on unless StartApp is told
    // otherwise.
    std::filesystem::path StatePath() const { return mFolder / "fenwave" / "last.txt"; }

    // Makes and starts the application with presets (on StatePath() when
    // startup names no state file), with prepare called on it just before
    // it starts, and waits until the start-up state is applied, the system
    // builder has nothing pending and ready (when given) holds, and then
    // two start-up scans.  Sets mApp, mFrame, mWindow and mPresets.
    void StartApp(sPresetStartup startup = {}, const std::function<void(TFenwaveApp &)> &prepare = {},
                  const std::function<bool()> &ready = {});

    fwtest::cRecordingSink mSink;
    std::filesystem::path mFolder;
    std::unique_ptr<TFenwaveApp> mApp;
    TSDIDecFrame *mFrame = nullptr;
    TFenwaveWindow *mWindow = nullptr;
    cPresetController *mPresets = nullptr;
};

} // namespace apptest
