/*
 * Puts an object of its own at the accessibility bridge's D-Bus path and judges the calls that
 * arrive there. TryInstall swaps the registration and keeps the bridge in mBridge; Qt D-Bus then
 * hands calls to handleMessage, which collects the object's text length and table size, asks
 * RouteAtSpiCall, and refuses, answers through one of the Reply methods, or passes the message on.
 * The timer and the event filter both lead to TryInstall, which does nothing when the guard
 * already holds the path. The destructor puts the bridge back.
 */
#include "app/desktop/atspiguard.h"

#include <algorithm>

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLocale>

#include "app/desktop/atspicalls.h"

namespace {

// The bridge's connection name and the root of its objects.
const char kA11yConnection[] = "a11y";
const char kAccessiblePath[] = "/org/a11y/atspi/accessible";
const char kRootPath[] = "/org/a11y/atspi/accessible/root";
const char kNullPath[] = "/org/a11y/atspi/null";
const char kProperties[] = "org.freedesktop.DBus.Properties";
const char kApplicationInterface[] = "org.a11y.atspi.Application";
// The watch looks every 500 ms at first (the bridge connects soon after
// start-up) and half as often after every look that found nothing, down to
// once a minute, so a program without an accessibility bus is not woken
// twice a second for nothing.  Once the guard is in place the watch stops:
// a bridge that registers anew is seen by the event filter at its first call.
constexpr int kWatchMs = 500;
// Doubling from 500 gives 1000, 2000 and so on to 32000; the next step would be 64000 and is cut
// to this.
constexpr int kWatchMaxMs = 60000;

// Reverses PathOf: the root path stands for the application, and other objects have a decimal id
// below kAccessiblePath. The root is tested first because it shares the prefix but does not end in
// a number. Returns null for a path outside the tree, a tail that is no number or an id Qt does
// not know; the caller must still ask isValid.
QAccessibleInterface *InterfaceAt(const QString &path)
{
    if (path == QLatin1String(kRootPath))
        return QAccessible::queryAccessibleInterface(qApp);
    const QString prefix = QLatin1String(kAccessiblePath) + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return nullptr;
    bool ok = false;
    const uint id = path.mid(prefix.size()).toUInt(&ok);
    return ok ? QAccessible::accessibleInterface(id) : nullptr;
}

// Null becomes the null path, so a reference can be sent even for a missing parent or caption. The
// application gets the fixed root path; an object with id 7 gets a path ending in /accessible/7.
QString PathOf(QAccessibleInterface *iface)
{
    if (!iface)
        return QLatin1String(kNullPath);
    if (iface->role() == QAccessible::Application)
        return QLatin1String(kRootPath);
    return QLatin1String(kAccessiblePath) + QLatin1Char('/') + QString::number(QAccessible::uniqueId(iface));
}

// An object reference (so): the bus name and the object's path.
QVariant Reference(const QDBusConnection &connection, QAccessibleInterface *iface)
{
    QDBusArgument reference;
    reference.beginStructure();
    reference << connection.baseService() << QDBusObjectPath(PathOf(iface));
    reference.endStructure();
    return QVariant::fromValue(reference);
}

// The variants may hold integers; the conversion makes the values go out as D-Bus doubles whatever
// the object stores.
double Number(const QVariant &v) { return v.toDouble(); }

// The actions the bridge offers: the object's own, and Increase and
// Decrease for an object with a value.
QStringList ActionNames(QAccessibleInterface *iface)
{
    QStringList names;
    if (QAccessibleActionInterface *actions = iface->actionInterface())
        names = actions->actionNames();
    // The order fixes the index that DoAction uses. An object with a value and the single action
    // Press gives Press 0, Increase 1 and Decrease 2; a name the object already lists is not added
    // again.
    if (iface->valueInterface()) {
        for (const QString &name : {QAccessibleActionInterface::increaseAction(),
                                    QAccessibleActionInterface::decreaseAction()}) {
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

} // namespace

cAtSpiGuard::cAtSpiGuard(QObject *parent) : QDBusVirtualObject(parent)
{
    connect(&mWatch, &QTimer::timeout, this, [this] {
        TryInstall();
        if (mBridge)
            mWatch.stop();
        else
            mWatch.setInterval(std::min(mWatch.interval() * 2, kWatchMaxMs));
    });
    mWatch.start(kWatchMs);
    // While calls stream in, timers can wait long: the first call delivered
    // to the bridge's object also puts the guard in place.
    qApp->installEventFilter(this);
    mFiltering = true;
    // Called last, when the timer already runs, so that finding the bridge at once also stops the
    // timer.
    TryInstall();
}

bool cAtSpiGuard::eventFilter(QObject *watched, QEvent *e)
{
    // Qt D-Bus delivers a call to its object as a meta-call event. Events for the guard itself are
    // left out, as the call then already arrives here. The cast admits any virtual object;
    // TryInstall finds out what is really registered on the path.
    if (e->type() == QEvent::MetaCall && watched != this && qobject_cast<QDBusVirtualObject *>(watched))
        TryInstall();
    return false;
}

cAtSpiGuard::~cAtSpiGuard()
{
    if (mFiltering)
        qApp->removeEventFilter(this);
    QDBusConnection connection{QString::fromLatin1(kA11yConnection)};
    // The bridge gets its path back only if it still exists, which the QPointer shows, and if the
    // guard is still what is registered there; otherwise the registration belongs to another
    // object and stays untouched.
    if (mBridge && connection.isConnected() &&
        connection.objectRegisteredAt(QLatin1String(kAccessiblePath)) == this) {
        connection.unregisterObject(QLatin1String(kAccessiblePath), QDBusConnection::UnregisterTree);
        connection.registerVirtualObject(QLatin1String(kAccessiblePath), mBridge, QDBusConnection::SubPath);
    }
}

void cAtSpiGuard::TryInstall()
{
    // Naming a connection looks up the one already open under that name and opens no new one, so
    // before the bridge has connected this object is simply not connected.
    QDBusConnection connection{QString::fromLatin1(kA11yConnection)};
    if (!connection.isConnected())
        return;
    QObject *registered = connection.objectRegisteredAt(QLatin1String(kAccessiblePath));
    // Another object on the path can be a bridge that registered anew after the guard was
    // installed, so the test looks at the registration and not at mBridge.
    if (!registered || registered == this)
        return;
    auto *bridge = qobject_cast<QDBusVirtualObject *>(registered);
    if (!bridge)
        return;
    // A path holds one object, so the bridge has to be removed before the guard can register.
    // SubPath makes the guard receive calls for the objects below the path too, not for the path
    // alone.
    connection.unregisterObject(QLatin1String(kAccessiblePath), QDBusConnection::UnregisterTree);
    if (connection.registerVirtualObject(QLatin1String(kAccessiblePath), this, QDBusConnection::SubPath)) {
        mBridge = bridge;
        mWatch.stop();
    } else {
        // Give the path back rather than leave the bridge unreachable.
        connection.registerVirtualObject(QLatin1String(kAccessiblePath), bridge, QDBusConnection::SubPath);
    }
}

QString cAtSpiGuard::introspect(const QString &path) const
{
    return mBridge ? mBridge->introspect(path) : QString();
}

// Returning true tells Qt D-Bus that the message was dealt with, so a branch that returns true
// must have sent a reply or left that to the bridge.
bool cAtSpiGuard::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    QAccessibleInterface *iface = InterfaceAt(message.path());
    const bool valid = iface && iface->isValid();
    sAtSpiObject object;
    // An object that is invalid or lacks the interface keeps the -1 defaults, which RouteAtSpiCall
    // takes as no text and no table.
    if (valid && iface->textInterface())
        object.characters = iface->textInterface()->characterCount();
    if (valid && iface->tableInterface()) {
        object.rows = iface->tableInterface()->rowCount();
        object.columns = iface->tableInterface()->columnCount();
    }
    const QList<QVariant> arguments = message.arguments();
    const sAtSpiVerdict verdict =
        RouteAtSpiCall(message.interface(), message.member(), message.signature(), arguments, object);
    switch (verdict.route) {
    case eAtSpiRoute::kQtDBus:
        return false;
    case eAtSpiRoute::kRefuse:
        connection.send(message.createErrorReply(verdict.errorName, verdict.errorText));
        return true;
    default:
        break;
    }
    // The object is checked after the verdict, so introspection and ping are left to Qt even on a
    // path without an object, and an unknown method is reported as such there. The code below may
    // use iface without testing it.
    if (!valid) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                 QStringLiteral("No accessible object at %1").arg(message.path())));
        return true;
    }
    switch (verdict.route) {
    case eAtSpiRoute::kGetAll:
        return ReplyGetAll(message, connection);
    case eAtSpiRoute::kSetValue:
        return ReplySetValue(iface, message, connection);
    case eAtSpiRoute::kDoAction:
        return ReplyDoAction(iface, message, connection);
    default:
        break;
    }
    // The id is noted on the way to the bridge so that ReplyGetAll can report it later. The route
    // accepts Set only with "ssv", so the third argument is there.
    if (message.interface() == QLatin1String(kProperties) && message.member() == QLatin1String("Set") &&
        arguments.at(0).toString() == QLatin1String(kApplicationInterface) &&
        arguments.at(1).toString() == QLatin1String("Id"))
        mApplicationId = qvariant_cast<QDBusVariant>(arguments.at(2)).variant().toInt();
    if (mBridge && mBridge->handleMessage(message, connection))
        return true;
    // What the bridge leaves unanswered is answered here, so that no caller
    // waits for its time-out.
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("%1.%2 is not available on %3")
                                                 .arg(message.interface(), message.member(), message.path())));
    return true;
}

