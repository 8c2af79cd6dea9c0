/*
 * Keeps the switch state in an atomic beside the box, so GetState never touches the widget. A
 * state set from outside is stored first and then posted, and event() selects the item on the GUI
 * thread. A user's pick goes the other way, through TakeSelection.
 */
#include "widgets/combolistswtdrv.h"

#include <QLineEdit>

#include "widgets/widgetevents.h"

cComboListSwtDrv::cComboListSwtDrv(QWidget *parent, const char *name, uint8_t initialIndex,
                                   int controlId, int x, int y, int width, int height,
                                   uint32_t style, uint16_t textLimit)
    : QComboBox(parent), cSwitchBaseDriver(name), mSelection(initialIndex), mControlId(controlId)
{
    setObjectName(QString::fromUtf8(name));
    const uint32_t kind = style & 3u;
    // The edit field exists only once the box is editable, so the text limit is set inside this
    // branch.
    if (kind == kStyleSimple || kind == kStyleDropDown) {
        setEditable(true);
        if (textLimit > 0)
            lineEdit()->setMaxLength(textLimit);
    }
    setGeometry(x, y, width, height);
    setCurrentIndex(initialIndex);
}

cComboListSwtDrv::~cComboListSwtDrv()
{
    DeleteNetObject();
}

void cComboListSwtDrv::PostSelection(uint8_t index)
{
    PostMessageTo(this, kSelectMessage, index, 0);
}

uint8_t cComboListSwtDrv::GetState()
{
    return mSelection.load();
}

void cComboListSwtDrv::SetState(uint8_t state)
{
    mSelection.store(state);
    PostSelection(state);
}

void cComboListSwtDrv::TakeSelection()
{
    // With no item selected the index is -1, which is stored as 255.
    mSelection.store(static_cast<uint8_t>(currentIndex() & 0xFF));
}

bool cComboListSwtDrv::event(QEvent *e)
{
    if (e->type() == cPostedMessageEvent::Type()) {
        auto *m = static_cast<cPostedMessageEvent *>(e);
        if (m->Message() == kSelectMessage) {
            setCurrentIndex(static_cast<int>(m->WParam()));
            return true;
        }
    }
    return QComboBox::event(e);
}
