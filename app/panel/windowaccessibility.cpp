#include "app/panel/windowaccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <algorithm>
#include <cmath>

#include "widgets/graph/peqgraphdisplay.h"
#include "widgets/shownwindow.h"
#include "widgets/controleditbox.h"
#include "widgets/freqlabeldrv.h"
#include "widgets/gainlabeldrv.h"
#include "widgets/valueformats.h"
#include "widgets/widgetaccessible.h"
#include "widgets/winnetswitchdrv.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/menutables.h"
#include "app/panel/ownerdrawbutton.h"
#include "app/shell/sdidecframe.h"

namespace {

constexpr uint8_t kHighResolution = 1; // the graph's code of the +-10 dB scale

struct sLampKey {
    int id;
    const char *name;
    const char *description;
};
const sLampKey kLampKeys[] = {
    {CM_HIGH_RESOLUTION, "HI RES", "graph scale plus or minus 10 dB"},
    {CM_LOW_RESOLUTION, "LO RES", "graph scale plus or minus 30 dB"},
    {CM_EXAMPLE1, "EXAMPLE 1", "show example curve 1"},
    {CM_EXAMPLE2, "EXAMPLE 2", "show example curve 2"},
    {CM_EXAMPLE3, "EXAMPLE 3", "show example curve 3"},
};

// A lamp key: a checkable button whose lamp is its checked state (in the
// role Qt gives a checkable push button).  Pressing it (or toggling it)
// clicks it, so the window's command sets the lamp; a toggle of the checked
// state alone would light a lamp the window never switched.
class cLampKeyAccessible : public QAccessibleWidget {
public:
    explicit cLampKeyAccessible(cOwnerDrawButton *key) : QAccessibleWidget(key, QAccessible::CheckBox) {}
    QRect rect() const override { return ShownRect(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State st = QAccessibleWidget::state();
        st.checkable = true;
        st.checked = Key()->isChecked();
        st.pressed = Key()->isDown();
        return st;
    }
    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (Key()->isEnabled())
            names = QStringList{pressAction(), toggleAction()} + names;
        return names;
    }
    void doAction(const QString &name) override
    {
        if ((name == pressAction() || name == toggleAction()) && Key()->isEnabled())
            Key()->click();
        else
            QAccessibleWidget::doAction(name);
    }

private:
    cOwnerDrawButton *Key() const { return static_cast<cOwnerDrawButton *>(widget()); }
};

// The graph is a picture of a curve: a chart, not an unnamed filler.
class cChartAccessible : public QAccessibleWidget {
public:
    explicit cChartAccessible(QWidget *graph) : QAccessibleWidget(graph, QAccessible::Chart) {}
    QRect rect() const override { return ShownRect(widget()); }
};

QAccessibleInterface *WindowFactory(const QString &, QObject *object)
{
    if (auto *graph = qobject_cast<cPEQGraphDisplay *>(object))
        return new cChartAccessible(graph);
    if (auto *key = qobject_cast<cOwnerDrawButton *>(object))
        return new cLampKeyAccessible(key);
    return nullptr;
}

} // namespace

void InstallWindowAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(WindowFactory);
        return true;
    }();
    (void)installed;
}

const char *const cWindowAccessibility::kBandNames[4] = {"LF", "LM", "HM", "HF"};

