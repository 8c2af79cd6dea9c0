/*
 * Matches a D-Bus call against fixed tables and returns a verdict: a route to follow, or an error
 * name and text. RouteAtSpiCall looks at the interface and member first, then the signature, then
 * the values, and the first check that fails ends it. This order matters, because arguments are
 * read by index and only the signature check shows that they are there. The tables are constant
 * and nothing is kept between calls, so a verdict depends only on what is passed in.
 */
#include "app/desktop/atspicalls.h"

#include <QByteArray>

#include <algorithm>

namespace {

const char kAccessible[] = "org.a11y.atspi.Accessible";
const char kAction[] = "org.a11y.atspi.Action";
const char kApplication[] = "org.a11y.atspi.Application";
const char kComponent[] = "org.a11y.atspi.Component";
const char kEditableText[] = "org.a11y.atspi.EditableText";
const char kTable[] = "org.a11y.atspi.Table";
const char kTableCell[] = "org.a11y.atspi.TableCell";
const char kText[] = "org.a11y.atspi.Text";
const char kValue[] = "org.a11y.atspi.Value";
const char kProperties[] = "org.freedesktop.DBus.Properties";

const char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
const char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";
const char kUnknownProperty[] = "org.freedesktop.DBus.Error.UnknownProperty";
const char kReadOnly[] = "org.freedesktop.DBus.Error.PropertyReadOnly";
const char kNotSupported[] = "org.freedesktop.DBus.Error.NotSupported";

// A call has to match all three fields. The signature is a string of D-Bus type codes, such as i
// for a 32-bit integer, u for an unsigned one, s for a string and d for a double, so "iiu" stands
// for two integers and an unsigned number.
struct sMethod {
    const char *interface;
    const char *member;
    const char *signature; // the input arguments AT-SPI gives the method
};

// Every method the bridge answers, as AT-SPI declares it.
const sMethod kMethods[] = {
    {kAccessible, "GetChildAtIndex", "i"},
    {kAccessible, "GetChildren", ""},
    {kAccessible, "GetIndexInParent", ""},
    {kAccessible, "GetRelationSet", ""},
    {kAccessible, "GetRole", ""},
    {kAccessible, "GetRoleName", ""},
    {kAccessible, "GetLocalizedRoleName", ""},
    {kAccessible, "GetState", ""},
    {kAccessible, "GetAttributes", ""},
    {kAccessible, "GetApplication", ""},
    {kAccessible, "GetInterfaces", ""},
    {kAction, "DoAction", "i"},
    {kAction, "GetActions", ""},
    {kAction, "GetDescription", "i"},
    {kAction, "GetKeyBinding", "i"},
    {kAction, "GetName", "i"},
    {kApplication, "GetLocale", "u"},
    {kComponent, "Contains", "iiu"},
    {kComponent, "GetAccessibleAtPoint", "iiu"},
    {kComponent, "GetAlpha", ""},
    {kComponent, "GetExtents", "u"},
    {kComponent, "GetLayer", ""},
    {kComponent, "GetMDIZOrder", ""},
    {kComponent, "GetPosition", "u"},
    {kComponent, "GetSize", ""},
    {kComponent, "GrabFocus", ""},
    {kComponent, "SetExtents", "iiiiu"},
    {kComponent, "SetPosition", "iiu"},
    {kComponent, "SetSize", "ii"},
    {kEditableText, "CopyText", "ii"},
    {kEditableText, "CutText", "ii"},
    {kEditableText, "DeleteText", "ii"},
    {kEditableText, "InsertText", "isi"},
    {kEditableText, "PasteText", "i"},
    {kEditableText, "SetTextContents", "s"},
    {kText, "AddSelection", "ii"},
    {kText, "GetAttributeRun", "ib"},
    {kText, "GetAttributeValue", "is"},
    {kText, "GetAttributes", "i"},
    {kText, "GetCharacterAtOffset", "i"},
    {kText, "GetCharacterExtents", "iu"},
    {kText, "GetDefaultAttributeSet", ""},
    {kText, "GetDefaultAttributes", ""},
    {kText, "GetNSelections", ""},
    {kText, "GetOffsetAtPoint", "iiu"},
    {kText, "GetRangeExtents", "iiu"},
    {kText, "GetSelection", "i"},
    {kText, "GetText", "ii"},
    {kText, "GetTextAfterOffset", "iu"},
    {kText, "GetTextAtOffset", "iu"},
    {kText, "GetTextBeforeOffset", "iu"},
    {kText, "RemoveSelection", "i"},
    {kText, "SetCaretOffset", "i"},
    {kText, "SetSelection", "iii"},
    {kValue, "SetCurrentValue", "d"},
    // Tables (the lists of the file dialogs).
    {kTable, "GetAccessibleAt", "ii"},
    {kTable, "GetIndexAt", "ii"},
    {kTable, "GetColumnAtIndex", "i"},
    {kTable, "GetRowAtIndex", "i"},
    {kTable, "GetColumnDescription", "i"},
    {kTable, "GetRowDescription", "i"},
    {kTable, "GetRowColumnExtentsAtIndex", "i"},
    {kTable, "GetColumnExtentAt", "ii"},
    {kTable, "GetRowExtentAt", "ii"},
    {kTable, "GetColumnHeader", "i"},
    {kTable, "GetRowHeader", "i"},
    {kTable, "GetSelectedColumns", ""},
    {kTable, "GetSelectedRows", ""},
    {kTable, "IsColumnSelected", "i"},
    {kTable, "IsRowSelected", "i"},
    {kTable, "IsSelected", "ii"},
    {kTable, "AddColumnSelection", "i"},
    {kTable, "AddRowSelection", "i"},
    {kTable, "RemoveColumnSelection", "i"},
    {kTable, "RemoveRowSelection", "i"},
    {kTableCell, "GetRowColumnSpan", ""},
};

// What a table method's numbers are: a row, a column, a cell (row and
// column) or the index of a cell.
enum class eTableArgs { kNone, kRow, kColumn, kCell, kIndex };

// Links a table method to the numbers it takes. InsideTable reads one argument for kRow, kColumn
// and kIndex and two for kCell, so the signature in kMethods has to provide that many.
struct sTableMethod {
    const char *member;
    eTableArgs args;
};

// A member without an entry here counts as kNone and gets no range check, so a new table method
// whose row, column or cell must be checked needs a line here as well as in kMethods.
const sTableMethod kTableMethods[] = {
    {"GetAccessibleAt", eTableArgs::kCell},       {"GetIndexAt", eTableArgs::kCell},
    {"GetColumnExtentAt", eTableArgs::kCell},     {"GetRowExtentAt", eTableArgs::kCell},
    {"IsSelected", eTableArgs::kCell},            {"GetRowColumnExtentsAtIndex", eTableArgs::kIndex},
    {"GetRowHeader", eTableArgs::kRow},           {"GetRowDescription", eTableArgs::kRow},
    {"IsRowSelected", eTableArgs::kRow},          {"AddRowSelection", eTableArgs::kRow},
    {"RemoveRowSelection", eTableArgs::kRow},     {"GetColumnHeader", eTableArgs::kColumn},
    {"GetColumnDescription", eTableArgs::kColumn}, {"IsColumnSelected", eTableArgs::kColumn},
    {"AddColumnSelection", eTableArgs::kColumn},  {"RemoveColumnSelection", eTableArgs::kColumn},
};

// True when the numbers of a table call lie inside the table.
bool InsideTable(const QString &member, const QList<QVariant> &arguments, const sAtSpiObject &object)
{
    eTableArgs args = eTableArgs::kNone;
    for (const sTableMethod &m : kTableMethods) {
        if (member == QLatin1String(m.member))
            args = m.args;
    }
    // A count of -1, used when the object is no table, admits no number; with 3 rows only 0, 1 and
    // 2 pass.
    const auto within = [](int n, int count) { return n >= 0 && n < count; };
    switch (args) {
    case eTableArgs::kNone: return true;
    case eTableArgs::kRow: return within(arguments.at(0).toInt(), object.rows);
    case eTableArgs::kColumn: return within(arguments.at(0).toInt(), object.columns);
    case eTableArgs::kCell:
        return within(arguments.at(0).toInt(), object.rows) && within(arguments.at(1).toInt(), object.columns);
    // Indexes run over rows times columns: 3 rows of 4 columns allow 0 to 11. The columns are held
    // at 0 or more because -1 times -1 would give 1 and let index 0 through for an object that is
    // no table.
    case eTableArgs::kIndex:
        return within(arguments.at(0).toInt(), object.rows * std::max(0, object.columns));
    }
    return false;
}

struct sProperty {
    const char *interface;
    const char *name;
    bool writable;
};

// Every property the bridge answers.
const sProperty kPropertyTable[] = {
    {kAccessible, "Name", false},
    {kAccessible, "Description", false},
    {kAccessible, "Parent", false},
    {kAccessible, "ChildCount", false},
    {kAction, "NActions", false},
    {kApplication, "Id", true},
    {kApplication, "ToolkitName", false},
    {kApplication, "Version", false},
    {kText, "CaretOffset", false},
    {kText, "CharacterCount", false},
    {kValue, "CurrentValue", true},
    {kValue, "MaximumValue", false},
    {kValue, "MinimumIncrement", false},
    {kValue, "MinimumValue", false},
    {kTable, "Caption", false},
    {kTable, "Summary", false},
    {kTable, "NRows", false},
    {kTable, "NColumns", false},
    {kTable, "NSelectedRows", false},
    {kTable, "NSelectedColumns", false},
    {kTableCell, "ColumnSpan", false},
    {kTableCell, "Position", false},
    {kTableCell, "RowSpan", false},
    {kTableCell, "Table", false},
};

// Both names are needed, since a member can occur in two interfaces: GetAttributes takes no
// argument in Accessible and one integer in Text. The result points into the constant table, or is
// null when nothing matches.
const sMethod *FindMethod(const QString &interface, const QString &member)
{
    for (const sMethod &m : kMethods) {
        if (interface == QLatin1String(m.interface) && member == QLatin1String(m.member))
            return &m;
    }
    return nullptr;
}

sAtSpiVerdict Route(eAtSpiRoute route) { return {route, QString(), QString()}; }

sAtSpiVerdict Refuse(const char *name, const QString &text)
{
    return {eAtSpiRoute::kRefuse, QString::fromLatin1(name), text};
}

} // namespace

