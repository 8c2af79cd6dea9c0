// The About box (dialog 22000): product name and version, the copyright
// line and the special build, read from the program's version block.
#pragma once

#include <QDialog>

#include "app/desktop/rcversion.h"

class QLabel;

class TFenwaveAboutDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { kVersionText = 22001, kCopyrightText = 22002, kSpecialBuildText = 22003 };

    // Builds the dialog from its template and runs its set-up with the given
    // version block (the program's own unless a test passes another).
    // GUI thread.
    explicit TFenwaveAboutDlg(QWidget *parent, const sVersionBlock *block = &ProgramVersionBlock());
    ~TFenwaveAboutDlg() override;

    QString ControlText(int id) const;

private:
    void SetupWindow(const sVersionBlock *block);

    QLabel *mVersion;
    QLabel *mCopyright;
    QLabel *mSpecialBuild;
};
