// cAtSpiGuard: keeps the desktop accessibility bridge (AT-SPI over D-Bus)
// from crashing the program.  Qt 6.4's bridge reads a second argument of
// every org.freedesktop.DBus.Properties call, but GetAll has only one (the
// interface name): the read runs past the message's argument list and ends
// in a crash ("gdbus introspect" on any accessible object does it).  The
// guard takes the place of the bridge's D-Bus object on the accessibility
// bus, answers GetAll itself from the accessible object's interfaces (the
// properties of org.a11y.atspi.Accessible, Value, Action, Text and
// Application, in the types AT-SPI gives them), and hands the bridge only
// the calls it can take (atspicalls.h); every other call is answered with a
// D-Bus error.
//
// Threads: GUI thread (Qt delivers the bridge's calls there).
#pragma once

#include <QDBusVirtualObject>
#include <QPointer>
#include <QTimer>

class QAccessibleInterface;

class cAtSpiGuard : public QDBusVirtualObject {
    Q_OBJECT

public:
    // Watches for the bridge's connection (it is made some time after
    // start-up, and again if the accessibility bus comes back) and puts the
    // guard in front of it.  GUI thread, after the QApplication exists.
    explicit cAtSpiGuard(QObject *parent = nullptr);
    ~cAtSpiGuard() override;

    // True once the guard stands in front of the bridge.
    bool Installed() const { return mBridge != nullptr; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

protected:
    // A call delivered to a bridge's object shows that the bridge is up
    // (first, or anew after the accessibility bus came back).
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void TryInstall();
    bool ReplyGetAll(const QDBusMessage &message, const QDBusConnection &connection);
    bool ReplyDoAction(QAccessibleInterface *iface, const QDBusMessage &message,
                       const QDBusConnection &connection);
    bool ReplySetValue(QAccessibleInterface *iface, const QDBusMessage &message,
                       const QDBusConnection &connection);

    QPointer<QDBusVirtualObject> mBridge; // the bridge's object, not owned
    QTimer mWatch;           // looks again, less and less often, until the guard is in place
    bool mFiltering = false; // the application event filter is installed (for good)
    int mApplicationId = 0;  // given by the registry (Application.Id)
};
