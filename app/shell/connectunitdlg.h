// File > Connect to Unit...: the units announced on the network (found
// while the dialog is open) and the recent ones in one list, and a line for
// a typed address (HOST[:PORT] or COMn, or a unit's name).  Choosing a row
// puts it in the line; Connect (or a double click, or Enter) ends the dialog
// with Chosen().
//
// Threads: GUI thread.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class cUnitListModel;

class cConnectUnitDlg : public QDialog {
    Q_OBJECT
public:
    // browse false: no browser (the list holds the recent units only).
    cConnectUnitDlg(QWidget *parent, const std::vector<std::string> &recent, bool browse = true);
    ~cConnectUnitDlg() override;

    // What to connect with once accepted: an announced name or a typed
    // address, trimmed.
    QString Chosen() const;
    // Whether text may be connected with: a unit the list names, or a good
    // HOST[:PORT] or COMn.  Pure but for the list.
    bool Acceptable(const QString &text) const;

    cUnitListModel *Model() const { return mModel; }
    QListView *List() const { return mList; }
    QLineEdit *Address() const { return mAddress; }
    QPushButton *ConnectButton() const { return mConnect; }
    QLabel *StatusLabel() const { return mStatus; }

private:
    void Update();

    cUnitListModel *mModel = nullptr;
    QListView *mList = nullptr;
    QLineEdit *mAddress = nullptr;
    QLabel *mStatus = nullptr;
    QPushButton *mConnect = nullptr;
    QString mSelected; // the row's connect value kept across the list's rebuilds
};
