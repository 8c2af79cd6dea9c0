// The contact-details box (dialog 1): the maker's particulars with two bold
// headings.
#pragma once

#include <QDialog>
#include <QFont>

class QLabel;

class cContactDlg : public QDialog {
    Q_OBJECT
public:
    enum : int { kEnquiriesHeading = 120, kSupportHeading = 104 };

    // Builds the dialog from its template and runs its set-up.  GUI thread.
    explicit cContactDlg(QWidget *parent);
    ~cContactDlg() override;

    QLabel *Control(int id) const;

private:
    void SetupWindow();

    QLabel *mSupportHeading = nullptr;
    QLabel *mEnquiriesHeading = nullptr;
    QFont mBoldFont;
};
