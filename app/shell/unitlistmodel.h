// The units File > Connect to Unit... offers: those announced on the network
// now (browsed live while the model lives, comms/unitbrowser.h), then the
// recent ones no unit announces at the moment.  Each row shows a text and
// carries what the display connects with (Qt::UserRole): an announced
// unit's name, or the recent entry as it was typed or chosen.
//
// Threads: GUI thread.  The browser's hooks run on its own thread and only
// post to this object; the destructor stops the browser (which waits for
// the browser's thread, whose hooks never wait for the GUI thread) before
// anything else goes.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "comms/unitbrowser.h"

class cUnitListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum eRole : int { kConnectRole = Qt::UserRole, kAnnouncedRole };

    // Lists recent (newest first) and, with browse, starts browsing.  GUI
    // thread.
    explicit cUnitListModel(const std::vector<std::string> &recent, bool browse = true, QObject *parent = nullptr);
    ~cUnitListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // What the browser says, as it reaches the GUI thread.  GUI thread;
    // public for the hooks' posted calls.
    void UnitFound(const sUnitService &unit);
    void UnitLost(const QString &name);
    void DaemonState(bool available);

    // The hooks that post to this model from any thread: the browser's, or
    // a test's stand-in.  GUI thread (the hooks themselves: any thread).
    cUnitBrowser::sHooks PostingHooks();

    // "Looking for units on the network..." and the like.  GUI thread.
    QString Status() const { return mStatus; }
    int AnnouncedCount() const { return static_cast<int>(mAnnounced.size()); }

signals:
    void StatusChanged(const QString &status);

private:
    void Rebuild();
    void SetStatus(const QString &status);

    struct sRow {
        QString text;
        QString connect;
        bool announced = false;
    };
    std::vector<sUnitService> mAnnounced; // in the order found
    QStringList mRecent;
    std::vector<sRow> mRows;
    QString mStatus;
    std::unique_ptr<cUnitBrowser> mBrowser;
};
