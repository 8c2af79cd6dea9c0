#include "widgets/widgetevents.h"

#include <QCoreApplication>

// Each type is registered with Qt once; the initialisation of a function-local
// static is thread-safe, so the first poster may be any thread.
#define FENWAVE_EVENT_TYPE()                                                          \
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType()); \
    return type

QEvent::Type cPostedMessageEvent::Type() { FENWAVE_EVENT_TYPE(); }
QEvent::Type ApplyPendingEventType() { FENWAVE_EVENT_TYPE(); }
QEvent::Type RefreshTextEventType() { FENWAVE_EVENT_TYPE(); }
QEvent::Type RedrawEventType() { FENWAVE_EVENT_TYPE(); }

void PostMessageTo(QObject *target, uint32_t message, uint32_t wParam, uint32_t lParam)
{
    if (target)
        QCoreApplication::postEvent(target, new cPostedMessageEvent(message, wParam, lParam));
}
