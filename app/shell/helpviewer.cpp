/*
 * Runs one help window for the process and keeps the table that maps menu items and controls to
 * topic numbers. HelpCall builds the window on first need and passes it a file, with an anchor for
 * a topic, or the built-in page. Closing hides the window; DestroyHelpViewer deletes it.
 */
#include "app/shell/helpviewer.h"

#include "app/shell/helpbrowser.h"

#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Becomes null by itself when the viewer is deleted, so a later Viewer() call builds a new one.
QPointer<cHelpViewer> gViewer; // GUI thread only

const char kHelpOnHelpPage[] =
    "<h2>Using help</h2>"
    "<p>The help window shows the Fenwave help file. Click an underlined "
    "topic to go to it; <b>Back</b> returns to the topic you came from and "
    "<b>Contents</b> to the list of topics.</p>"
    "<p>Press <b>F1</b> in Fenwave to open the contents. With the File or View "
    "menu open, highlight Flatten or Low Resolution and press <b>F1</b> to "
    "open the help on that command.</p>";

// The anchor of a topic, as the help file names it.
QString ContextAnchor(unsigned long context) { return QStringLiteral("context%1").arg(context); }

cHelpViewer *Viewer()
{
    if (!gViewer)
        gViewer = new cHelpViewer;
    return gViewer;
}

} // namespace

cHelpViewer::cHelpViewer() : QWidget(nullptr, Qt::Window)
{
    setObjectName("HelpViewer");
    setWindowTitle("Fenwave Help");
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *contents = new QPushButton("&Contents", this);
    auto *back = new QPushButton("&Back", this);
    mBrowser = new cHelpBrowser(this);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(contents);
    buttons->addWidget(back);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(mBrowser, 1);
    resize(520, 600);
    // Returns to the last file shown, even from the built-in page; does nothing before a file has
    // been shown.
    connect(contents, &QPushButton::clicked, this, [this] {
        if (!mFile.isEmpty())
            ShowFile(mFile, QString());
    });
    connect(back, &QPushButton::clicked, mBrowser, &QTextBrowser::backward);
}

// An unreadable file returns false before anything changes, so the page, mFile and the window's
// visibility stay as they were.
bool cHelpViewer::ShowFile(const QString &file, const QString &anchor)
{
    QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        return false;
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    if (!anchor.isEmpty())
        url.setFragment(anchor);
    // Must precede setSource: the browser checks the new page against this folder and would refuse
    // it under an empty or different one.
    mBrowser->SetHelpFile(info.absoluteFilePath());
    mBrowser->setSource(url, QTextDocument::HtmlResource);
    mFile = file;
    mAnchor = anchor;
    show();
    raise();
    activateWindow();
    return true;
}

void cHelpViewer::ShowHelpOnHelp()
{
    mBrowser->setHtml(kHelpOnHelpPage);
    mAnchor.clear();
    show();
    raise();
}

bool HelpCall(const std::string &file, unsigned command, unsigned long data)
{
    switch (command) {
    case kHelpIndex:
        return Viewer()->ShowFile(QString::fromStdString(file), QString());
    case kHelpContext:
        // Topic 12 opens the file at the anchor context12.
        return Viewer()->ShowFile(QString::fromStdString(file), ContextAnchor(data));
    case kHelpOnHelp:
        Viewer()->ShowHelpOnHelp();
        return true;
    case kHelpQuit:
        // Tests gViewer rather than calling Viewer(), which would create a window just to close
        // it.
        if (gViewer)
            gViewer->close();
        return true;
    default:
        return false;
    }
}

cHelpViewer *OpenHelpViewer()
{
    // A closed viewer still exists but is hidden, and counts as not open.
    return (gViewer && gViewer->isVisible()) ? gViewer.data() : nullptr;
}

void DestroyHelpViewer()
{
    delete gViewer.data();
}

void cHelpFileManager::AddHelpContext(const void *window, int menuItemId, int controlId, int context)
{
    // Duplicates are kept; the searches below return the earliest match. The window pointer serves
    // only as a key.
    mContexts.push_back({window, menuItemId, controlId, context});
}

void cHelpFileManager::RemoveHelpContexts(const void *window)
{
    // Drops the window's entries together, so a later window at the same address does not inherit
    // them.
    mContexts.erase(std::remove_if(mContexts.begin(), mContexts.end(),
                                   [window](const sContext &c) { return c.window == window; }),
                    mContexts.end());
}

bool cHelpFileManager::FindMenuItemContext(int menuItemId, int &context) const
{
    for (const auto &c : mContexts) {
        // Control number 0 marks a menu entry. The window is not compared, so the first entry for
        // the item wins whichever window added it.
        if (c.menuItemId == menuItemId && c.controlId == 0) {
            context = c.context;
            return true;
        }
    }
    return false;
}

bool cHelpFileManager::FindControlContext(const void *window, int controlId, int &context) const
{
    for (const auto &c : mContexts) {
        // Number 0 never matches here, since menu entries carry it. On failure context is left
        // untouched.
        if (c.window == window && c.controlId == controlId && controlId != 0) {
            context = c.context;
            return true;
        }
    }
    return false;
}
