// cWindowAccessibility: what a screen reader finds in the main window.  It
// names the controls as a person calls them ("LF gain", "HM frequency", the
// key labels), keeps the graph's description current (the gain and
// frequency of each band and the scale in use), makes the lamp keys HI RES,
// LO RES and EXAMPLE 1 to 3 checkable buttons whose checked state is their
// lamp, makes FLATTEN focusable, and keeps the View menu's check marks right
// from the start.  The graph is presented as a chart.
//
// Threads: GUI thread only.  Owned by the main window (a child QObject).
#pragma once

#include <QObject>
#include <QString>

class TFenwaveWindow;

class cWindowAccessibility : public QObject {
    Q_OBJECT

public:
    // Names the window's controls and follows their values.  Construct once
    // the window's children exist.
    explicit cWindowAccessibility(TFenwaveWindow *window);

    // The window's resolution or example changed: lamps, check marks and
    // the graph's description follow.
    void StateChanged();

    // The graph's description for the current settings, e.g. "LF 0.0 dB at
    // 70.0 Hz, LM ..., scale plus or minus 10 dB".
    QString GraphDescription() const;

    // The band names, in order.
    static const char *const kBandNames[4];

private:
    void UpdateGraphDescription();

    TFenwaveWindow *mWindow;
};
