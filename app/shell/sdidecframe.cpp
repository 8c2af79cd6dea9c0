#include "app/shell/sdidecframe.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>

#include <algorithm>

#include "app/shell/fenwaveapp.h"
#include "app/panel/fenwavewindow.h"
#include "app/shell/menutables.h"
#include "app/shell/panelproxy.h"
#include "app/shell/zoomaccessible.h"
#include "widgets/bitmapresource.h"

TSDIDecFrame::TSDIDecFrame(QWidget *parent, const QString &title, TFenwaveWindow *client, bool)
    : QMainWindow(parent)
{
    setObjectName("SDIDecFrame");
    setWindowTitle(title);
    // Caption, system menu and minimise box; no maximise box, no resizing.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    InstallZoomAccessibility();
    mClient = client ? client : new TFenwaveWindow(nullptr, QString(), 4);
    setCentralWidget(mClient);
    qApp->installEventFilter(this);
}

TSDIDecFrame::~TSDIDecFrame()
{
    qApp->removeEventFilter(this);
    // The client's clean-up runs before its window is destroyed.
    if (mClient)
        mClient->CleanupWindow();
}

void TSDIDecFrame::AssignMenu()
{
    QMenuBar *bar = menuBar();
    bar->clear();
    QMenu *popups[3];
    for (int i = 0; i < 3; ++i) {
        popups[i] = bar->addMenu(QString::fromLatin1(kMenuPopups[i]));
        popups[i]->setObjectName(QString::fromLatin1(kMenuPopups[i]).remove('&'));
        popups[i]->installEventFilter(this);
        connect(popups[i], &QMenu::aboutToShow, this, &TSDIDecFrame::UpdateCheckMarks);
    }
    for (int i = 0; i < kMenuItemCount; ++i) {
        const sMenuItem &item = kMenuItems[i];
        if (!item.text) {
            popups[item.popup]->addSeparator();
            continue;
        }
        // The key text after the tab is only shown: the action gets no
        // shortcut, so the accelerator table alone carries out the keys.
        QAction *action = popups[item.popup]->addAction(MenuItemText(item));
        action->setData(item.id);
        action->setObjectName(QString::number(item.id));
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { DispatchCommand(id); });
    }
    AddZoomItems();
    // The check marks follow the window from the start, not only once the
    // menu has been opened.
    UpdateCheckMarks();
}

void TSDIDecFrame::AddZoomItems()
{
    QMenu *view = nullptr;
    for (QAction *top : menuBar()->actions())
        if (top->menu() && top->menu()->objectName() == "View")
            view = top->menu();
    if (!view)
        return;
    const sMenuItem items[] = {
        {1, "Zoom &In", CM_ZOOM_IN, false},         {1, "Zoom &Out", CM_ZOOM_OUT, false},
        {1, "Zoom &100 %", CM_ZOOM_100, true},      {1, "Zoom 1&50 %", CM_ZOOM_150, true},
        {1, "Zoom &200 %", CM_ZOOM_200, true},
    };
    view->addSeparator();
    for (const sMenuItem &item : items) {
        QAction *action = view->addAction(MenuItemText(item));
        action->setData(item.id);
        action->setObjectName(QString::number(item.id));
        action->setCheckable(item.checked);
        const int id = item.id;
        connect(action, &QAction::triggered, this, [this, id] { DispatchCommand(id); });
    }
}

QAction *TSDIDecFrame::MenuAction(int id) const
{
    for (QAction *top : menuBar()->actions()) {
        if (!top->menu())
            continue;
        for (QAction *a : top->menu()->actions())
            if (!a->isSeparator() && a->data().toInt() == id)
                return a;
    }
    return nullptr;
}

