/*
 * Turns a table of rectangles and texts into the labels of a fixed-size box. The constructor sets
 * the font first, sizes the dialog, makes one label per row and notes the two heading rows on the
 * way; SetupWindow then gives those a bold font. The labels are children of the dialog, which
 * deletes them, and carry their number as object name, which is how Control finds them.
 */
#include "app/shell/contactdlg.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include "widgets/bitmapresource.h"
#include "app/desktop/dialogunits.h"
#include "resources/pictures.h"

namespace {

struct sControl {
    int id;
    int x, y, width, height;
    const char *text; // null: the logo picture
};

// The template.  The maker's particulars are fictional: addresses under
// example.org and telephone numbers from the range kept for drama.
const sControl kControls[] = {
    {101, 12, 4, 153, 22, nullptr},
    {118, 40, 30, 72, 8, "Tarvo Limited"},
    {119, 12, 38, 16, 8, "site :"},
    {102, 40, 38, 228, 8, "Unit 4, Example Park, Fenbridge FB1 2AB, United Kingdom"},
    {111, 12, 46, 20, 8, "web :"},
    {112, 40, 46, 92, 8, "fenwave.example.org"},
    {120, 12, 62, 84, 8, "General Enquiries :"},
    {116, 12, 74, 24, 8, "email :"},
    {117, 60, 74, 84, 8, "sales@example.org"},
    {106, 12, 82, 16, 8, "tel :"},
    {114, 60, 82, 184, 8, "+44 20 7946 0100 (Monday to Friday 9.00 to 17.30)"},
    {110, 12, 90, 20, 8, "fax :"},
    {113, 60, 90, 76, 8, "+44 20 7946 0101"},
    {104, 12, 110, 112, 8, "Technical Support :"},
    {116, 12, 122, 20, 8, "email :"},
    {109, 60, 122, 88, 8, "support@example.org"},
    {105, 12, 130, 32, 8, "direct tel :"},
    {115, 60, 130, 180, 8, "+44 20 7946 0102 (Monday to Friday 9.00 to 18.00)"},
    {107, 60, 138, 192, 8, "+44 20 7946 0103 (Saturday and Sunday 10.00 to 16.00)"},
};

} // namespace

cContactDlg::cContactDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName("1");
    setWindowTitle("Tarvo Contact Details");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(DialogTemplateFont());
    // The conversion is made from the dialog's font, so setFont has to come first; the window size
    // and each rectangle below depend on it.
    const cDialogUnits du(font());
    setFixedSize(du.X(281), du.Y(177));

    for (const auto &c : kControls) {
        auto *label = new QLabel(this);
        label->setObjectName(QString::number(c.id));
        if (c.text) {
            label->setText(QString::fromUtf8(c.text));
            // Keeps Qt from guessing at rich text, so the table's strings appear literally.
            label->setTextFormat(Qt::PlainText);
            // The template's widths were made for a narrower face: let the
            // text run to the dialog's right margin instead of cutting it.
            const QRect r = du.Rect(c.x, c.y, c.width, c.height);
            // width() is already the fixed width set above. The row for 118 starts at 40 and is 72
            // units wide; in a 281-unit dialog it grows to about 281 - 40 - 4 = 237.
            label->setGeometry(r.x(), r.y(), std::max(r.width(), width() - r.x() - du.X(4)), r.height());
        } else {
            const QImage logo = ReadBitmapResource(kPicLogo);
            label->setPixmap(QPixmap::fromImage(logo));
            const QRect r = du.Rect(c.x, c.y, c.width, c.height);
            // A picture that was read sets the label's size; otherwise the label stays empty in
            // its 153 by 22 unit rectangle.
            label->setGeometry(r.x(), r.y(), logo.isNull() ? r.width() : PictureSize(logo).width(),
                               logo.isNull() ? r.height() : PictureSize(logo).height());
        }
        if (c.id == kSupportHeading)
            mSupportHeading = label;
        if (c.id == kEnquiriesHeading)
            mEnquiriesHeading = label;
    }
    auto *ok = new QPushButton("OK", this);
    ok->setObjectName("ok");
    ok->setGeometry(du.Rect(104, 155, 50, 14));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // Comes after the loop because it needs the heading pointers found there.
    SetupWindow();
}

cContactDlg::~cContactDlg() = default;

void cContactDlg::SetupWindow()
{
    // The headings take the dialog's own font at weight 700.
    mBoldFont = font();
    mBoldFont.setWeight(QFont::Bold);
    // The pointer stays null if the table has no row with the heading's number.
    if (mEnquiriesHeading)
        mEnquiriesHeading->setFont(mBoldFont);
    if (mSupportHeading)
        mSupportHeading->setFont(mBoldFont);
}

QLabel *cContactDlg::Control(int id) const
{
    return findChild<QLabel *>(QString::number(id));
}
