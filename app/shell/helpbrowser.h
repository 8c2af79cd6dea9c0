// cHelpBrowser: the text browser of the help viewer, kept to the help file's
// own folder.  A link is followed only when it names a readable file inside
// that folder (after symbolic links and ".." are resolved) or an anchor of
// such a file; an http or https link opens in the desktop's browser through
// the web-site command's launch; every other link is refused.  Pictures and
// style sheets a page names are read under the same rule.
//
// Threads: GUI thread only.
#pragma once

#include <QString>
#include <QTextBrowser>
#include <QUrl>

// What the viewer does with a link (already resolved against the page).
enum class eHelpLink {
    kFollow,        // a file inside the help folder, or one of its anchors
    kOpenInBrowser, // an http or https address
    kRefuse,        // anything else
};

// Decides for link against folder (the help file's folder, canonical: no
// symbolic link, no "..").  Reads the file system (to resolve the path), no
// other effect.  Any thread.
eHelpLink ClassifyHelpLink(const QUrl &link, const QString &folder);

class cHelpBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit cHelpBrowser(QWidget *parent);

    // The folder links may lead into: the folder of helpFile once symbolic
    // links are resolved (none while the file does not exist).
    void SetHelpFile(const QString &helpFile);
    QString HelpFolder() const { return mFolder; }

    // Carries out a link as ClassifyHelpLink decides.  A browser that cannot
    // be started is reported in a "Fenwave Error" box with the address on
    // its second line.  Returns the decision.
    eHelpLink FollowLink(const QUrl &link);

    // Resources inside the folder only (others load as nothing).
    QVariant loadResource(int type, const QUrl &name) override;

protected:
    // Every navigation (a link, Back, Contents) passes here: a source
    // outside the folder is not shown.
    void doSetSource(const QUrl &name, QTextDocument::ResourceType type) override;

private:
    QString mFolder; // canonical; empty until a help file is set
};
