// The program's command ids, menu 100 and accelerator table 100.
#pragma once

#include <QKeySequence>
#include <QString>

enum : int {
    CM_HELP_CONTENTS = 2001,
    CM_HELP_ON_HELP = 2002,
    CM_ABOUT = 2009,
    CM_HIGH_RESOLUTION = 2011,
    CM_LOW_RESOLUTION = 2012,
    CM_EXAMPLE1 = 2013,
    CM_EXAMPLE2 = 2014,
    CM_EXAMPLE3 = 2015,
    CM_CTRL_D = 2016,
    CM_FLATTEN = 11847,
    CM_CONTACT = 11849,
    CM_WEB_SITE = 11850,
    CM_EXIT = 24310,
    // Edit, preset and zoom commands (no menu of the resource: their menus
    // are built by the edit and preset controllers).
    CM_UNDO = 24400,
    CM_REDO = 24401,
    CM_COMPARE_AB = 24402,
    CM_COPY_A_TO_B = 24403,
    CM_COPY_B_TO_A = 24404,
    CM_OPEN_PRESET = 24410,
    CM_SAVE_PRESET = 24411,
    CM_SAVE_PRESET_AS = 24412,
    CM_CONNECT_UNIT = 24420, // File > Connect to Unit... (app/shell/unitconnector.h)
    // View > Zoom (built by the frame).
    CM_ZOOM_IN = 24430,
    CM_ZOOM_OUT = 24431,
    CM_ZOOM_100 = 24432,
    CM_ZOOM_150 = 24433,
    CM_ZOOM_200 = 24434,
};

// One item of a pop-up menu; a null text is a separator.
struct sMenuItem {
    int popup;        // index into kMenuPopups
    const char *text; // with "&" for the mnemonic and "\t" before the key text
    int id;
    bool checked;     // check mark in the resource (replaced when the menu opens)
};

extern const char *const kMenuPopups[3];
extern const sMenuItem kMenuItems[];
extern const int kMenuItemCount;

// Accelerators: the key (with modifiers) and the command it sends.
struct sAccelerator {
    QKeyCombination key;
    int id;
};

extern const sAccelerator kAccelerators[];
extern const int kAcceleratorCount;

// The accelerator's command for key (modifiers included), or 0.  Pure.
int AcceleratorCommand(QKeyCombination key);
// The first accelerator key of command id, or Qt::Key_unknown.  Pure.
QKeyCombination AcceleratorKey(int id);
// What a menu item shows: its text, and after a tab its accelerator's key
// when the table has one and the text names no key yet ("&Flatten\tAlt+F").
// Only text: the key itself stays with the accelerator table.  Pure.
QString MenuItemText(const sMenuItem &item);
