/*
 * Holds a flat list of rows drawn from two sources, the units a network browser reports and a list
 * of recent names fixed at construction. The browser's callbacks become queued calls on this
 * object, so UnitFound, UnitLost and DaemonState change the data in the model's own thread. A
 * found or lost unit leads to Rebuild, which replaces all rows at once; the status text goes its
 * own way through SetStatus, which signals only real changes.
 */
#include "app/shell/unitlistmodel.h"

#include <QMetaObject>
#include <QPointer>

cUnitListModel::cUnitListModel(const std::vector<std::string> &recent, bool browse, QObject *parent)
    : QAbstractListModel(parent)
{
    for (const std::string &r : recent) mRecent << QString::fromStdString(r);
    Rebuild();
    if (!browse) return;
    // Set without StatusChanged, since nothing can be connected to the signal while the
    // constructor runs; the first text has to be read through Status().
    mStatus = "Looking for units on the network...";
    mBrowser = std::make_unique<cUnitBrowser>(PostingHooks());
    if (std::string error; !mBrowser->Start(error)) {
        mBrowser.reset();
        mStatus = "Units cannot be looked for (" + QString::fromStdString(error) + ").";
    }
}

cUnitListModel::~cUnitListModel()
{
    // No hook runs once this returns; what they posted is dropped with this
    // object.
    if (mBrowser) mBrowser->Stop();
}

cUnitBrowser::sHooks cUnitListModel::PostingHooks()
{
    QPointer<cUnitListModel> self(this);
    // The hook's argument may be gone by the time the queued call runs, so each hook captures a
    // copy of its data in the closure.
    auto post = [self](auto call) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, call] {
                if (self) call(*self);
            },
            Qt::QueuedConnection);
    };
    cUnitBrowser::sHooks hooks;
    hooks.found = [post](const sUnitService &unit) { post([unit](cUnitListModel &m) { m.UnitFound(unit); }); };
    hooks.lost = [post](const std::string &name) {
        post([name = QString::fromStdString(name)](cUnitListModel &m) { m.UnitLost(name); });
    };
    hooks.daemon = [post](bool available) { post([available](cUnitListModel &m) { m.DaemonState(available); }); };
    return hooks;
}

void cUnitListModel::UnitFound(const sUnitService &unit)
{
    bool known = false;
    // The name is the key: a unit announced again replaces its entry in place, so a changed
    // address or port adds no second row and the order stays.
    for (sUnitService &u : mAnnounced) {
        if (u.name == unit.name) {
            u = unit;
            known = true;
        }
    }
    if (!known) mAnnounced.push_back(unit);
    Rebuild();
}

void cUnitListModel::UnitLost(const QString &name)
{
    const std::string lost = name.toStdString();
    std::erase_if(mAnnounced, [&](const sUnitService &u) { return u.name == lost; });
    Rebuild();
}

void cUnitListModel::DaemonState(bool available)
{
    SetStatus(available ? "Looking for units on the network..."
                        : "No Avahi daemon runs: units cannot be found by name. Recent units and typed "
                          "addresses still connect.");
}

void cUnitListModel::SetStatus(const QString &status)
{
    if (status == mStatus) return;
    mStatus = status;
    emit StatusChanged(mStatus);
}

void cUnitListModel::Rebuild()
{
    // With A and B recent and B announced, the rows are B (announced), then A (recent). Only names
    // are compared, so a recent entry typed as an address stays listed beside the unit that has
    // it.
    std::vector<sRow> rows;
    QStringList announcedNames;
    for (const sUnitService &u : mAnnounced) {
        const QString name = QString::fromStdString(u.name);
        announcedNames << name;
        rows.push_back({name + "  (" + QString::fromStdString(u.address) + ":" + QString::number(u.port) + ")",
                        name, true});
    }
    // A recent entry that is announced now is listed once, as announced.
    for (const QString &r : mRecent)
        if (!announcedNames.contains(r)) rows.push_back({r + "  (recent)", r, false});
    // A reset makes views drop their selection and every index they hold.
    beginResetModel();
    mRows = std::move(rows);
    endResetModel();
}

int cUnitListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(mRows.size());
}

QVariant cUnitListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const sRow &row = mRows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return row.text;
    case kConnectRole: return row.connect;
    case kAnnouncedRole: return row.announced;
    default: return {};
    }
}
