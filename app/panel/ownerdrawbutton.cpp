/*
 * A click goes to the window as a command, and painting goes to the window too, which is told
 * whether the button is down or disabled. The button adds only the focus frame.
 */
#include "app/panel/ownerdrawbutton.h"

#include <QFocusEvent>
#include <QPainter>

#include "widgets/focusmark.h"

#include "app/panel/fenwavewindow.h"

cOwnerDrawButton::cOwnerDrawButton(TFenwaveWindow *window, int id, const QString &title, int x, int y,
                                   int width, int height)
    : QPushButton(title, window), mWindow(window), mId(id)
{
    setObjectName(title);
    setGeometry(x, y, width, height);
    setAutoDefault(false);
    setDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { mWindow->Command(mId); });
}

void cOwnerDrawButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    mWindow->DrawButton(mId, isDown(), !isEnabled(), painter, rect());
    if (mKeyboardFocus && hasFocus())
        focusmark::DrawFrame(painter, rect());
}

void cOwnerDrawButton::focusInEvent(QFocusEvent *e)
{
    // The reason comes only with this event, so it is kept for later paints.
    mKeyboardFocus = focusmark::FromKeyboard(e->reason());
    QPushButton::focusInEvent(e);
}

void cOwnerDrawButton::focusOutEvent(QFocusEvent *e)
{
    mKeyboardFocus = false;
    QPushButton::focusOutEvent(e);
}