void TSDIDecFrame::UpdateCheckMarks()
{
    for (int id : {CM_HIGH_RESOLUTION, CM_LOW_RESOLUTION}) {
        QAction *a = MenuAction(id);
        bool checked = false;
        if (a && mClient && mClient->QueryCheck(id, checked))
            a->setChecked(checked);
    }
    for (int i = 0; i < 3; ++i)
        if (QAction *a = MenuAction(CM_ZOOM_100 + i))
            a->setChecked(mZoom == kZoomLevels[i]);
    if (QAction *a = MenuAction(CM_ZOOM_IN))
        a->setEnabled(mZoom != kZoomLevels[2]);
    if (QAction *a = MenuAction(CM_ZOOM_OUT))
        a->setEnabled(mZoom != kZoomLevels[0]);
}

bool TSDIDecFrame::ZoomCommand(int id)
{
    const int *levels = kZoomLevels;
    const int at = static_cast<int>(std::find(levels, levels + 3, mZoom) - levels);
    switch (id) {
    case CM_ZOOM_IN: SetZoom(levels[std::min(at + 1, 2)]); return true;
    case CM_ZOOM_OUT: SetZoom(levels[std::max(at - 1, 0)]); return true;
    case CM_ZOOM_100:
    case CM_ZOOM_150:
    case CM_ZOOM_200: SetZoom(levels[id - CM_ZOOM_100]); return true;
    default: return false;
    }
}

bool TSDIDecFrame::SetZoom(int percent)
{
    if (std::find(std::begin(kZoomLevels), std::end(kZoomLevels), percent) == std::end(kZoomLevels) || !mClient)
        return false;
    if (percent == mZoom)
        return true;
    if (mZoom == 100)
        mClientSize = mClient->size();
    // The panel's focused control: the application's focus widget at 100 %,
    // the panel's own focus child while the view has the focus.
    QWidget *focus = QApplication::focusWidget();
    if (mZoomView && focus == mZoomView)
        focus = mClient->focusWidget() ? mClient->focusWidget() : mClient;
    if (focus != mClient && !mClient->isAncestorOf(focus))
        focus = nullptr;

    // The pictures for the new ratio, read into the objects the controls
    // already show.
    SetPictureZoom(percent / 100.0);
    if (TFenwaveApp *app = TFenwaveApp::Instance())
        app->ReloadPictures();
    mClient->ReloadPictures();

    if (percent == 100) {
        // The panel is the frame's client again, as it was before any zoom.
        QGraphicsView *view = mZoomView;
        mZoomView = nullptr;
        if (QGraphicsProxyWidget *proxy = mClient->graphicsProxyWidget())
            proxy->setWidget(nullptr);
        takeCentralWidget();
        setCentralWidget(mClient);
        // First among the frame's children again, as at start-up (the order
        // assistive technology lists them in).
        mClient->lower();
        mClient->show();
        delete view; // and its scene
    } else {
        if (!mZoomView) {
            takeCentralWidget();
            mClient->setParent(nullptr);
            auto *view = new QGraphicsView(this);
            view->setObjectName("ZoomView");
            auto *scene = new QGraphicsScene(view);
            view->setScene(scene);
            view->setFrameShape(QFrame::NoFrame);
            view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            auto *proxy = new cPanelProxy;
            proxy->setWidget(mClient);
            scene->addItem(proxy);
            scene->setSceneRect(0, 0, mClientSize.width(), mClientSize.height());
            setCentralWidget(view);
            mZoomView = view;
            view->show();
            mClient->show();
        }
        const qreal zoom = percent / 100.0;
        mZoomView->setTransform(QTransform::fromScale(zoom, zoom));
        // At 200 % the @2x pictures land on the device pixels one to one; at
        // 150 % they are filtered down.
        mZoomView->setRenderHint(QPainter::SmoothPixmapTransform, percent % 100 != 0);
        mZoomView->setFixedSize(qRound(mClientSize.width() * zoom), qRound(mClientSize.height() * zoom));
    }
    mZoom = percent;
    // The frame takes its new size now, not at the next layout pass.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    layout()->activate();
    adjustSize();
    if (focus) {
        if (mZoomView)
            mZoomView->setFocus(Qt::OtherFocusReason);
        focus->setFocus(Qt::OtherFocusReason);
    }
    UpdateCheckMarks();
    emit ZoomChanged(percent);
    return true;
}

