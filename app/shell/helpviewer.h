// The help viewer and the help-file manager.
//
// The help file is HTML beside the program; its topics are anchors: the
// contents at the top (or at the anchor "contents"), the topic of help
// context n at the anchor "context<n>".  One viewer window serves the whole
// program, like the platform's help manager once did.
#pragma once

#include <QWidget>

#include <string>
#include <vector>

#include "app/shell/helpbrowser.h"


// Commands of HelpCall, with the values of the original help calls.
enum : unsigned {
    kHelpContext = 0x0001,
    kHelpQuit = 0x0002,
    kHelpIndex = 0x0003,
    kHelpOnHelp = 0x0004,
};

// The viewer window: a text browser with Contents and Back buttons.  Links
// stay in the help file's folder (cHelpBrowser).
class cHelpViewer : public QWidget {
    Q_OBJECT
public:
    cHelpViewer();
    // Shows file at anchor (empty: the top).  False when the file cannot be
    // read.  GUI thread.
    bool ShowFile(const QString &file, const QString &anchor);
    // Shows the built-in page on using the viewer.  GUI thread.
    void ShowHelpOnHelp();
    cHelpBrowser *Browser() const { return mBrowser; }
    QString CurrentFile() const { return mFile; }
    QString CurrentAnchor() const { return mAnchor; }

private:
    cHelpBrowser *mBrowser;
    QString mFile;
    QString mAnchor;
};

// The one help call of the program.  kHelpIndex opens file at its contents,
// kHelpContext at the topic of context data, kHelpOnHelp shows how to use
// the viewer (file unused), kHelpQuit closes the viewer.  Returns false when
// the file cannot be read (nothing is shown then).  GUI thread.
bool HelpCall(const std::string &file, unsigned command, unsigned long data);
// The viewer window while it exists and is shown, else null.  GUI thread.
cHelpViewer *OpenHelpViewer();
// Closes and deletes the viewer (program exit).  GUI thread.
void DestroyHelpViewer();

// Keeps the help file's path and the help contexts windows register.
// GUI thread.
class cHelpFileManager {
public:
    explicit cHelpFileManager(const std::string &helpFile) : mHelpFile(helpFile) {}

    void SetHelpFile(const std::string &path) { mHelpFile = path; }
    const std::string &GetHelpFile() const { return mHelpFile; }

    // A context for a menu item (controlId 0) or for a control of a window.
    void AddHelpContext(const void *window, int menuItemId, int controlId, int context);
    // Removes every context registered for window.
    void RemoveHelpContexts(const void *window);
    bool FindMenuItemContext(int menuItemId, int &context) const;
    bool FindControlContext(const void *window, int controlId, int &context) const;
    int ContextCount() const { return static_cast<int>(mContexts.size()); }

    // Opens the help file at context.  Returns the help call's result.
    bool ActivateHelp(int context) const { return HelpCall(mHelpFile, kHelpContext, context); }

private:
    struct sContext {
        const void *window;
        int menuItemId;
        int controlId;
        int context;
    };
    std::string mHelpFile;
    std::vector<sContext> mContexts;
};
