#include "widgetaccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "latchingswitch.h"
#include "winrotary.h"
#include "switchwindow.h"

namespace {

class cRotaryAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit cRotaryAccessible(cWinRotary *knob) : QAccessibleWidget(knob, QAccessible::Dial) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: return Knob()->AccessibleName();
        case QAccessible::Value: return Knob()->AccessibleValueText();
        default: return QAccessibleWidget::text(t);
        }
    }

    QVariant currentValue() const override { return Knob()->AccessibleValue(); }
    void setCurrentValue(const QVariant &value) override { Knob()->SetAccessibleValue(value.toDouble()); }
    QVariant maximumValue() const override { return Knob()->AccessibleMaximum(); }
    QVariant minimumValue() const override { return Knob()->AccessibleMinimum(); }
    QVariant minimumStepSize() const override { return Knob()->AccessibleStep(); }

private:
    cWinRotary *Knob() const { return static_cast<cWinRotary *>(widget()); }
};

class cSwitchAccessible : public QAccessibleWidget {
public:
    explicit cSwitchAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            if (auto *s = qobject_cast<cSwitchWindow *>(widget()))
                return s->AccessibleName();
        }
        if (t == QAccessible::Value) {
            if (auto *s = qobject_cast<cLatchingSwitch *>(widget()))
                return s->IsOn() ? QStringLiteral("on") : QStringLiteral("off");
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        if (auto *s = qobject_cast<cSwitchWindow *>(widget()))
            st.pressed = s->IsPressed();
        if (auto *s = qobject_cast<cLatchingSwitch *>(widget())) {
            st.checkable = true;
            st.checked = s->IsOn();
        }
        return st;
    }
};

QAccessibleInterface *WidgetFactory(const QString &, QObject *object)
{
    if (auto *knob = qobject_cast<cWinRotary *>(object))
        return new cRotaryAccessible(knob);
    if (qobject_cast<cSwitchWindow *>(object))
        return new cSwitchAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

void InstallWidgetAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(WidgetFactory);
        return true;
    }();
    (void)installed;
}
