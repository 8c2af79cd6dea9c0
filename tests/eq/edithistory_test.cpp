// The edit history as a table of operations and what each must leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eq/edithistory.h"
#include "eq/eqslots.h"
#include "eq/eqzoomline.h"

namespace {

// A snapshot told apart by one number: band 1's gain code.
edit::sSnapshot S(int gain)
{
    edit::sSnapshot s;
    s.eq = preset::flatState();
    s.other = preset::flatState();
    s.eq.bands[0].gain = static_cast<int16_t>(gain);
    return s;
}

struct sOp {
    char op;          // 'r' record, 'b' rebase, 'u' undo, 'd' redo
    int gain;         // r, b: the state's gain; u, d: the gain expected back (-1: none)
    const char *name; // r: the step's name
};

struct sCase {
    const char *what;
    size_t limit;
    std::vector<sOp> ops;
    int current;            // the current state's gain at the end
    size_t undo, redo;      // steps left each way
    std::string undoName, redoName;
};

} // namespace

TEST(EditHistory, OperationsLeaveTheExpectedStatesAndNames)
{
    const sCase cases[] = {
        {"nothing done", 10, {{'u', -1, ""}, {'d', -1, ""}}, 0, 0, 0, "", ""},
        {"two steps undone and redone",
         10,
         {{'r', 1, "LF Gain"}, {'r', 2, "LM Frequency"}, {'u', 1, ""}, {'u', 0, ""}, {'u', -1, ""}, {'d', 1, ""}},
         1, 1, 1, "LF Gain", "LM Frequency"},
        {"a step that changes nothing is not kept", 10, {{'r', 1, "A"}, {'r', 1, "B"}}, 1, 1, 0, "A", ""},
        {"a new step after an undo ends the redo branch",
         10,
         {{'r', 1, "A"}, {'r', 2, "B"}, {'u', 1, ""}, {'r', 5, "C"}, {'d', -1, ""}},
         5, 2, 0, "C", ""},
        {"a change made elsewhere ends the redo branch, keeps the steps before and stays in them",
         10,
         {{'r', 1, "A"}, {'r', 2, "B"}, {'u', 1, ""}, {'b', 7, ""}, {'d', -1, ""}, {'u', 7, ""}, {'d', 7, ""}},
         7, 1, 0, "A", ""},
        {"the oldest steps go past the limit",
         2,
         {{'r', 1, "A"}, {'r', 2, "B"}, {'r', 3, "C"}, {'u', 2, ""}, {'u', 1, ""}, {'u', -1, ""}},
         1, 0, 2, "", "B"},
    };
    for (const sCase &c : cases) {
        SCOPED_TRACE(c.what);
        edit::cEditHistory h(S(0), c.limit);
        for (const sOp &op : c.ops) {
            const edit::sSnapshot *back = nullptr;
            switch (op.op) {
            case 'r': h.Record(op.name, S(op.gain)); continue;
            case 'b': h.Rebase(S(op.gain)); continue;
            case 'u': back = h.Undo(); break;
            case 'd': back = h.Redo(); break;
            }
            if (op.gain < 0) {
                EXPECT_EQ(back, nullptr);
            } else {
                ASSERT_NE(back, nullptr);
                EXPECT_EQ(back->eq.bands[0].gain, op.gain);
            }
        }
        EXPECT_EQ(h.Current(), S(c.current));
        EXPECT_EQ(h.UndoCount(), c.undo);
        EXPECT_EQ(h.RedoCount(), c.redo);
        EXPECT_EQ(h.UndoName(), c.undoName);
        EXPECT_EQ(h.RedoName(), c.redoName);
    }
}

