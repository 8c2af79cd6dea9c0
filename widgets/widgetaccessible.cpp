/*
 * Presents knobs, value boxes and switches to assistive technology. Qt asks the installed factory
 * for an interface to an object, and the factory picks an adapter by the object's class. The
 * adapters keep no copy of the widget's state: they ask the widget on each call and pass changes
 * on to it. A switch press is played as real mouse events, so it takes the same path as a click,
 * and its release may follow later from a timer.
 */
#include "widgets/widgetaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <memory>

#include "widgets/controleditbox.h"
#include "widgets/latchingswitch.h"
#include "widgets/shownwindow.h"
#include "widgets/switchwindow.h"
#include "widgets/winrotary.h"

namespace {

constexpr int kPressPollMs = 10;       // how often a held press checks its poll
constexpr int kLongestHoldMs = 2000;   // a press is released by then at the latest

// Shows a knob as a dial whose value can be read and set. Range, step and value are forwarded to
// the knob, which alone knows its scale.
class cRotaryAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    // Through the zoomed panel's view too, where it is seen.
    QRect rect() const override { return ShownRect(widget()); }
    explicit cRotaryAccessible(cWinRotary *knob) : QAccessibleWidget(knob, QAccessible::Dial) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The result travels as a void pointer, so the conversion to the right base class must
        // happen here; with several bases their addresses can differ.
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return Knob()->AccessibleName();
        case QAccessible::Value: return Knob()->AccessibleValueText();
        case QAccessible::Description:
            // A description set on the widget takes precedence over the spoken value.
            if (!Knob()->accessibleDescription().isEmpty())
                return Knob()->accessibleDescription();
            return SpokenValueText(Knob()->AccessibleValueText());
        default: return QAccessibleWidget::text(t);
        }
    }

    QVariant currentValue() const override { return Knob()->AccessibleValue(); }
    // A variant that does not convert to a number arrives at the knob as 0.
    void setCurrentValue(const QVariant &value) override { Knob()->SetAccessibleValue(value.toDouble()); }
    QVariant maximumValue() const override { return Knob()->AccessibleMaximum(); }
    QVariant minimumValue() const override { return Knob()->AccessibleMinimum(); }
    QVariant minimumStepSize() const override { return Knob()->AccessibleStep(); }

private:
    cWinRotary *Knob() const { return static_cast<cWinRotary *>(widget()); }
};

