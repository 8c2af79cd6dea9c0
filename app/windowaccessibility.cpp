/*
 * Gives the window's controls names and descriptions for assistive technology and keeps them in
 * step with what is shown. The constructor sets the fixed texts once and connects the knobs' edit
 * boxes, so that a changed value rewrites the graph's description. StateChanged covers the rest,
 * the graph scale and the active example, and has to be called after either changes. Both ways end
 * in UpdateGraphDescription, which reads the current state from the window and stores nothing
 * here.
 */
#include "windowaccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "../eq/gui/peqgraphdisplay.h"
#include "../widgets/controleditbox.h"
#include "../widgets/freqlabeldrv.h"
#include "../widgets/gainlabeldrv.h"
#include "../widgets/valueformats.h"
#include "../widgets/widgetaccessible.h"
#include "../widgets/winnetswitchdrv.h"
#include "fenwavewindow.h"
#include "menutables.h"
#include "ownerdrawbutton.h"
#include "sdidecframe.h"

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

// The graph is a picture of a curve: a chart, not an unnamed filler.
QAccessibleInterface *GraphFactory(const QString &, QObject *object)
{
    if (auto *graph = qobject_cast<cPEQGraphDisplay *>(object))
        return new QAccessibleWidget(graph, QAccessible::Chart);
    return nullptr;
}

} // namespace

// Indexed by the band number that GainRotary and FreqRotary take, so the order must match theirs:
// band 0 is LF, band 3 is HF.
const char *const cWindowAccessibility::kBandNames[4] = {"LF", "LM", "HM", "HF"};

// The window is both the parent, which deletes this object, and the source of every control. Its
// controls must exist by now: one that is missing is skipped and not named later.
cWindowAccessibility::cWindowAccessibility(TFenwaveWindow *window) : QObject(window), mWindow(window)
{
    static const bool installed = [] {
        QAccessible::installFactory(GraphFactory);
        return true;
    }();
    (void)installed;

    for (int band = 0; band < 4; ++band) {
        const QString bandName = QString::fromLatin1(kBandNames[band]);
        cWinRotaryLabel *knobs[2] = {window->GainRotary(band), window->FreqRotary(band)};
        const char *what[2] = {"gain", "frequency"};
        for (int k = 0; k < 2; ++k) {
            if (!knobs[k])
                continue;
            const QString name = bandName + QLatin1Char(' ') + QString::fromLatin1(what[k]);
            knobs[k]->setAccessibleName(name);
            // The box gets the knob's name, so both are read as, say, "LF gain". textChanged also
            // fires when the program sets the text, so values that do not come from typing reach
            // the graph's description too.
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
            // A Qt button ignores setChecked until it is checkable, so this has to come before the
            // StateChanged call below.
            button->setCheckable(true);
        }
    }
    if (cWinTarvoNetSwitchDriver *flatten = window->FlattenSwitch()) {
        flatten->setAccessibleName(QStringLiteral("FLATTEN"));
        flatten->setAccessibleDescription(QStringLiteral("return every band to its starting point"));
        // Lets the switch take the keyboard focus by Tab as well as by a click.
        flatten->setFocusPolicy(Qt::StrongFocus);
    }
    if (cPEQGraphDisplay *graph = window->Graph())
        graph->setAccessibleName(QStringLiteral("Response graph"));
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
    // Without a graph both scale keys are unlit; with one, exactly one of them is lit.
    lamp(CM_HIGH_RESOLUTION, graph && high);
    lamp(CM_LOW_RESOLUTION, graph && !high);
    // Relies on the three example commands having consecutive ids: n = 2 lights CM_EXAMPLE1 + 1.
    // When ActiveExample() is 0 all three go out.
    for (int n = 1; n <= 3; ++n)
        lamp(CM_EXAMPLE1 + n - 1, mWindow->ActiveExample() == n);
    // A window whose parent is not this kind of frame has no check marks to update, and the cast
    // then gives null.
    if (auto *frame = qobject_cast<TSDIDecFrame *>(mWindow->parentWidget()))
        frame->UpdateCheckMarks();
    UpdateGraphDescription();
}

// Joins one phrase per band, then the scale, then the example if one is active. With example 2 on
// the wide scale the text ends in "scale plus or minus 30 dB, example curve 2 shown". A band
// lacking either knob is left out.
QString cWindowAccessibility::GraphDescription() const
{
    QStringList bands;
    for (int band = 0; band < 4; ++band) {
        cWinNetRotaryGainLabelDrv *gain = mWindow->GainRotary(band);
        cWinNetRotaryFreqLabelDrv *freq = mWindow->FreqRotary(band);
        if (!gain || !freq)
            continue;
        // The values are first formatted as text and then turned into their spoken form; the
        // frequency knob's value must pass through FrequencyHz before that.
        const QString gainText = QString::fromStdString(valueformat::GainText(gain->GetValue()));
        const QString freqText =
            QString::fromStdString(valueformat::FrequencyText(valueformat::FrequencyHz(freq->GetValue())));
        bands << QStringLiteral("%1 %2 at %3")
                     .arg(QString::fromLatin1(kBandNames[band]), SpokenValueText(gainText),
                          SpokenValueText(freqText));
    }
    const cPEQGraphDisplay *graph = mWindow->Graph();
    const bool high = graph && graph->getResolution() == kHighResolution;
    bands << QStringLiteral("scale plus or minus %1 dB").arg(high ? 10 : 30);
    if (mWindow->ActiveExample() != 0)
        bands << QStringLiteral("example curve %1 shown").arg(mWindow->ActiveExample());
    return bands.join(QStringLiteral(", "));
}

void cWindowAccessibility::UpdateGraphDescription()
{
    cPEQGraphDisplay *graph = mWindow->Graph();
    if (!graph)
        return;
    const QString description = GraphDescription();
    // Several signals can lead here for one and the same state; the comparison keeps a screen
    // reader from being told the same text again.
    if (graph->accessibleDescription() != description)
        graph->setAccessibleDescription(description); // announces the change
}