// A change made elsewhere stays when the steps made here are undone.
TEST(EditHistory, AChangeMadeElsewhereSurvivesTheUndoOfEarlierSteps)
{
    edit::cEditHistory h(S(0));
    h.Record("LF Gain", S(5));
    edit::sSnapshot elsewhere = S(5);
    elsewhere.eq.bands[2].frequency = 45000;
    elsewhere.eq.level = -512;
    h.Rebase(elsewhere);
    const edit::sSnapshot *back = h.Undo();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->eq.bands[0].gain, 0) << "the step here is undone";
    EXPECT_EQ(back->eq.bands[2].frequency, 45000) << "the change made elsewhere stays";
    EXPECT_EQ(back->eq.level, -512);
    EXPECT_EQ(*h.Redo(), elsewhere);
}

TEST(EditHistory, AHundredAndFiftyStepsUndoToTheStartAndRedoToTheEnd)
{
    edit::cEditHistory h(S(0));
    for (int i = 1; i <= 150; ++i)
        ASSERT_TRUE(h.Record("step", S(i)));
    for (int i = 149; i >= 0; --i) {
        const edit::sSnapshot *s = h.Undo();
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(*s, S(i));
    }
    EXPECT_FALSE(h.CanUndo());
    for (int i = 1; i <= 150; ++i)
        ASSERT_EQ(*h.Redo(), S(i));
    EXPECT_FALSE(h.CanRedo());
}

// B's lines in a state file: written after A's preset, read back to the same
// codes, skipped by the preset reader, and nothing without them.
TEST(SlotB, LinesReadBackAndLeaveThePresetAlone)
{
    preset::sEqState a = preset::flatState(), b = preset::flatState();
    a.bands[0].gain = 512;
    b.bands[2] = {-700, 45000, 300, peq::kBell, static_cast<uint8_t>(peq::kBandOffFlag | 1)};
    b.level = -256;
    b.bypass = 1;
    for (bool active : {false, true}) {
        SCOPED_TRACE(active);
        const std::string text = preset::formatPreset(a) + preset::formatSlotB(b, active);
        const preset::sSlotB slot = preset::readSlotB(text);
        ASSERT_TRUE(slot.present) << text;
        EXPECT_EQ(slot.state, b);
        EXPECT_EQ(slot.active, active);
        const preset::sReadResult r = preset::readPreset(text);
        ASSERT_TRUE(r.loaded);
        EXPECT_TRUE(r.diagnostics.empty()) << preset::describe(r.diagnostics.front());
        EXPECT_EQ(r.state, a) << "B's lines do not reach A";
        EXPECT_NE(text.find("\n# Fenwave Slot B: Filter 3: OFF PK"), std::string::npos) << text;
    }
    const preset::sSlotB none = preset::readSlotB(preset::formatPreset(a) + "# Fenwave Slot: B\n");
    EXPECT_FALSE(none.present);
    EXPECT_FALSE(none.active) << "no B without its lines";
}

// The zoom's line in a state file: none at 100 %, read back at 150 and 200,
// anything else read as 100; the preset reader passes over it without a word.
TEST(ZoomLine, WrittenOnlyAboveAHundredAndReadBack)
{
    const preset::sEqState a = preset::flatState();
    struct {
        std::string line;
        int zoom;
    } cases[] = {
        {preset::formatZoomLine(100), 100},
        {preset::formatZoomLine(150), 150},
        {preset::formatZoomLine(200), 200},
        {preset::formatZoomLine(175), 100},
        {"# Fenwave Zoom: 300\n", 100},
        {"# Fenwave Zoom: 150 %\n", 100},
        {"# Fenwave Zoom: 200\r\n", 200},
        {"# Fenwave Zoom: 150\n# Fenwave Zoom: 200\n", 200}, // the last one counts
    };
    EXPECT_EQ(preset::formatZoomLine(100), "");
    EXPECT_EQ(preset::formatZoomLine(150), "# Fenwave Zoom: 150\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = preset::formatPreset(a) + c.line;
        EXPECT_EQ(preset::readZoomLine(text), c.zoom);
        const preset::sReadResult r = preset::readPreset(text);
        ASSERT_TRUE(r.loaded);
        EXPECT_TRUE(r.diagnostics.empty()) << (r.diagnostics.empty() ? "" : preset::describe(r.diagnostics.front()));
        EXPECT_EQ(r.state, a);
    }
}
