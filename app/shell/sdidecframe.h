// The program's frame window: a fixed-size main window with the menu bar,
// whose client is the main window TFenwaveWindow.
#pragma once

#include <QMainWindow>
#include <QSize>
#include <QString>

class QAction;
class QGraphicsView;
class TFenwaveWindow;

class TSDIDecFrame : public QMainWindow {
    Q_OBJECT
public:
    // Without a client the frame creates TFenwaveWindow (no parent, empty
    // title, 4 bands) and uses it.  trackMenuSelection is accepted and
    // unused (the frame has no status bar).  GUI thread.
    TSDIDecFrame(QWidget *parent, const QString &title, TFenwaveWindow *client, bool trackMenuSelection);
    ~TSDIDecFrame() override;

    // Builds menu 100 and takes accelerator table 100 (the keys are taken
    // before the menu bar's mnemonics and before any child of the frame).
    void AssignMenu();
    // Runs the client's set-up (once the windows exist).  GUI thread.
    void SetupWindow();
    // Fixes the client's size to the rectangle's and fits the frame around
    // it at the screen's top-left corner.  GUI thread.
    void FitFrameToClient(int left, int top, int right, int bottom);

    // Sends a command as a menu item or accelerator would: the main window
    // first, then the application, then the frame's own Exit.  Returns false
    // when nobody handled it.  GUI thread.
    bool DispatchCommand(int id);

    TFenwaveWindow *Client() const { return mClient; }
    // The menu item of a command, or null.
    QAction *MenuAction(int id) const;
    // Refreshes the check marks as the menu does when it opens.
    void UpdateCheckMarks();
    // Opens the first menu of the menu bar, as F10 does; from there the
    // arrow keys walk the menus.  GUI thread.
    void OpenMenuBar();
    static constexpr Qt::Key kMenuBarKey = Qt::Key_F10;

    // The zoom the panel is shown at, in percent: one of kZoomLevels.
    static constexpr int kZoomLevels[3] = {100, 150, 200};
    int Zoom() const { return mZoom; }
    // Shows the panel at percent (one of kZoomLevels; false for another):
    // the pictures are read again for the new ratio (the @2x set above
    // 100 %) and the frame takes the panel's new size.  At 100 % the panel
    // is the frame's central widget, as without zoom; above, a graphics
    // view scaled by the zoom shows it, handing it input, focus and keys.
    // The focused control keeps the focus.  GUI thread.
    bool SetZoom(int percent);
    // The graphics view showing the panel, null at 100 %.
    QGraphicsView *ZoomView() const { return mZoomView; }

signals:
    // The frame was closed (the close was allowed).
    void Closed();
    // SetZoom changed the zoom.
    void ZoomChanged(int percent);

protected:
    void closeEvent(QCloseEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    bool IsOwnMenu(QObject *object) const;
    // The View menu's zoom items, after the menu's own.
    void AddZoomItems();
    bool ZoomCommand(int id);

    TFenwaveWindow *mClient; // the central widget, or held by mZoomView's scene (owned by the widget tree)
    QGraphicsView *mZoomView = nullptr; // above 100 %: the central widget; it owns its scene
    int mZoom = 100;
    QSize mClientSize; // the panel's size at 100 %
    bool mMovedOnExpose = false;
    bool mWatchingWindow = false;
};
