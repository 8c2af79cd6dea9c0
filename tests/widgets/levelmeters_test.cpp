// The level meters' strip: hidden without meters, its levels in words for
// assistive technology, the clip lamp lit until a click clears it.
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "widgets/levelmeters.h"

// One strip is taken through its states in order, each part starting from what the part before it
// left behind.
TEST(LevelMeters, ShowLevelsInWordsAndClearTheLampOnAClick)
{
    QWidget window;
    window.resize(612, 432);
    auto *meters = new cLevelMeters(&window, QStringLiteral("Output level"), QRect(450, 413, 150, 14));
    window.show();
    EXPECT_FALSE(meters->isVisible()) << "no sound: nothing shown";
    EXPECT_EQ(meters->accessibleName(), QStringLiteral("Output level"));

    // The text keeps one decimal, rounded: -9.04 reads as -9.0, and -0.05f, stored a little beyond
    // -0.05, reads as -0.1. The silent constant becomes a word, not a number.
    spectrum::sMeter two[2];
    two[0].peakDb = -6.0f;
    two[0].rmsDb = -9.04f;
    two[1].peakDb = -0.05f;
    two[1].rmsDb = spectrum::kSilentDb;
    two[1].clipped = true;
    meters->setMeters(two, 2);
    EXPECT_TRUE(meters->isVisible());
    EXPECT_TRUE(meters->clipped());
    const QString words = QStringLiteral("left peak -6.0 dB, RMS -9.0 dB; right peak -0.1 dB, RMS silent; clipped");
    EXPECT_EQ(meters->levelsText(), words);
    EXPECT_EQ(meters->accessibleDescription(), words);

    QSignalSpy cleared(meters, &cLevelMeters::clipCleared);
    QTest::mouseClick(meters, Qt::LeftButton);
    EXPECT_EQ(cleared.count(), 1);
    EXPECT_FALSE(meters->clipped());
    EXPECT_FALSE(meters->accessibleDescription().contains(QStringLiteral("clipped")));

    // A lone meter is named by its number instead of left or right.
    spectrum::sMeter one[1];
    one[0].peakDb = -20.0f;
    one[0].rmsDb = -23.0f;
    meters->setMeters(one, 1);
    EXPECT_EQ(meters->levelsText(), QStringLiteral("channel 1 peak -20.0 dB, RMS -23.0 dB"));

    // No meters is a null array with a count of 0, and it hides the strip again.
    meters->setMeters(nullptr, 0);
    EXPECT_FALSE(meters->isVisible());
}