// A value box: editable text, named after its knob and labelled by it.
class cEditBoxAccessible : public QAccessibleWidget,
                           public QAccessibleTextInterface,
                           public QAccessibleEditableTextInterface {
public:
    // Through the zoomed panel's view too, where it is seen.
    QRect rect() const override { return ShownRect(widget()); }
    explicit cEditBoxAccessible(cControlEditBox *box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // Both text interfaces must be named here, or Qt would treat the box as a plain widget
        // without readable or editable text.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            // The box's own name comes first, then its knob's; a box with neither has an empty
            // name.
            if (!Box()->accessibleName().isEmpty())
                return Box()->accessibleName();
            if (QAccessibleInterface *knob = Knob())
                return knob->text(QAccessible::Name);
            return QString();
        case QAccessible::Value: return Box()->text();
        default: return QAccessibleWidget::text(t);
        }
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        // Follows the read-only flag at the time of the call, so a box that is locked later is
        // reported correctly.
        st.editable = !Box()->isReadOnly();
        st.selectableText = true;
        return st;
    }

    QList<QPair<QAccessibleInterface *, QAccessible::Relation>>
    relations(QAccessible::Relation match) const override
    {
        auto rels = QAccessibleWidget::relations(match);
        // match is a set of flags, so the knob is added only when label relations are asked for,
        // after those Qt finds itself.
        if (match & QAccessible::Label) {
            if (QAccessibleInterface *knob = Knob())
                rels.append({knob, QAccessible::Label});
        }
        return rels;
    }

    // Text.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        // There is at most one selection, index 0; for another index, or with nothing selected,
        // the range stays 0, 0.
        if (index == 0 && Box()->hasSelectedText()) {
            *start = Box()->selectionStart();
            *end = *start + static_cast<int>(Box()->selectedText().size());
        }
    }
    int selectionCount() const override { return Box()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override { Box()->deselect(); }
    // The interface speaks of an end, the box of a length: 2 to 5 becomes start 2, length 3.
    void setSelection(int, int start, int end) override { Box()->setSelection(start, end - start); }
    int cursorPosition() const override { return Box()->cursorPosition(); }
    void setCursorPosition(int position) override { Box()->setCursorPosition(position); }
    QString text(int start, int end) const override { return Box()->text().mid(start, end - start); }
    int characterCount() const override { return static_cast<int>(Box()->text().size()); }
    QRect characterRect(int offset) const override
    {
        // The text is centred in the box, on one line.
        const QString shown = Box()->text();
        const QFontMetrics metrics = Box()->fontMetrics();
        const QRect area = Box()->contentsRect();
        // Half of the space left over goes before the text: 60 pixels of area and 40 of text start
        // it 10 pixels in. The width of the characters before offset is then added. At the end of
        // the text the rectangle has no width.
        const int left = area.x() + (area.width() - metrics.horizontalAdvance(shown)) / 2;
        const int x = left + metrics.horizontalAdvance(shown.left(offset));
        const int width = metrics.horizontalAdvance(shown.mid(offset, 1));
        return QRect(Box()->mapToGlobal(QPoint(x, area.y())), QSize(width, area.height()));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return Box()->cursorPositionAt(Box()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {} // seven characters always fit
    // A value is one word on one line: a character is a character, every
    // larger unit is the whole text.  (Qt's own versions of these never
    // return for a word or a sentence at the end of the text, where the
    // caret stands after typing.)  Offset -1 is the end, -2 the cursor.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const int at = Offset(offset);
        // Needs a character in front: offset 0, an offset outside the text (-1 here) and the
        // larger units all give no text.
        if (type == QAccessible::CharBoundary && at > 0)
            return Unit(at - 1, at, start, end);
        return Unit(-1, -1, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const int at = Offset(offset);
        if (at < 0)
            return Unit(-1, -1, start, end);
        // Behind the last character there is nothing to return, but the position is still valid,
        // so the range is empty rather than -1, -1: for 2.5dB, offset 5 gives 5, 5.
        if (type == QAccessible::CharBoundary)
            return at < characterCount() ? Unit(at, at + 1, start, end) : Unit(at, at, start, end);
        return Unit(0, characterCount(), start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const int at = Offset(offset);
        // A further character must exist: in 2.5dB, offset 3 gives B, and offset 4 gives none.
        if (type == QAccessible::CharBoundary && at >= 0 && at + 1 < characterCount())
            return Unit(at + 1, at + 2, start, end);
        return Unit(-1, -1, start, end);
    }
    // The whole text is reported as one run without attributes.
    QString attributes(int, int *start, int *end) const override
    {
        *start = 0;
        *end = characterCount();
        return QString();
    }

    // Editable text: through the box, so its filter and limit apply.  A
    // range or offset outside the text changes nothing.
    void deleteText(int start, int end) override
    {
        if (!InText(start, end))
            return;
        // An empty range must stop here: without a selection, del() would remove the character
        // after the cursor.
        if (start < end) {
            Box()->setSelection(start, end - start);
            Box()->del();
        }
    }
    void insertText(int offset, const QString &text) override
    {
        if (!InText(offset, offset))
            return;
        // Moving the cursor also drops a selection, which insert() would otherwise replace.
        Box()->setCursorPosition(offset);
        Box()->insert(text);
    }
    void replaceText(int start, int end, const QString &text) override
    {
        if (!InText(start, end))
            return;
        // insert() replaces what is selected, so a selection makes this a replacement; an empty
        // range only places the cursor and becomes an insertion.
        if (start < end)
            Box()->setSelection(start, end - start);
        else
            Box()->setCursorPosition(start);
        Box()->insert(text);
    }

private:
    cControlEditBox *Box() const { return static_cast<cControlEditBox *>(widget()); }
    // end may equal the character count, since the place behind the last character is a valid
    // cursor position.
    bool InText(int start, int end) const { return 0 <= start && start <= end && end <= characterCount(); }
    // An offset of the text (-1 the end, -2 the cursor), -1 when outside it.
    int Offset(int offset) const
    {
        if (offset == -1)
            return characterCount();
        if (offset == -2)
            return cursorPosition();
        // Callers rely on -1 as the one mark for an offset outside the text.
        return InText(offset, offset) ? offset : -1;
    }
    // The text from start to end, also given back through the pointers;
    // -1, -1 for none.
    QString Unit(int from, int to, int *start, int *end) const
    {
        *start = from;
        *end = to;
        return from < 0 ? QString() : text(from, to);
    }
    QAccessibleInterface *Knob() const
    {
        // A box without an owner has no knob, so it gets neither the borrowed name nor the label
        // relation.
        QWidget *owner = Box()->Owner();
        return owner ? QAccessible::queryAccessibleInterface(owner) : nullptr;
    }
};

// Shows a switch as a button. The on/off value and the checked state exist only for a
// cLatchingSwitch; other switches report just whether they are pressed.
class cSwitchAccessible : public QAccessibleWidget {
public:
    // Through the zoomed panel's view too, where it is seen.
    QRect rect() const override { return ShownRect(widget()); }
    explicit cSwitchAccessible(cSwitchWindow *w) : QAccessibleWidget(w, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return Switch()->AccessibleName();
        if (t == QAccessible::Value) {
            if (auto *s = qobject_cast<cLatchingSwitch *>(widget()))
                return s->IsOn() ? QStringLiteral("on") : QStringLiteral("off");
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.pressed = Switch()->IsPressed();
        if (auto *s = qobject_cast<cLatchingSwitch *>(widget())) {
            st.checkable = true;
            st.checked = s->IsOn();
        }
        return st;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Put first, ahead of the actions Qt lists for the widget; doAction catches the same name
        // before Qt sees it.
        names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        if (name == pressAction())
            PressSwitchForUser(Switch());
        else
            QAccessibleWidget::doAction(name);
    }

private:
    cSwitchWindow *Switch() const { return static_cast<cSwitchWindow *>(widget()); }
};

QAccessibleInterface *WidgetFactory(const QString &, QObject *object)
{
    // qobject_cast also matches derived classes, so a specialised knob or switch needs no entry of
    // its own. For other objects the null result lets Qt try its remaining factories.
    if (auto *knob = qobject_cast<cWinRotary *>(object))
        return new cRotaryAccessible(knob);
    if (auto *box = qobject_cast<cControlEditBox *>(object))
        return new cEditBoxAccessible(box);
    if (auto *s = qobject_cast<cSwitchWindow *>(object))
        return new cSwitchAccessible(s);
    return nullptr;
}

// Delivers one left-button event at the centre of the switch, synchronously, so its handlers have
// run on return. The buttons argument is the state after the event: left held for a press, none
// for a release.
void SendButton(cSwitchWindow *button, QEvent::Type type)
{
    const QPointF centre = QRectF(button->rect()).center();
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, centre, button->mapToGlobal(centre), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &e);
}

} // namespace

void InstallWidgetAccessibility()
{
    // The static's initialiser runs once, however many widgets call this.
    static const bool installed = [] {
        QAccessible::installFactory(WidgetFactory);
        return true;
    }();
    (void)installed;
}

QString SpokenValueText(const QString &shown)
{
    // Walks back over the trailing letters: for 2.5dB it stops at 3, giving 2.5 dB. Text that is
    // all letters, ends in no letter, or has something other than a digit before the letters is
    // unchanged, so 1000 Hz gets no second blank.
    qsizetype unit = shown.size();
    while (unit > 0 && shown[unit - 1].isLetter())
        --unit;
    if (unit == 0 || unit == shown.size() || !shown[unit - 1].isDigit())
        return shown;
    return shown.left(unit) + QLatin1Char(' ') + shown.mid(unit);
}

void PressSwitchForUser(cSwitchWindow *button)
{
    if (!button || button->IsTracking())
        return; // the user's own press is in progress
    // Taken before the press is sent, so that a read coming straight after it already counts as a
    // change.
    const unsigned readsBefore = button->PressedReads();
    SendButton(button, QEvent::MouseButtonPress);
    // With no poll to wait for, press and release are delivered before this returns.
    if (!button->IsPolled()) {
        SendButton(button, QEvent::MouseButtonRelease);
        return;
    }
    // Held until the poll has read the press: a momentary switch that is
    // released between two scans would go unnoticed.
    QPointer<cSwitchWindow> guarded(button);
    // A child of the button, which is also the context of the connection, so destroying the button
    // ends the wait too.
    auto *timer = new QTimer(button);
    // Shared because the handler outlives this function and needs the clock on every tick.
    auto held = std::make_shared<QElapsedTimer>();
    held->start();
    QObject::connect(timer, &QTimer::timeout, button, [guarded, timer, held, readsBefore] {
        if (!guarded)
            return;
        // Keeps holding only while no new read has been counted and the time limit is not reached;
        // either one leads to the release.
        if (guarded->PressedReads() == readsBefore && held->elapsed() < kLongestHoldMs)
            return;
        // The timer is stopped before the release is sent, so that handlers running an event loop
        // cannot cause a second release. It is deleted later because its own signal is still being
        // delivered.
        timer->stop();
        timer->deleteLater();
        SendButton(guarded, QEvent::MouseButtonRelease);
    });
    timer->start(kPressPollMs);
}
