#include "app/desktop/qtboxsink.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>

namespace {
const QEvent::Type kServeBoxesEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

cQtBoxSink::cQtBoxSink() = default;
cQtBoxSink::~cQtBoxSink() = default;

void cQtBoxSink::ShowBox(const fw::sBox &box)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    const unsigned iconBits = box.flags & 0xF0u;
    if (box.kind == fw::eBoxKind::ErrorReport || iconBits == fw::kBoxIconError)
        icon = QMessageBox::Critical;
    else if (iconBits == fw::kBoxIconWarning)
        icon = QMessageBox::Warning;
    else if (iconBits == fw::kBoxIconInformation)
        icon = QMessageBox::Information;

    // An error report is owned by the active window; a plain box by none
    // (application-modal either way).
    QWidget *owner = box.kind == fw::eBoxKind::ErrorReport ? QApplication::activeWindow() : nullptr;
    QMessageBox message(icon, QString::fromStdString(box.caption), QString::fromStdString(box.text),
                        QMessageBox::Ok, owner);
    message.setObjectName(box.kind == fw::eBoxKind::ErrorReport ? "ErrorReportBox" : "PlainBox");
    message.setWindowModality(Qt::ApplicationModal);
    // Every box's text can be selected and copied (an address to paste into
    // a browser, a report to pass on).
    message.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A box's text is shown as written: it may carry a file name or a line of
    // a file, which must not be read as markup.
    message.setTextFormat(Qt::PlainText);
    if (box.kind == fw::eBoxKind::ErrorReport || (box.flags & fw::kBoxTopmost))
        message.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    ++mShown;
    message.exec();
}

void cQtBoxSink::WakeGui()
{
    QCoreApplication::postEvent(this, new QEvent(kServeBoxesEvent));
}

bool cQtBoxSink::event(QEvent *e)
{
    if (e->type() == kServeBoxesEvent) {
        fw::ServePendingBoxes();
        return true;
    }
    return QObject::event(e);
}
