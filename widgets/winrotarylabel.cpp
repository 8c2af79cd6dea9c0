/*
 * Couples a knob to a sibling text box and keeps the two in step. Values flow out through
 * RefreshText, which formats the fraction, remembers the text in mShownText and rewrites the box.
 * Typed text flows back through CommitEntry, which filters it and leaves the parsing to
 * CommitText. The box's modified flag decides whether a loss of focus commits, and mRefreshPosted
 * merges refresh requests into one waiting event.
 */
#include "widgets/winrotarylabel.h"
#include "widgets/bitmapresource.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QKeyEvent>

#include <algorithm>

#include "widgets/filtervalidator.h"
#include "widgets/valueformats.h"
#include "widgets/valuetext.h"
#include "widgets/widgetevents.h"

cWinRotaryLabel::cWinRotaryLabel(QWidget *parent, int drawMode, const QImage *background,
                                 const QImage *mask, const QImage *const *frames, int frameCount,
                                 int x, int y, int stepCount, float initialFraction, bool frameAnd,
                                 bool keyboardEnabled, int labelOffset, int pixelsPerStep)
    : cWinRotary(parent, drawMode, background, mask, frames, frameCount, x, y, stepCount,
                 initialFraction, frameAnd, keyboardEnabled, pixelsPerStep)
{
    MoveTo(x, y);
    const int w = background ? PictureSize(*background).width() : 0;
    const int h = background ? PictureSize(*background).height() : 0;
    // With y 10, a picture height of 40 and labelOffset 2, the box's top is at 52. Without a
    // background its width is 0.
    mEditBox = new cControlEditBox(parent, this, kEditBoxId, QString(), x, y + h + labelOffset, w,
                                   kEditBoxHeight, kTextLimit, false);
    mEditBox->setAlignment(Qt::AlignCenter);
}

cWinRotaryLabel::~cWinRotaryLabel()
{
    if (mEditBox) {
        // The owner link is cleared before the delete, so that the box does not go away still
        // pointing at a knob already being destroyed.
        mEditBox->SetOwner(nullptr);
        delete mEditBox.data();
    }
}

QString cWinRotaryLabel::FormatValue()
{
    return QString::fromStdString(valuetext::Fixed(mFraction.load(), 5));
}

QValidator *cWinRotaryLabel::CreateValidator()
{
    return new cFilterValidator(QString::fromLatin1(valueformat::kFractionFilter));
}

QString cWinRotaryLabel::EnteredText() const
{
    return mEditBox ? mEditBox->text().left(kTextLimit - 1) : QString();
}

void cWinRotaryLabel::CommitText()
{
    const QByteArray text = EnteredText().toLatin1();
    const float x = static_cast<float>(valuetext::LeadingNumber(text.toStdString()));
    SetFractionNow(x);
}

void cWinRotaryLabel::CommitEntry()
{
    // Nothing to commit in a box without a digit ("", "k", "-"), nor in a
    // text longer than the box takes (cut, it would be another value): the
    // box shows the value again.
    const QString text = mEditBox ? mEditBox->text() : QString();
    const bool hasDigit = std::any_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    // "0.12345" has 7 characters and is committed; "0.123456" has 8 and is refused.
    if (hasDigit && text.size() <= kTextLimit - 1)
        CommitText();
    else
        RefreshText();
    if (mEditBox)
        mEditBox->setModified(false);
}

void cWinRotaryLabel::CancelEntry()
{
    RefreshText();
    if (!mEditBox)
        return;
    // Must precede setFocus: the focus change can lead to CommitOnFocusLoss, which would commit a
    // box still marked as modified.
    mEditBox->setModified(false);
    if (mEditBox->hasFocus())
        setFocus(Qt::OtherFocusReason); // the edit is left for the knob
}

void cWinRotaryLabel::CommitOnFocusLoss()
{
    if (mEditBox && mEditBox->isModified())
        CommitEntry();
}

void cWinRotaryLabel::RefreshText()
{
    if (!mEditBox)
        return;
    const QString text = FormatValue().left(kFormatBufferSize - 1);
    // Only the accessibility event depends on this; the box is rewritten even for an equal text,
    // so that refused typing is replaced.
    const bool changed = text != mShownText;
    mShownText = text;
    mEditBox->SetShownText(text);
    // The knob's description is its value in words: tell assistive
    // technology when it changes.
    if (changed && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void cWinRotaryLabel::ValueChanged()
{
    RefreshText();
}

QString cWinRotaryLabel::AccessibleValueText() const
{
    // The knob's value, not what is being typed in its box.
    return mShownText;
}

void cWinRotaryLabel::setVisible(bool visible)
{
    // The box is the knob's sibling, not its child, so Qt does not show or hide it along with the
    // knob.
    if (mEditBox)
        mEditBox->setVisible(visible);
    cWinRotary::setVisible(visible);
}

void cWinRotaryLabel::SetupWindow()
{
    cWinRotary::SetupWindow();
    // CreateValidator is virtual: called from the constructor, it would not reach a derived
    // class's override.
    if (mEditBox)
        mEditBox->SetValidator(CreateValidator());
    PostRefreshText();
}

void cWinRotaryLabel::PostRefreshText()
{
    // exchange returns the previous flag, so of several callers only the one that finds it false
    // posts an event.
    if (!mRefreshPosted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(RefreshTextEventType()));
}

bool cWinRotaryLabel::event(QEvent *e)
{
    if (e->type() == RefreshTextEventType()) {
        // Cleared before RefreshText reads the value; in the reverse order, a store between the
        // two would post nothing and leave the old text showing.
        mRefreshPosted.store(false); // a value stored after this posts again
        RefreshText();
        return true;
    }
    return cWinRotary::event(e);
}

void cWinRotaryLabel::keyPressEvent(QKeyEvent *e)
{
    // With the box neither focused nor edited there is nothing to cancel, and Escape goes on to
    // the base class.
    if (e->key() == Qt::Key_Escape && mEditBox && (mEditBox->hasFocus() || mEditBox->isModified())) {
        CancelEntry();
        e->accept();
        return;
    }
    cWinRotary::keyPressEvent(e);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        CommitEntry();
}

void cWinRotaryLabel::focusOutEvent(QFocusEvent *e)
{
    cWinRotary::focusOutEvent(e);
    CommitOnFocusLoss();
}

void cWinRotaryLabel::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange && mEditBox)
        mEditBox->setEnabled(isEnabled());
    cWinRotary::changeEvent(e);
}
