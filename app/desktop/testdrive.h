// Driving the program from a test that runs it as a process of its own.
//
// When the environment names a descriptor in FENWAVE_TEST_DRIVE_FD (one end
// of a socket pair the test made), the program reads commands from it, one
// line each, and answers each with one line.  The knobs are named as a
// screen reader names them ("LF gain", "HM frequency"), and every command
// goes through the controls' own event handlers, as a keyboard does:
//
//   key NAME KEY     the knob takes the focus and a press and release of
//                    KEY (a Qt key name: "Up", "PgDown", "Home")
//   type NAME TEXT   the knob's value box takes the focus, its text is
//                    selected and TEXT is typed into it, then Enter
//   show NAME        answers "NAME VALUE|BOX TEXT": the knob's controller
//                    value and what its box shows
//   title            answers the main window's title
//   modal            answers the object name of the modal window open
//                    ("ErrorReportBox", "PlainBox"...), or "none"
//   link HOST        looks up "HOST/Unit Eq" through the router, which opens
//                    a TCP link to HOST (the answer is not waited for)
//
// Answers: "ok", "error WHAT", or the asked-for text.  Without the variable
// nothing is read.
//
// Threads: GUI thread only; the descriptor is watched by the event loop.
#pragma once

#include <QObject>
#include <QString>

#include <string>

class QSocketNotifier;

class cTestDrive : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kVariable = "FENWAVE_TEST_DRIVE_FD";

    // Watches the descriptor the environment names, if any.  GUI thread,
    // once the event loop will run.
    cTestDrive();
    ~cTestDrive() override;

    bool Active() const { return mFd >= 0; }

    // One command line, and its answer (without the line end).  GUI thread.
    static std::string Execute(const std::string &line);

private:
    void ReadCommands();

    int mFd = -1;
    QSocketNotifier *mNotifier = nullptr;
    std::string mPending;
};
