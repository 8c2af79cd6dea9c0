// cWinRotaryLabel: a knob with a small edit box that shows its value as text
// and takes a typed value.  This class shows the raw fraction ("%01.5f") and
// accepts "0-9."; the net label drivers (winnetrotarylabeldrv.h) and their
// format classes show and parse controller values.
//
// The text is rewritten at once on every user step (ValueChanged) and, by a
// posted event, after set-up and after every value a net driver stores.  A
// typed value is committed on Enter (in the box or on the knob) and, when the
// user has edited the box's text, as the box or the knob loses the focus or
// a click lands outside the box.  A text the program wrote and nobody edited
// commits nothing on focus loss (its rounding would move the knob).
//
// Threads: GUI thread, except what cWinRotary allows from any thread.
#pragma once

#include <QPointer>
#include <QString>
#include <atomic>

#include "widgets/controleditbox.h"
#include "widgets/winrotary.h"

class QValidator;

class cWinRotaryLabel : public cWinRotary {
    Q_OBJECT

public:
    static constexpr int kEditBoxId = 256;
    static constexpr int kEditBoxHeight = 12;
    static constexpr int kTextLimit = 8; // with the terminating zero: 7 characters
    static constexpr int kFormatBufferSize = 12; // FormatValue writes at most 11 characters

    // The knob as cWinRotary; the box is a sibling of the knob at
    // (x, y + background height + labelOffset), as wide as the background
    // and 12 pixels high, with the text centred.
    cWinRotaryLabel(QWidget *parent, int drawMode, const QImage *background, const QImage *mask,
                    const QImage *const *frames, int frameCount, int x, int y, int stepCount,
                    float initialFraction, bool frameAnd, bool keyboardEnabled, int labelOffset,
                    int pixelsPerStep);
    // Deletes the box if it still exists (the parent may have deleted it).
    ~cWinRotaryLabel() override;

    // The value's text (at most 11 characters).  GUI thread.
    virtual QString FormatValue();
    // A new validator for the box.  GUI thread.
    virtual QValidator *CreateValidator();
    // Reads the box (at most 7 characters) and sets the value.  GUI thread.
    virtual void CommitText();
    // Called when the box or the knob loses the focus: CommitEntry when the
    // box's text was edited since the program last wrote it.
    virtual void CommitOnFocusLoss();
    // CommitText, then the box's text counts as not edited.  A text without a
    // digit or longer than the box takes (7 characters) commits nothing: the
    // box shows the value again.  GUI thread.
    void CommitEntry();
    // Escape: the box shows the value again, counts as not edited, and the
    // knob takes the focus.  GUI thread.
    void CancelEntry();
    // Rewrites the box with FormatValue.  GUI thread.
    void RefreshText();
    // Posts a RefreshText to the GUI thread; at most one waits at a time.
    // Any thread.
    void PostRefreshText();

    void ValueChanged() override;
    void setVisible(bool visible) override;

    cControlEditBox *EditBox() const { return mEditBox.data(); }
    // The value's text as the program last wrote it in the box (not what
    // is being typed there).
    QString AccessibleValueText() const override;

protected:
    void SetupWindow() override;
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void changeEvent(QEvent *e) override;

    // The text to commit: the first 7 characters of the box.
    QString EnteredText() const;

    QPointer<cControlEditBox> mEditBox; // owned while it exists (GUI thread)
    QString mShownText; // what RefreshText last wrote in the box (GUI thread)
    std::atomic<bool> mRefreshPosted{false}; // a RefreshText event waits
};
