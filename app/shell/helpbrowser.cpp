/*
 * Sorts links into follow, open outside or refuse, and applies that decision at three points: a
 * click, a change of page and the loading of a resource. They share the folder stored by
 * SetHelpFile, which must run before a page is opened, since an empty folder admits no file. A
 * followed click is checked again in doSetSource.
 */
#include "app/shell/helpbrowser.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/platform.h"
#include "app/shell/website.h"

namespace {

const char kErrorCaption[] = "Fenwave Error";

// A link without a scheme counts as local, and LocalPath then uses its path part.
bool IsLocal(const QUrl &url) { return url.isLocalFile() || url.scheme().isEmpty(); }

// True when path, resolved, is a readable file inside folder.
bool InsideFolder(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString resolved = info.canonicalFilePath(); // empty when it does not exist
    if (resolved.isEmpty() || !info.isFile() || !info.isReadable())
        return false;
    // The closing slash keeps a sibling out: /a/help must not admit /a/help2/x.html.
    const QString prefix = folder.endsWith('/') ? folder : folder + '/';
    return resolved.startsWith(prefix);
}

QString LocalPath(const QUrl &url) { return url.isLocalFile() ? url.toLocalFile() : url.path(); }

} // namespace

eHelpLink ClassifyHelpLink(const QUrl &link, const QString &folder)
{
    const QString scheme = link.scheme().toLower();
    // An address without a host, such as http:page, falls through and is refused, as it is not
    // local either.
    if ((scheme == "http" || scheme == "https") && !link.host().isEmpty())
        return eHelpLink::kOpenInBrowser;
    if (IsLocal(link) && InsideFolder(LocalPath(link), folder))
        return eHelpLink::kFollow;
    return eHelpLink::kRefuse;
}

cHelpBrowser::cHelpBrowser(QWidget *parent) : QTextBrowser(parent)
{
    // Otherwise the browser would navigate by itself on a click, besides emitting anchorClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl &link) { FollowLink(link); });
}

void cHelpBrowser::SetHelpFile(const QString &helpFile)
{
    // The folder of the file itself, where a link to it leads.
    const QString file = QFileInfo(helpFile).canonicalFilePath();
    mFolder = file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

eHelpLink cHelpBrowser::FollowLink(const QUrl &link)
{
    const eHelpLink action = ClassifyHelpLink(link, mFolder);
    switch (action) {
    case eHelpLink::kFollow:
        setSource(link, QTextDocument::HtmlResource);
        break;
    case eHelpLink::kOpenInBrowser: {
        // Percent-encoded, so a space reaches the launch as %20.
        const std::string address = link.toString(QUrl::FullyEncoded).toStdString();
        const std::string error = LaunchBrowser(address);
        if (!error.empty())
            fw::MessageBox(kErrorCaption, BrowserFailureText(error, address), fw::kBoxIconError);
        break;
    }
    case eHelpLink::kRefuse:
        QApplication::beep();
        break;
    }
    return action;
}

void cHelpBrowser::doSetSource(const QUrl &name, QTextDocument::ResourceType type)
{
    // Web addresses stop here too; the page already shown stays.
    if (ClassifyHelpLink(name, mFolder) != eHelpLink::kFollow)
        return;
    QTextBrowser::doSetSource(name, type);
}

QVariant cHelpBrowser::loadResource(int type, const QUrl &name)
{
    // A relative name is resolved against the page shown, as the document
    // itself resolves it.
    const QUrl resolved = source().isValid() && name.isRelative() ? source().resolved(name) : name;
    // A picture with an http address yields an empty value, so it is not fetched.
    if (ClassifyHelpLink(resolved, mFolder) != eHelpLink::kFollow)
        return QVariant();
    return QTextBrowser::loadResource(type, resolved);
}
