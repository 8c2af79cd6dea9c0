// cControlEditBox: the small text box of a labelled rotary.  It shows the
// value as text and takes a typed value, but does not interpret it: Enter,
// Escape and the loss of focus are handed, as the very key or focus event,
// to the owner (the labelled rotary), which reads the text and commits it
// (Escape: restores the text it showed).
//
// While the box has the focus, a press of any mouse button anywhere outside
// it (the panel background, the graph, another window) ends the entry too: it is handed to the owner as a loss of focus with the
// mouse as its reason, and the box keeps the focus.
//
// The box is a sibling of the knob (a child of the same parent); its font is
// "Small Fonts", 8 pixels high (the face falls back to the nearest installed
// sans serif).  GUI thread only.
#pragma once

#include <QFont>
#include <QLineEdit>

class QValidator;

class cControlEditBox : public QLineEdit {
    Q_OBJECT

public:
    // textLimit counts the terminating zero of the original text buffers, so
    // at most textLimit - 1 characters can be entered (0: no limit).  The
    // limit holds for what the user enters; a text set by the program (the
    // owner's value text) is shown whole.
    cControlEditBox(QWidget *parent, QWidget *owner, int controlId, const QString &text, int x,
                    int y, int width, int height, int textLimit, bool multiLine);
    ~cControlEditBox() override;

    // Shows a text of the program (the owner's value text) whole, however
    // long; the user may then shorten it but not lengthen it past the limit.
    void SetShownText(const QString &text);
    // Installs the validator (the character filter) behind the text limit;
    // the box owns it.
    void SetValidator(QValidator *validator);
    QValidator *Filter() const { return mFilter; }
    // Characters the user may enter (textLimit - 1), 0 for no limit.
    int EntryLimit() const { return mEntryLimit; }
    // The owner receives Enter and kill-focus; null stops the forwarding (the
    // owner does this before it deletes the box).
    void SetOwner(QWidget *owner) { mOwner = owner; }
    QWidget *Owner() const { return mOwner; }
    int ControlId() const { return mControlId; }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    // The wheel over the box turns the owner (its knob) as over the knob.
    void wheelEvent(QWheelEvent *e) override;
    // Watches the application's mouse presses while the box has the focus.
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    QWidget *mOwner;
    const int mControlId;
    const int mEntryLimit;
    QFont mFont;
    QValidator *mFilter = nullptr; // owned (child of the box)
    int mShownLength = 0;          // length of the text before the edit in progress
    bool mSettingShownText = false;
    bool mWatchingClicks = false; // the application filter is installed

    friend class cEntryLimitValidator;
};
