#include "widgets/controleditbox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QValidator>
#include <QWheelEvent>

namespace {

// "Small Fonts" does not exist here: let Qt pick a small sans serif for it.
void SubstituteSmallFonts()
{
    static const bool done = [] {
        QFont::insertSubstitution(QStringLiteral("Small Fonts"), QStringLiteral("DejaVu Sans"));
        return true;
    }();
    (void)done;
}

} // namespace

// The text limit of the box, in front of its character filter.  A QLineEdit's
// own maxLength would also cut the texts the program sets.
class cEntryLimitValidator : public QValidator {
public:
    cEntryLimitValidator(const cControlEditBox *box, QObject *parent)
        : QValidator(parent), mBox(box)
    {
    }
    State validate(QString &input, int &pos) const override
    {
        if (mBox->mSettingShownText)
            return Acceptable;
        // Nothing the user does may grow the text
        // past the limit, but a longer text may always be shortened.
        const int limit = mBox->EntryLimit();
        if (limit > 0 && input.size() > limit && input.size() >= mBox->mShownLength)
            return Invalid;
        if (QValidator *filter = mBox->Filter())
            return filter->validate(input, pos);
        return Acceptable;
    }

private:
    const cControlEditBox *mBox;
};

cControlEditBox::cControlEditBox(QWidget *parent, QWidget *owner, int controlId,
                                 const QString &text, int x, int y, int width, int height,
                                 int textLimit, bool multiLine)
    : QLineEdit(text, parent),
      mOwner(owner),
      mControlId(controlId),
      mEntryLimit(textLimit > 0 ? textLimit - 1 : 0)
{
    (void)multiLine; // a line edit shows one line; the labels centre it instead
    SubstituteSmallFonts();
    mFont = QFont(QStringLiteral("Small Fonts"));
    mFont.setPixelSize(8);
    mFont.setWeight(QFont::Normal);
    mFont.setItalic(false);
    mFont.setUnderline(false);
    mFont.setStrikeOut(false);
    setFont(mFont);
    mShownLength = static_cast<int>(text.size());
    connect(this, &QLineEdit::textChanged, this,
            [this](const QString &now) { mShownLength = static_cast<int>(now.size()); });
    setValidator(new cEntryLimitValidator(this, this));
    setGeometry(x, y, width, height);
    setTextMargins(0, 0, 0, 0);
}

cControlEditBox::~cControlEditBox()
{
    if (mWatchingClicks)
        qApp->removeEventFilter(this);
}

void cControlEditBox::SetShownText(const QString &text)
{
    mSettingShownText = true;
    setText(text);
    mSettingShownText = false;
    mShownLength = static_cast<int>(text.size());
}

void cControlEditBox::SetValidator(QValidator *validator)
{
    if (validator == mFilter)
        return;
    if (validator)
        validator->setParent(this);
    delete mFilter;
    mFilter = validator;
}

void cControlEditBox::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Escape) {
        if (mOwner)
            QCoreApplication::sendEvent(mOwner, e);
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void cControlEditBox::focusInEvent(QFocusEvent *e)
{
    if (!mWatchingClicks) {
        qApp->installEventFilter(this);
        mWatchingClicks = true;
    }
    QLineEdit::focusInEvent(e);
}

bool cControlEditBox::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() != QEvent::MouseButtonPress || !mOwner || !hasFocus())
        return false;
    auto *target = qobject_cast<QWidget *>(watched);
    if (!target || target == this || isAncestorOf(target))
        return false;
    // A press in a pop-up (the box's own context menu among them) ends no
    // entry; a press that moves the focus ends it through focusOutEvent.
    if (target->window()->windowType() == Qt::Popup)
        return false;
    QFocusEvent ended(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(mOwner, &ended);
    return false;
}

void cControlEditBox::focusOutEvent(QFocusEvent *e)
{
    if (mWatchingClicks) {
        qApp->removeEventFilter(this);
        mWatchingClicks = false;
    }
    if (mOwner)
        QCoreApplication::sendEvent(mOwner, e);
    QLineEdit::focusOutEvent(e);
}

void cControlEditBox::wheelEvent(QWheelEvent *e)
{
    if (!mOwner) {
        QLineEdit::wheelEvent(e);
        return;
    }
    QWheelEvent turned(mOwner->mapFromGlobal(e->globalPosition()), e->globalPosition(), e->pixelDelta(),
                       e->angleDelta(), e->buttons(), e->modifiers(), e->phase(), e->inverted(), e->source());
    QCoreApplication::sendEvent(mOwner, &turned);
    e->setAccepted(turned.isAccepted());
}
