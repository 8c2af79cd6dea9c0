// A push button the main window draws: it sends its control id as a command
// to the window when clicked, and asks the window to paint it.
#pragma once

#include <QPushButton>

class TFenwaveWindow;

class cOwnerDrawButton : public QPushButton {
    Q_OBJECT // its own class name lets its accessible interface be its own

public:
    // title is the button's text (kept, never drawn).  GUI thread.
    cOwnerDrawButton(TFenwaveWindow *window, int id, const QString &title, int x, int y, int width,
                     int height);
    int Id() const { return mId; }

protected:
    // The window's picture; over it, while the focus came from the keyboard,
    // the focus frame (focusmark.h).
    void paintEvent(QPaintEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    // A lamp key's checked state is its lamp, set by the window after the
    // command; a click itself does not toggle it.
    void nextCheckState() override {}

private:
    TFenwaveWindow *mWindow;
    int mId;
    bool mKeyboardFocus = false;
};
