// Which accessibility calls (AT-SPI over D-Bus) may reach Qt 6.4's bridge.
// The bridge reads a call's arguments by position without looking at how
// many there are, and some of its answers loop or allocate by a number the
// caller gives; a call with too few arguments, or with the numbers below,
// ends the program.  So a call reaches it only when it is one the bridge
// knows, with exactly the arguments AT-SPI gives that call:
// - a method of the table in atspicalls.cpp, with its D-Bus signature;
// - Properties.Get ("ss") and Set ("ssv") of a property of that table (Set
//   only where the property can be written);
// - Text.GetRangeExtents only over a range inside the text (the bridge
//   visits every offset of the range), EditableText.InsertText only with a
//   length within the text given (the bridge grows the text to it), and a
//   table's rows, columns and cells only inside the table (the bridge uses
//   the cell it finds there without looking).
// Properties.GetAll and Value.SetCurrentValue (the bridge reads a third
// argument for it) are answered by the guard, and so is Action.DoAction,
// before the action is carried out (an action that opens a modal dialog
// would otherwise keep the caller, a screen reader, waiting until the dialog
// closes); D-Bus's own Introspectable and
// Peer calls are left to Qt D-Bus.  Everything else is refused.
//
// Pure: no state, any thread.
#pragma once

#include <QList>
#include <QString>
#include <QVariant>

enum class eAtSpiRoute {
    kBridge,  // hand the call to the bridge
    kGetAll,  // the guard answers Properties.GetAll
    kSetValue, // the guard answers Value.SetCurrentValue
    kDoAction, // the guard answers Action.DoAction, then carries it out
    kQtDBus,  // leave it to Qt D-Bus (introspection, ping)
    kRefuse,  // answer with the error below
};

struct sAtSpiVerdict {
    eAtSpiRoute route = eAtSpiRoute::kRefuse;
    QString errorName; // a D-Bus error name when refused
    QString errorText;
};

// What the checks need to know of the object called.
struct sAtSpiObject {
    int characters = -1; // text length, -1 without text
    int rows = -1;       // table rows and columns, -1 when not a table
    int columns = -1;
};

// The call's D-Bus interface and member, its signature and its arguments,
// on object.
sAtSpiVerdict RouteAtSpiCall(const QString &interface, const QString &member,
                             const QString &signature, const QList<QVariant> &arguments,
                             const sAtSpiObject &object);

// True when the AT-SPI interface declares property (Get); writable asks for
// Set.
bool IsAtSpiProperty(const QString &interface, const QString &property, bool writable = false);
