// The program's box sink: error reports as the modal, top-most "Error
// Information" box with the error icon, plain boxes as ordinary message
// boxes, always shown on the GUI thread.
#pragma once

#include <QObject>

#include "platform/platform.h"

class cQtBoxSink : public QObject, public fw::cBoxSink {
    Q_OBJECT
public:
    // Create on the GUI thread, after the QApplication.
    cQtBoxSink();
    ~cQtBoxSink() override;

    // Shows the box modally and returns once it is dismissed.  GUI thread
    // only (the platform layer guarantees it).
    void ShowBox(const fw::sBox &box) override;
    // Posts an event to this object so the GUI thread serves waiting boxes.
    // Any thread; never blocks.
    void WakeGui() override;

    // Boxes shown so far (for diagnostics).  GUI thread.
    int ShownCount() const { return mShown; }

protected:
    bool event(QEvent *e) override;

private:
    int mShown = 0; // GUI thread only
};