// With writable true, a read-only property such as NRows gives false, the same result as an
// unknown name, so a caller that wants to tell the two apart has to ask twice.
bool IsAtSpiProperty(const QString &interface, const QString &property, bool writable)
{
    for (const sProperty &p : kPropertyTable) {
        if (interface == QLatin1String(p.interface) && property == QLatin1String(p.name))
            return p.writable || !writable;
    }
    return false;
}

// The arguments must be the ones that signature describes: the text of the signature is compared,
// but the list itself is not counted before it is read by index.
sAtSpiVerdict RouteAtSpiCall(const QString &interface, const QString &member,
                             const QString &signature, const QList<QVariant> &arguments,
                             const sAtSpiObject &object)
{
    const int characterCount = object.characters;
    if (interface == QLatin1String("org.freedesktop.DBus.Introspectable") ||
        interface == QLatin1String("org.freedesktop.DBus.Peer"))
        return Route(eAtSpiRoute::kQtDBus);

    if (interface == QLatin1String(kProperties)) {
        const bool getAll = member == QLatin1String("GetAll");
        const bool get = member == QLatin1String("Get");
        const bool set = member == QLatin1String("Set");
        // Stays null for any other member, which is how an unknown Properties method is
        // recognised. A Get sent with "s" is refused with the text "Get takes (ss), not (s)".
        const char *wanted = getAll ? "s" : get ? "ss" : set ? "ssv" : nullptr;
        if (!wanted)
            return Refuse(kUnknownMethod, QStringLiteral("No method %1 in %2").arg(member, interface));
        if (signature != QLatin1String(wanted))
            return Refuse(kInvalidArgs, QStringLiteral("%1 takes (%2), not (%3)")
                                            .arg(member, QLatin1String(wanted), signature));
        // GetAll leaves before the property name is read, because it carries just the interface
        // name and arguments.at(1) would not exist.
        if (getAll)
            return Route(eAtSpiRoute::kGetAll);
        const QString ofInterface = arguments.at(0).toString();
        const QString property = arguments.at(1).toString();
        // Asked first as a read, so an unknown name gives UnknownProperty and only a known one
        // goes on to the read-only check: Set of Text.CaretOffset ends in PropertyReadOnly. Both
        // names come from the caller; passing them to arg together fills them in one pass, so a %
        // sign inside them is not expanded.
        if (!IsAtSpiProperty(ofInterface, property))
            return Refuse(kUnknownProperty, QStringLiteral("No property %1 in %2").arg(property, ofInterface));
        if (set && !IsAtSpiProperty(ofInterface, property, true))
            return Refuse(kReadOnly, QStringLiteral("Property %1 of %2 is read-only").arg(property, ofInterface));
        return Route(eAtSpiRoute::kBridge);
    }

    // The bridge has no answer it can send for this one (its reply type
    // cannot be marshalled): the caller would wait for its time-out.
    if (interface == QLatin1String(kText) && member == QLatin1String("GetBoundedRanges"))
        return Refuse(kNotSupported, QStringLiteral("GetBoundedRanges is not supported"));
    const sMethod *method = FindMethod(interface, member);
    if (!method)
        return Refuse(kUnknownMethod, QStringLiteral("No method %1 in %2").arg(member, interface));
    // Past this check the number and types of the arguments are settled, so the at(0), at(1) and
    // at(2) below exist.
    if (signature != QLatin1String(method->signature))
        return Refuse(kInvalidArgs, QStringLiteral("%1 takes (%2), not (%3)")
                                        .arg(member, QLatin1String(method->signature), signature));
    // SetCurrentValue is the only Value method in kMethods, so the interface alone identifies it.
    if (interface == QLatin1String(kValue))
        return Route(eAtSpiRoute::kSetValue);
    if (interface == QLatin1String(kAction) && member == QLatin1String("DoAction"))
        return Route(eAtSpiRoute::kDoAction);
    if (interface == QLatin1String(kText) && member == QLatin1String("GetRangeExtents")) {
        const int start = arguments.at(0).toInt();
        const int end = arguments.at(1).toInt();
        // An end of -1 is let through, and start may equal the character count: for 10 characters,
        // start 0 to 10 and end -1 to 10 pass. An object without text has a count of -1, which no
        // start can satisfy, so it is refused.
        if (start < 0 || start > characterCount || end < -1 || end > characterCount)
            return Refuse(kInvalidArgs, QStringLiteral("Range %1 to %2 is outside the text").arg(start).arg(end));
    }
    if (interface == QLatin1String(kTable) && !InsideTable(member, arguments, object))
        return Refuse(kInvalidArgs, QStringLiteral("%1: outside the table").arg(member));
    if (interface == QLatin1String(kEditableText) && member == QLatin1String("InsertText")) {
        const int length = arguments.at(2).toInt();
        // The length is measured in UTF-8 bytes, not in characters: a single accented letter that
        // takes two bytes accepts a length of 2 but not 3.
        if (length < 0 || length > arguments.at(1).toString().toUtf8().size())
            return Refuse(kInvalidArgs, QStringLiteral("Length %1 does not fit the text").arg(length));
    }
    return Route(eAtSpiRoute::kBridge);
}
