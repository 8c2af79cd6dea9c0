#include "app/shell/menutables.h"

const char *const kMenuPopups[3] = {"&File", "&View", "&Help"};

const sMenuItem kMenuItems[] = {
    {0, "&Flatten", CM_FLATTEN, false},
    {0, nullptr, 0, false},
    {0, "E&xit\tAlt+F4", CM_EXIT, false},
    {1, "&Low Resolution", CM_LOW_RESOLUTION, true},
    {1, "&High Resolution", CM_HIGH_RESOLUTION, true},
    {2, "&Help Contents", CM_HELP_CONTENTS, false}, // F1 from the menu
    {2, nullptr, 0, false},
    {2, "&Contact Tarvo Limited...", CM_CONTACT, false},
    {2, "&Visit the Tarvo Web Site...", CM_WEB_SITE, false},
    {2, nullptr, 0, false},
    {2, "&About...", CM_ABOUT, false},
};
const int kMenuItemCount = static_cast<int>(sizeof kMenuItems / sizeof kMenuItems[0]);

// Alt+F4 is the desktop's own close key; it is listed so that the frame also
// closes on it where no window manager takes the key.
const sAccelerator kAccelerators[] = {
    {Qt::ALT | Qt::Key_F, CM_FLATTEN},
    {Qt::ALT | Qt::Key_L, CM_LOW_RESOLUTION},
    {Qt::ALT | Qt::Key_H, CM_HIGH_RESOLUTION},
    {Qt::CTRL | Qt::Key_D, CM_CTRL_D},
    {QKeyCombination(Qt::Key_F1), CM_HELP_CONTENTS},
    {Qt::ALT | Qt::Key_F4, CM_EXIT},
    // Keys the table above leaves free.
    {Qt::CTRL | Qt::Key_Z, CM_UNDO},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, CM_REDO},
    {Qt::CTRL | Qt::Key_Y, CM_REDO},
    {Qt::CTRL | Qt::Key_B, CM_COMPARE_AB},
    {Qt::CTRL | Qt::Key_O, CM_OPEN_PRESET},
    {Qt::CTRL | Qt::Key_S, CM_SAVE_PRESET},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_S, CM_SAVE_PRESET_AS},
    // Ctrl++ is Ctrl+Shift+= on most layouts, Ctrl++ on the keypad.
    {Qt::CTRL | Qt::Key_Equal, CM_ZOOM_IN},
    {Qt::CTRL | Qt::Key_Plus, CM_ZOOM_IN},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Plus, CM_ZOOM_IN},
    {Qt::CTRL | Qt::Key_Minus, CM_ZOOM_OUT},
    {Qt::CTRL | Qt::Key_0, CM_ZOOM_100},
};
const int kAcceleratorCount = static_cast<int>(sizeof kAccelerators / sizeof kAccelerators[0]);

int AcceleratorCommand(QKeyCombination key)
{
    // The keypad flag does not make a different key.
    const QKeyCombination plain(key.keyboardModifiers() & ~Qt::KeypadModifier, key.key());
    for (int i = 0; i < kAcceleratorCount; ++i)
        if (kAccelerators[i].key == plain)
            return kAccelerators[i].id;
    return 0;
}

QKeyCombination AcceleratorKey(int id)
{
    for (int i = 0; i < kAcceleratorCount; ++i)
        if (kAccelerators[i].id == id)
            return kAccelerators[i].key;
    return QKeyCombination(Qt::Key_unknown);
}

QString MenuItemText(const sMenuItem &item)
{
    QString text = QString::fromLatin1(item.text);
    const QKeyCombination key = AcceleratorKey(item.id);
    if (!text.contains(QLatin1Char('\t')) && key.key() != Qt::Key_unknown)
        text += QLatin1Char('\t') + QKeySequence(key).toString(QKeySequence::NativeText);
    return text;
}
