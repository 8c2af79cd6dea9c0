/*
 * Builds a fixed-size dialog whose labels are found by number, then fills them from the version
 * block it is given. The constructor lays the controls out and calls SetupWindow last, which
 * replaces a label's text only when the block yields the strings for it. ControlText reads the
 * result back through the same numbers, kept as object names.
 */
#include "app/shell/aboutdlg.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

#include <string>

#include "app/desktop/dialogunits.h"

namespace {
constexpr int kTextLimit = 255;
}

TFenwaveAboutDlg::TFenwaveAboutDlg(QWidget *parent, const sVersionBlock *block) : QDialog(parent)
{
    setObjectName("22000");
    setWindowTitle("About Fenwave");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The font must be set before cDialogUnits is made from it, or the positions and the fixed
    // size would be measured with another font.
    setFont(DialogTemplateFont());
    const cDialogUnits du(font());
    setFixedSize(du.X(204), du.Y(65));

    auto label = [&](int id, QRect r, Qt::Alignment align, const char *text) {
        auto *l = new QLabel(QString::fromUtf8(text), this);
        l->setObjectName(QString::number(id));
        l->setGeometry(r);
        l->setAlignment(align | Qt::AlignTop);
        l->setTextFormat(Qt::PlainText); // no prefix characters
        l->setWordWrap(true);
        return l;
    };
    mVersion = label(kVersionText, du.Rect(2, 14, 200, 8), Qt::AlignHCenter, "Version");
    mCopyright = label(kCopyrightText, du.Rect(2, 27, 200, 17), Qt::AlignHCenter, "");
    mSpecialBuild = label(kSpecialBuildText, du.Rect(136, 55, 66, 8), Qt::AlignRight, "");

    auto *icon = new QLabel(this);
    icon->setObjectName("-1");
    const QRect iconRect = du.Rect(2, 2, 21, 20);
    icon->setGeometry(iconRect);
    icon->setPixmap(QIcon(":/icons/fenwave.png").pixmap(32, 32));

    auto *ok = new QPushButton("OK", this);
    ok->setObjectName("1");
    ok->setGeometry(du.Rect(82, 48, 40, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Runs once and last: it needs the three labels, and it takes the middle word from mVersion
    // itself, so a second run would put the finished line between name and version.
    SetupWindow(block);
}

TFenwaveAboutDlg::~TFenwaveAboutDlg() = default;

void TFenwaveAboutDlg::SetupWindow(const sVersionBlock *block)
{
    const TProjectRCVersion version(block);
    const char *name = nullptr;
    const char *number = nullptr;
    // Both strings are needed, else the label keeps its plain "Version". A name "Fenwave" with
    // version "1.0" gives "Fenwave Version 1.0".
    if (version.GetProductName(name) && version.GetProductVersion(number)) {
        // "%s %s %s" of name, the control's text (at most 127 characters) and
        // the version; the result is kept to 127 characters.
        const std::string current = mVersion->text().left(127).toStdString();
        std::string line = std::string(name) + " " + current + " " + number;
        if (line.size() > 127)
            line.resize(127);
        mVersion->setText(QString::fromUtf8(line.c_str()));
    }
    const char *text = nullptr;
    if (version.GetLegalCopyright(text))
        mCopyright->setText(QString::fromUtf8(text).left(kTextLimit));
    if (version.GetSpecialBuild(text))
        mSpecialBuild->setText(QString::fromUtf8(text).left(kTextLimit));
}

QString TFenwaveAboutDlg::ControlText(int id) const
{
    // An id that belongs to no QLabel, such as the OK button's 1, gives an empty string.
    const auto *l = findChild<QLabel *>(QString::number(id));
    return l ? l->text() : QString();
}
