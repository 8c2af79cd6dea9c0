// cWindowAccessibility: what a screen reader finds in the main window.  It
// names the controls as a person calls them ("LF gain", "HM frequency", the
// key labels), keeps the graph's description current (the response of the
// curve at each band's frequency, the scale and the example shown), makes the lamp keys HI RES,
// LO RES and EXAMPLE 1 to 3 checkable buttons whose checked state is their
// lamp, makes FLATTEN focusable, and keeps the View menu's check marks right
// from the start.  The graph is presented as a chart.
//
// Threads: GUI thread only.  Owned by the main window (a child QObject).
#pragma once

#include <QObject>
#include <QString>

class TFenwaveWindow;

// Installs the accessibility factory of the main window's own parts (the
// lamp keys, the graph); later calls do nothing.  Must run before those
// parts exist: an interface made earlier stays.  GUI thread.
void InstallWindowAccessibility();

class cWindowAccessibility : public QObject {
    Q_OBJECT

public:
    // Names the window's controls and follows their values.  Construct once
    // the window's children exist.
    explicit cWindowAccessibility(TFenwaveWindow *window);

    // The window's resolution or example changed: lamps, check marks and
    // the graph's description follow.
    void StateChanged();

    // The graph's description: the exact combined response of the curve the
    // graph shows at each band's frequency, e.g. "LF 0.0 dB at 70.0 Hz, LM
    // ..., scale plus or minus 10 dB".
    QString GraphDescription() const;

protected:
    // Follows the graph's curve updates.
    bool eventFilter(QObject *watched, QEvent *e) override;

    // The band names, in order.
    static const char *const kBandNames[4];

private:
    void UpdateGraphDescription();

    TFenwaveWindow *mWindow;
};
