#include "controleditbox.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QValidator>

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

cControlEditBox::cControlEditBox(QWidget *parent, QWidget *owner, int controlId,
                                 const QString &text, int x, int y, int width, int height,
                                 int textLimit, bool multiLine)
    : QLineEdit(text, parent), mOwner(owner), mControlId(controlId)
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
    if (textLimit > 0)
        setMaxLength(textLimit - 1);
    setGeometry(x, y, width, height);
    setTextMargins(0, 0, 0, 0);
}

cControlEditBox::~cControlEditBox() = default;

void cControlEditBox::SetValidator(QValidator *validator)
{
    if (validator)
        validator->setParent(this);
    setValidator(validator);
}

void cControlEditBox::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        if (mOwner)
            QCoreApplication::sendEvent(mOwner, e);
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

void cControlEditBox::focusOutEvent(QFocusEvent *e)
{
    if (mOwner)
        QCoreApplication::sendEvent(mOwner, e);
    QLineEdit::focusOutEvent(e);
}
