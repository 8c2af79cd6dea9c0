// cBandEditor: what the user sets on a band beyond its two knobs.  A band's
// filter type, bell style and Q are chosen from its menu (opened on either
// knob or on the band's marker in the graph, with the right button, the Menu
// key or Shift+F10) or, for Q, with the wheel over the marker; a marker drag
// moves the band's knobs.  Type, style and Q reach the intermediate as its
// own messages (M_PEQ_TYPE, M_PEQ_STYLE after selecting the band with the
// band form of M_PEQ_Q, and that form for Q), so the ranges, the EQ object and the graph follow
// them as they follow gain and frequency.  A marker drag turns the band's
// knobs as a user step does; their controllers carry the change on the next
// scan, so the value boxes, the intermediate and the graph follow.
//
// Threads: GUI thread only.  Messages are handed to the intermediate on the
// GUI thread while delivery is held off (MessagesPollLock, which serves
// report boxes while it waits), as the Flatten command does.
#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <cstdint>
#include <vector>

#include "framework/netmessg.h"

#include <QMenu>
class QWidget;
class cPEQGraphDisplay;
class cVeskParametricEqIntermediate;
class cWinNetRotaryLabelDrv;

class cBandEditor : public QObject {
    Q_OBJECT
public:
    // Menus and dialogs open over window; the objects must outlive the
    // editor.  Connects the graph's marker signals.  GUI thread.
    cBandEditor(QWidget *window, cVeskParametricEqIntermediate *intermediate, cPEQGraphDisplay *graph,
                const QStringList &bandNames);
    ~cBandEditor() override;

    // The knobs of band: the menu opens on them, a marker drag turns them.
    void AttachBand(int band, cWinNetRotaryLabelDrv *gainKnob, cWinNetRotaryLabelDrv *freqKnob);

    // The band values the intermediate holds now.
    struct sValues {
        uint16_t frequency = 0;
        int16_t gain = 0;
        uint16_t q = 0;
        uint8_t type = 0;
        uint8_t style = 0;
    };
    sValues Values(int band) const;

    // Band's menu: the six types, the two bell styles (bells only) and
    // "Q..." (types that read Q).  ShowMenu pops it up at globalPos without
    // waiting; OpenMenu is the menu shown, if any.
    QMenu *CreateMenu(int band, QWidget *parent);
    // The parent of the band's menu and the Q dialog: the window, or while
    // a zoom shows it through a view, the frame.  GUI thread.
    QWidget *PopupParent() const;
    void ShowMenu(int band, const QPoint &globalPos);
    QMenu *OpenMenu() const { return mOpenMenu; }

    // Band settings through the intermediate's messages.  A band outside
    // the attached ones is ignored.
    void SetType(int band, uint8_t type);
    // The bell style; the band's on/off state stays.
    void SetStyle(int band, uint8_t style);
    void SetQ(int band, uint16_t qCode);
    // Switches the band off (it keeps its type, frequency, gain and Q; the
    // curve and the audio are without it) or on again.  Also Shift+double-
    // click on the band's gain knob, and the band's menu.
    void SetBandOff(int band, bool off);
    bool BandOff(int band) const;
    // Q by wheel notches: the notch's depth by one index per notch, any
    // other type that reads Q by a factor of 2^(1/6) per notch (2^(1/24)
    // fine), at least one code, within the type's Q range.  Types that do
    // not read Q are left alone.
    void StepQ(int band, int notches, bool fine);
    // Asks for Q in a dialog (the keyboard's way to Q).
    void AskQ(int band);
    // Turns band's knobs to the positions nearest freqHz and gainDb, as a
    // user step on each knob would (only a knob whose position changes).
    void MoveBand(int band, double freqHz, double gainDb);
    // Steps band's frequency and gain knobs as their own keys do (an arrow
    // one step, Page Up or Down ten): the graph's keys.
    void StepBand(int band, int freqSteps, int gainSteps);

signals:
    // A setting of band is about to be made by a menu, dialog or key: one
    // step of the edit history, named name ("LF Type").
    void actionStarting(const QString &name);

protected:
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    struct sBand {
        cWinNetRotaryLabelDrv *gain = nullptr;
        cWinNetRotaryLabelDrv *freq = nullptr;
    };
    bool Attached(int band) const;
    // Hands message to the intermediate (GUI thread, delivery held off).
    void Hand(bool selectFirst, int band);
    static void TurnKnob(cWinNetRotaryLabelDrv *knob, long code);

    QWidget *mWindow;
    cVeskParametricEqIntermediate *mIntermediate;
    cPEQGraphDisplay *mGraph;
    QStringList mBandNames;
    std::vector<sBand> mBands;
    QPointer<QMenu> mOpenMenu;
    cTarvoNetMessage mSelect;  // M_PEQ_Q with the band's own Q and number
    cTarvoNetMessage mMessage; // the setting itself
};
