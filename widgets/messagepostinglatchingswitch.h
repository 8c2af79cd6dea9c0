// cMessagePostingLatchingSwitch: a latching switch that posts its message to
// its parent window, with the new state (1 or 0) as wParam and lParam 0, on
// every toggle.
#pragma once

#include <cstdint>

#include "widgets/latchingswitch.h"

class cMessagePostingLatchingSwitch : public cLatchingSwitch {
    Q_OBJECT

public:
    // GUI thread.  The parent must outlive the switch (it does: it owns it).
    cMessagePostingLatchingSwitch(QWidget *parent, int x, int y, const QImage *offPicture,
                                  const QImage *onPressedPicture, const QImage *onPicture,
                                  const QImage *offPressedPicture, uint32_t message,
                                  bool latchOnPress);

    // Posts (message, new state, 0) to the parent.  Any thread.
    void StateChanged(bool newState) override;

    uint32_t MessageId() const { return mMessageId; }

private:
    QObject *mTarget; // the parent, fixed at construction (read on any thread)
    uint32_t mMessageId;
};