void TSDIDecFrame::SetupWindow()
{
    if (mClient)
        mClient->SetupWindow();
}

void TSDIDecFrame::FitFrameToClient(int left, int top, int right, int bottom)
{
    // The window manager draws the border and caption around the frame; the
    // frame itself is the menu bar over the fixed client.
    if (mClient)
        mClient->setFixedSize(right - left, bottom - top);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    adjustSize();
    move(0, 0);
}

bool TSDIDecFrame::DispatchCommand(int id)
{
    if (mClient && mClient->Command(id))
        return true;
    if (ZoomCommand(id))
        return true;
    if (TFenwaveApp *app = TFenwaveApp::Instance(); app && app->Command(id))
        return true;
    if (id == CM_EXIT) {
        close();
        return true;
    }
    return false;
}

void TSDIDecFrame::closeEvent(QCloseEvent *e)
{
    TFenwaveApp *app = TFenwaveApp::Instance();
    if (app && !app->CanClose()) {
        e->ignore();
        return;
    }
    e->accept();
    emit Closed();
}

void TSDIDecFrame::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // A window manager ignores a move made right after showing; the move is
    // made again when the window is first exposed.
    if (!mWatchingWindow && windowHandle()) {
        windowHandle()->installEventFilter(this);
        mWatchingWindow = true;
    }
}

void TSDIDecFrame::changeEvent(QEvent *e)
{
    QMainWindow::changeEvent(e);
    // The frame has one size: a request to maximise it (from the desktop or
    // the start-up show state) shows it normal, at the top-left corner.
    if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMaximized)) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                showNormal();
                move(0, 0);
            },
            Qt::QueuedConnection);
    }
}

void TSDIDecFrame::OpenMenuBar()
{
    QMenuBar *bar = menuBar();
    for (QAction *top : bar->actions()) {
        if (top->menu() && top->isVisible() && top->isEnabled()) {
            bar->setActiveAction(top); // highlights it and opens its pop-up
            return;
        }
    }
}

bool TSDIDecFrame::IsOwnMenu(QObject *object) const
{
    auto *menu = qobject_cast<QMenu *>(object);
    if (!menu)
        return false;
    for (QAction *top : menuBar()->actions())
        if (top->menu() == menu)
            return true;
    return false;
}

bool TSDIDecFrame::eventFilter(QObject *watched, QEvent *e)
{
    if (e->type() == QEvent::Expose && watched == windowHandle()) {
        if (!mMovedOnExpose && windowHandle()->isExposed()) {
            mMovedOnExpose = true;
            move(0, 0);
        }
        return false;
    }
    if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress)
        return false;
    auto *key = static_cast<QKeyEvent *>(e);

    // F1 on a highlighted menu item asks for that item's help context; F10
    // closes the open menu again.
    if (IsOwnMenu(watched)) {
        if (key->key() == kMenuBarKey && key->modifiers() == Qt::NoModifier) {
            if (e->type() == QEvent::KeyPress)
                static_cast<QMenu *>(watched)->close();
            e->accept();
            return true;
        }
        if (e->type() == QEvent::KeyPress && key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier) {
            QAction *active = static_cast<QMenu *>(watched)->activeAction();
            if (TFenwaveApp *app = TFenwaveApp::Instance(); app && active)
                app->MenuItemHelp(active->data().toInt());
            return true;
        }
        return false;
    }

    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return false;
    if (key->key() == kMenuBarKey && key->modifiers() == Qt::NoModifier) {
        // F10 is the way into the menus (Alt+F and Alt+H are accelerators).
        if (e->type() == QEvent::KeyPress)
            OpenMenuBar();
        e->accept();
        return true;
    }
    const int id = AcceleratorCommand(key->keyCombination());
    if (id == 0)
        return false;
    if (e->type() == QEvent::ShortcutOverride) {
        // Claiming the override keeps the menu bar's mnemonic (Alt+F for
        // "&File", Alt+H for "&Help") and any child's own use of the key from
        // taking it; the key press that follows carries out the command.
        e->accept();
        return true;
    }
    DispatchCommand(id);
    return true;
}