// Checks the index against ActionNames, replies, and queues the action. The reply therefore says
// that the action was accepted, not that it worked.
bool cAtSpiGuard::ReplyDoAction(QAccessibleInterface *iface, const QDBusMessage &message,
                                const QDBusConnection &connection)
{
    const QStringList names = ActionNames(iface);
    const int index = message.arguments().at(0).toInt();
    if (index < 0 || index >= names.size()) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                                 QStringLiteral("No action %1 on %2").arg(index).arg(message.path())));
        return true;
    }
    connection.send(message.createReply(true));
    // Carried out once this call is answered; the object may be gone by then.
    const QAccessible::Id id = QAccessible::uniqueId(iface);
    // The name is kept rather than the index, as the object's list of actions may change before
    // the queued call runs.
    const QString name = names.at(index);
    QMetaObject::invokeMethod(
        this,
        [id, name] {
            QAccessibleInterface *target = QAccessible::accessibleInterface(id);
            if (!target || !target->isValid())
                return;
            QAccessibleActionInterface *actions = target->actionInterface();
            // The object's own action goes first; the value branch serves an Increase or Decrease
            // that the object does not list itself. With a value of 40 and a step of 5, Increase
            // sets 45 and Decrease sets 35.
            if (actions && actions->actionNames().contains(name)) {
                actions->doAction(name);
            } else if (QAccessibleValueInterface *value = target->valueInterface()) {
                const double step = value->minimumStepSize().toDouble();
                const double now = value->currentValue().toDouble();
                if (name == QAccessibleActionInterface::increaseAction())
                    value->setCurrentValue(now + step);
                else if (name == QAccessibleActionInterface::decreaseAction())
                    value->setCurrentValue(now - step);
            }
        },
        Qt::QueuedConnection);
    return true;
}

