// The main window: the one client of the frame, where the object system is
// put together (the system builder, the EQ driver and its EQ object, the
// intermediate, the graph, the Flatten switch, five owner-drawn buttons and
// eight labelled rotaries), linked, painted and commanded.
#pragma once

#include <QImage>
#include <QVector>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/netmessg.h"
#include "eq/eqwiring.h"
#include "resources/pictures.h"

class QPainter;
class cBandEditor;
class cOwnerDrawButton;
class cParametricEQDriver;
class cPEQGraphDisplay;
class cSystemBuilder;
class cTickTaskThread;
class cVeskParametricEqIntermediate;
class cWinNetRotaryFreqLabelDrv;
class cWinNetRotaryGainLabelDrv;
class cWinTarvoNetSwitchDriver;
class cWindowAccessibility;
class TSDIDecFrame;

class TFenwaveWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBackgroundId = kPicPanel;
    static constexpr int kScaleX = 410, kScaleY = 30, kScaleWidth = 20, kScaleHeight = 134;

    // Builds the object system while the router holds back delivery; the
    // pictures come from bitmapFolder (the program's resources unless a test
    // gives another folder).  GUI thread; the poll thread may already run.
    TFenwaveWindow(QWidget *parent, const QString &title, int bandCount,
                   const QString &bitmapFolder = QStringLiteral(":/bitmaps"));
    // Stops the tick task, deletes the system builder, the EQ driver and the
    // intermediate, then the child windows.  GUI thread.
    ~TFenwaveWindow() override;

    // Help contexts, tick task, the 21 links, the background and the frame
    // fitted around the window.  GUI thread, once the windows exist.
    void SetupWindow();
    // Removes this window's help contexts.  GUI thread, before destruction.
    void CleanupWindow();

    // The window's commands (2011 to 2016, 11847).  True when handled.
    // GUI thread.
    bool Command(int id);
    // Check-mark queries for 2011 and 2012.  True when id is one of them.
    bool QueryCheck(int id, bool &checked) const;

    // Painting and the commands' parts.  GUI thread.
    void LoadBackground();
    bool RealizeWindowPalette(bool forceRepaint);
    void DrawResolutionScale(bool high);
    void SetActiveExample(int n);
    // Draws button id in its pressed or disabled look into painter.
    void DrawButton(int id, bool pressed, bool disabled, QPainter &painter, const QRect &rect);

    // Reads every picture again (PictureRatio() changed: the zoom) into the
    // objects the controls already show, and redraws.  GUI thread.
    void ReloadPictures();
    // The frame this window is seen in (its parent, or at a zoom the
    // window of the view showing it), or null.  GUI thread.
    TSDIDecFrame *Frame() const;

    // A bitmap resource in the display format; null (and the first failing
    // id remembered) when it cannot be read.  GUI thread.
    std::unique_ptr<QImage> LoadResourceBitmap(int id);
    // The first resource that could not be read, or 0.
    int ResourceError() const { return mResourceError; }

    // The parts, for the frame, the application and tests.  GUI thread.
    int ActiveExample() const { return mActiveExample; }
    const QImage &Background() const { return mBackground; }
    bool HasCurrentPalette() const { return !mCurrentPalette.isEmpty(); }
    bool HasHalftonePalette() const { return mHalftonePalette; }
    cPEQGraphDisplay *Graph() const { return mGraph; }
    cVeskParametricEqIntermediate *Intermediate() const { return mIntermediate.get(); }
    cParametricEQDriver *EqDriver() const { return mEqDriver.get(); }
    cWinTarvoNetSwitchDriver *FlattenSwitch() const { return mFlattenSwitch; }
    cOwnerDrawButton *Button(int id) const;
    cWinNetRotaryGainLabelDrv *GainRotary(int band) const { return mGainRotaries[band]; }
    cWinNetRotaryFreqLabelDrv *FreqRotary(int band) const { return mFreqRotaries[band]; }
    cTickTaskThread *TickTask() const { return mTickTask.get(); }
    cSystemBuilder *SystemBuilder() const { return mSystemBuilder.get(); }
    // The EQ object's registry name, or its path on the unit with --unit.
    const std::string &EqPath() const { return mEqPath; }
    int ParameterLinkCount() const { return mLinkCount; }
    // Type, style and Q of the bands and the graph's marker drags.
    cBandEditor *BandEditor() const { return mBandEditor; }
    // The registry name of a link end's object, or null when it was not
    // created.  GUI thread.
    const char *LinkObjectName(const sLinkEnd &end) const;

signals:
    // The resolution or the example curve shown changed.
    void DisplayChanged();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void StartTickTask();
    void StopTickTask();
    void BuildParameterLinks();
    // The Tab order of the panel's controls (panelfocus.h).
    void SetupTabOrder();
    // Commands 2011 (code 1) and 2012 (code 3).
    void SetResolution(uint8_t code);
    void Flatten();
    void Example(int n);
    bool FrameMinimised() const;

    int mActiveExample = 0;
    cTarvoNetMessage mFlattenMessage;
    QImage mBackground;               // bitmap 26 in the display format; null before set-up
    bool mHalftonePalette = false;    // displays here are true colour: never made
    QVector<QRgb> mCurrentPalette;    // bitmap 26's colour table; empty until set-up
    char mIntermediateName[17];
    std::unique_ptr<cParametricEQDriver> mEqDriver;
    std::string mEqPath; // the EQ object's name, or its path on the unit with --unit
    cWinTarvoNetSwitchDriver *mFlattenSwitch = nullptr;
    std::unique_ptr<cVeskParametricEqIntermediate> mIntermediate;
    int mBandCount;
    std::array<std::unique_ptr<QImage>, 15> mControlBitmaps; // resources 1 to 15
    std::array<std::unique_ptr<QImage>, 2> mScaleStrips;     // 16 low, 17 high resolution
    std::array<std::unique_ptr<QImage>, 6> mExampleBitmaps;  // 18 to 21 in slots 1 to 4
    cOwnerDrawButton *mHiResButton = nullptr;
    cOwnerDrawButton *mLoResButton = nullptr;
    cOwnerDrawButton *mExampleButtons[3] = {};
    cWinNetRotaryGainLabelDrv *mGainRotaries[4] = {};
    cWinNetRotaryFreqLabelDrv *mFreqRotaries[4] = {};
    cPEQGraphDisplay *mGraph = nullptr;
    cBandEditor *mBandEditor = nullptr; // a child QObject of this window
    std::unique_ptr<cTickTaskThread> mTickTask;
    std::unique_ptr<cSystemBuilder> mSystemBuilder;
    QString mBitmapFolder;
    int mResourceError = 0;
    int mLinkCount = 0;
    bool mPainted = false;
    cWindowAccessibility *mAccessibility = nullptr; // child object: names, lamps, graph description
};
