#include "widgets/winnetswitchdrv.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "widgets/focusmark.h"

cWinTarvoNetSwitchDriver::cWinTarvoNetSwitchDriver(QWidget *parent, const char *name, int x, int y,
                                                   const QImage *upPicture,
                                                   const QImage *downPicture)
    : cSwitch(parent, x, y, upPicture, downPicture), cSwitchBaseDriver(name)
{
    setObjectName(QString::fromUtf8(name));
}

cWinTarvoNetSwitchDriver::cWinTarvoNetSwitchDriver(QWidget *parent, const char *name,
                                                   int resourceId, const QImage *upPicture,
                                                   const QImage *downPicture)
    : cSwitch(parent, resourceId, upPicture, downPicture), cSwitchBaseDriver(name)
{
    setObjectName(QString::fromUtf8(name));
}

cWinTarvoNetSwitchDriver::~cWinTarvoNetSwitchDriver()
{
    DeleteNetObject();
}

uint8_t cWinTarvoNetSwitchDriver::GetState()
{
    if (mPressed.load()) {
        mPressedReads.fetch_add(1);
        mSeenNumber.store(mPressNumber.load());
        mLastState.store(1);
        return 1;
    }
    // Numbers only grow (a difference keeps that true past the wrap): a
    // clicked press later than the last one reported was never seen.  After
    // a 1 the switch first reports 0, so that the click is a change.
    const uint32_t clicked = mClickedNumber.load();
    if (static_cast<int32_t>(clicked - mSeenNumber.load()) > 0 && mLastState.load() == 0) {
        mSeenNumber.store(clicked); // reported once; the next call gives 0
        mLastState.store(1);
        return 1;
    }
    mLastState.store(0);
    return 0;
}

void cWinTarvoNetSwitchDriver::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        mPressNumber.fetch_add(1);
    cSwitch::mousePressEvent(e);
}

void cWinTarvoNetSwitchDriver::Clicked()
{
    mClickedNumber.store(mPressNumber.load());
    cSwitch::Clicked();
}

void cWinTarvoNetSwitchDriver::keyPressEvent(QKeyEvent *e)
{
    if (e->key() != Qt::Key_Space || e->modifiers() != Qt::NoModifier) {
        cSwitch::keyPressEvent(e);
        return;
    }
    // A press and its release at once: the next scan reports it.
    if (!e->isAutoRepeat())
        mClickedNumber.store(mPressNumber.fetch_add(1) + 1);
    e->accept();
}

void cWinTarvoNetSwitchDriver::SetState(uint8_t state)
{
    SetPressed(state != 0);
}

void cWinTarvoNetSwitchDriver::paintEvent(QPaintEvent *e)
{
    cSwitch::paintEvent(e);
    if (mKeyboardFocus && hasFocus()) {
        QPainter p(this);
        focusmark::DrawFrame(p, rect());
    }
}

void cWinTarvoNetSwitchDriver::focusInEvent(QFocusEvent *e)
{
    mKeyboardFocus = focusmark::FromKeyboard(e->reason());
    cSwitch::focusInEvent(e);
    update();
}

void cWinTarvoNetSwitchDriver::focusOutEvent(QFocusEvent *e)
{
    mKeyboardFocus = false;
    cSwitch::focusOutEvent(e);
    update();
}
