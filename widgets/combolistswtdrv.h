// cComboListSwtDrv: a combo box whose selected item index is the state of a
// switch net object.  A state from the net is stored and posted to the box,
// which selects the item on the GUI thread; the window that owns the box
// calls TakeSelection() when the user picks an item, so the next scan reports
// it.
#pragma once

#include <QComboBox>
#include <atomic>
#include <cstdint>

#include "control/switch.h"

class cComboListSwtDrv : public QComboBox, public cSwitchBaseDriver {
    Q_OBJECT

public:
    // Combo-box styles of the original toolkit: the low two bits pick the
    // kind (1 simple and 2 drop-down, both with an edit field; 3 drop-down
    // list, choose only).
    enum : uint32_t { kStyleSimple = 1, kStyleDropDown = 2, kStyleDropDownList = 3 };

    // A box at (x, y) of width x height; textLimit limits the edit field (0:
    // none).  Selects initialIndex (which has no effect while the list is
    // empty).  GUI thread.
    cComboListSwtDrv(QWidget *parent, const char *name, uint8_t initialIndex, int controlId, int x,
                     int y, int width, int height, uint32_t style, uint16_t textLimit);
    // Destroys the switch object first.  GUI thread.
    ~cComboListSwtDrv() override;

    // Posts "select item index" (kWmUser + 255) to the box.  Any thread.
    void PostSelection(uint8_t index);
    // The stored selection.  Any thread.
    uint8_t GetState() override;
    // Stores state as the selection and posts it to the box.  Any thread.
    void SetState(uint8_t state) override;
    // Takes the list's current selection (truncated to 8 bits) as the state.
    // GUI thread.
    void TakeSelection();

    int ControlId() const { return mControlId; }

    static constexpr uint32_t kSelectMessage = 0x0400 + 255;

protected:
    bool event(QEvent *e) override;

private:
    std::atomic<uint8_t> mSelection; // shared with the poll thread
    const int mControlId;
};