cWindowAccessibility::cWindowAccessibility(TFenwaveWindow *window) : QObject(window), mWindow(window)
{
    for (int band = 0; band < 4; ++band) {
        const QString bandName = QString::fromLatin1(kBandNames[band]);
        cWinRotaryLabel *knobs[2] = {window->GainRotary(band), window->FreqRotary(band)};
        const char *what[2] = {"gain", "frequency"};
        for (int k = 0; k < 2; ++k) {
            if (!knobs[k])
                continue;
            const QString name = bandName + QLatin1Char(' ') + QString::fromLatin1(what[k]);
            knobs[k]->setAccessibleName(name);
            if (cControlEditBox *box = knobs[k]->EditBox()) {
                box->setAccessibleName(name);
                connect(box, &QLineEdit::textChanged, this, &cWindowAccessibility::UpdateGraphDescription);
            }
        }
    }
    for (const sLampKey &key : kLampKeys) {
        if (cOwnerDrawButton *button = window->Button(key.id)) {
            button->setAccessibleName(QString::fromLatin1(key.name));
            button->setAccessibleDescription(QString::fromLatin1(key.description));
            button->setCheckable(true);
        }
    }
    if (cWinTarvoNetSwitchDriver *flatten = window->FlattenSwitch()) {
        flatten->setAccessibleName(QStringLiteral("FLATTEN"));
        flatten->setAccessibleDescription(QStringLiteral("return every band to its starting point"));
        flatten->setFocusPolicy(Qt::StrongFocus);
    }
    if (cPEQGraphDisplay *graph = window->Graph()) {
        graph->setAccessibleName(QStringLiteral("Response graph"));
        graph->installEventFilter(this);
        // The band the keys 1 to 4 selected, and each change the keys make
        // to it, is said in the graph's name (a name change of the focused
        // object is read out).
        connect(graph, &cPEQGraphDisplay::keyBandChanged, this, [graph](int, const QString &words) {
            graph->setAccessibleName(words.isEmpty() ? QStringLiteral("Response graph")
                                                     : QStringLiteral("Response graph: ") + words);
        });
    }
    StateChanged();
}

void cWindowAccessibility::StateChanged()
{
    cPEQGraphDisplay *graph = mWindow->Graph();
    const bool high = graph && graph->getResolution() == kHighResolution;
    auto lamp = [this](int id, bool lit) {
        if (cOwnerDrawButton *button = mWindow->Button(id))
            button->setChecked(lit); // announces the checked state when it changes
    };
    lamp(CM_HIGH_RESOLUTION, graph && high);
    lamp(CM_LOW_RESOLUTION, graph && !high);
    for (int n = 1; n <= 3; ++n)
        lamp(CM_EXAMPLE1 + n - 1, mWindow->ActiveExample() == n);
    if (TSDIDecFrame *frame = mWindow->Frame())
        frame->UpdateCheckMarks();
    UpdateGraphDescription();
}

QString cWindowAccessibility::GraphDescription() const
{
    cPEQGraphDisplay *graph = mWindow->Graph();
    if (!graph)
        return QString();
    // What the graph shows now, and there the exact combined response (as
    // its readout gives it), not the rounded rows.
    const sCurveSnapshot &shown = graph->shownSnapshot();
    QStringList parts;
    for (int band = 0; band < 4; ++band) {
        cWinNetRotaryFreqLabelDrv *freq = mWindow->FreqRotary(band);
        if (!freq || shown.coefficients.size() < 5 * static_cast<size_t>(band + 1))
            continue;
        const float hz = valueformat::FrequencyHz(freq->GetValue());
        double db = shown.responseDbAt(hz);
        if (std::abs(db) < 0.05)
            db = 0.0; // no "-0.0 dB"
        const QString freqText = QString::fromStdString(valueformat::FrequencyText(hz));
        parts << QStringLiteral("%1 %2 dB at %3")
                     .arg(QString::fromLatin1(kBandNames[band]), QString::number(db, 'f', 1),
                          SpokenValueText(freqText));
    }
    const bool high = graph->getResolution() == kHighResolution;
    parts << QStringLiteral("scale plus or minus %1 dB").arg(high ? 10 : 30);
    if (mWindow->ActiveExample() != 0)
        parts << QStringLiteral("example curve %1 shown").arg(mWindow->ActiveExample());
    return parts.join(QStringLiteral(", "));
}

bool cWindowAccessibility::eventFilter(QObject *watched, QEvent *e)
{
    // The graph takes its snapshot when it handles its update event, after
    // this filter: the description is read from that snapshot once it is
    // taken.  (Read here, it could miss a band published in between, for
    // which the graph posts no event of its own.)
    if (watched == mWindow->Graph() && e->type() == cPEQGraphDisplay::UpdateEventType())
        QMetaObject::invokeMethod(this, &cWindowAccessibility::UpdateGraphDescription, Qt::QueuedConnection);
    return false;
}

void cWindowAccessibility::UpdateGraphDescription()
{
    cPEQGraphDisplay *graph = mWindow->Graph();
    if (!graph)
        return;
    const QString description = GraphDescription();
    if (graph->accessibleDescription() != description)
        graph->setAccessibleDescription(description); // announces the change
}
