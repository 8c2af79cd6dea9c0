#include "menutables.h"

const char *const kMenuPopups[3] = {"&File", "&View", "&Help"};

const sMenuItem kMenuItems[] = {
    {0, "&Flatten", CM_FLATTEN, false},
    {0, nullptr, 0, false},
    {0, "E&xit\tAlt+F4", CM_EXIT, false},
    {1, "&Low Resolution", CM_LOW_RESOLUTION, true},
    {1, "&High Resolution", CM_HIGH_RESOLUTION, true},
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