bool cAtSpiGuard::ReplySetValue(QAccessibleInterface *iface, const QDBusMessage &message,
                                const QDBusConnection &connection)
{
    QAccessibleValueInterface *value = iface->valueInterface();
    // RouteAtSpiCall knows which methods exist, not whether this object has a value, so that is
    // tested here.
    if (!value) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                                 QStringLiteral("%1 has no value").arg(message.path())));
        return true;
    }
    value->setCurrentValue(message.arguments().at(0).toDouble());
    connection.send(message.createReply());
    return true;
}

// Fills a map of property names and values for one interface. Apart from Accessible, the branches
// also test whether the object offers the interface, so one it lacks ends in UnknownInterface,
// just like a name that is not handled.
bool cAtSpiGuard::ReplyGetAll(const QDBusMessage &message, const QDBusConnection &connection)
{
    const QList<QVariant> arguments = message.arguments();
    const QString interfaceName = arguments.isEmpty() ? QString() : arguments.at(0).toString();
    QAccessibleInterface *iface = InterfaceAt(message.path());
    if (!iface || !iface->isValid()) {
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                                 QStringLiteral("No accessible object at %1").arg(message.path())));
        return true;
    }
    QVariantMap properties;
    bool known = true;
    if (interfaceName == QLatin1String("org.a11y.atspi.Accessible")) {
        properties[QStringLiteral("Name")] = iface->text(QAccessible::Name);
        properties[QStringLiteral("Description")] = iface->text(QAccessible::Description);
        properties[QStringLiteral("Parent")] = Reference(connection, iface->parent());
        properties[QStringLiteral("ChildCount")] = iface->childCount();
        properties[QStringLiteral("Locale")] = QLocale().name();
        properties[QStringLiteral("AccessibleId")] = iface->object() ? iface->object()->objectName() : QString();
    } else if (interfaceName == QLatin1String("org.a11y.atspi.Value") && iface->valueInterface()) {
        QAccessibleValueInterface *value = iface->valueInterface();
        properties[QStringLiteral("CurrentValue")] = Number(value->currentValue());
        properties[QStringLiteral("MinimumValue")] = Number(value->minimumValue());
        properties[QStringLiteral("MaximumValue")] = Number(value->maximumValue());
        properties[QStringLiteral("MinimumIncrement")] = Number(value->minimumStepSize());
        properties[QStringLiteral("Text")] = iface->text(QAccessible::Value);
    } else if (interfaceName == QLatin1String("org.a11y.atspi.Action") &&
               (iface->actionInterface() || iface->valueInterface())) {
        // Counts the same list that ReplyDoAction indexes, so the two agree. The cast keeps the
        // D-Bus type at i, since size() is a 64-bit number on 64-bit platforms and would go out as
        // x.
        properties[QStringLiteral("NActions")] = static_cast<int>(ActionNames(iface).size());
    } else if (interfaceName == QLatin1String("org.a11y.atspi.Text") && iface->textInterface()) {
        properties[QStringLiteral("CharacterCount")] = iface->textInterface()->characterCount();
        properties[QStringLiteral("CaretOffset")] = iface->textInterface()->cursorPosition();
    } else if (interfaceName == QLatin1String("org.a11y.atspi.Application") &&
               iface->role() == QAccessible::Application) {
        properties[QStringLiteral("ToolkitName")] = QStringLiteral("Qt");
        properties[QStringLiteral("Version")] = QString::fromLatin1(qVersion());
        properties[QStringLiteral("AtspiVersion")] = QStringLiteral("2.1");
        properties[QStringLiteral("Id")] = mApplicationId;
    } else if (interfaceName == QLatin1String("org.a11y.atspi.Table") && iface->tableInterface()) {
        QAccessibleTableInterface *table = iface->tableInterface();
        properties[QStringLiteral("NRows")] = table->rowCount();
        properties[QStringLiteral("NColumns")] = table->columnCount();
        properties[QStringLiteral("NSelectedRows")] = table->selectedRowCount();
        properties[QStringLiteral("NSelectedColumns")] = table->selectedColumnCount();
        properties[QStringLiteral("Caption")] = Reference(connection, table->caption());
        properties[QStringLiteral("Summary")] = Reference(connection, table->summary());
    } else if (interfaceName == QLatin1String("org.a11y.atspi.Component")) {
        // No properties; the objects the bridge gives the interface.
        known = (iface->object() && iface->object()->isWidgetType()) || !iface->rect().isEmpty();
    } else if (interfaceName == QLatin1String("org.a11y.atspi.EditableText")) {
        // An editable object gets an empty map as its answer, which still tells the caller that
        // the interface is there.
        known = iface->editableTextInterface() != nullptr;
    } else {
        known = false;
    }
    if (!known) {
        connection.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
            QStringLiteral("Interface %1 was not found in object %2").arg(interfaceName, message.path())));
        return true;
    }
    connection.send(message.createReply(QVariant::fromValue(properties)));
    return true;
}
