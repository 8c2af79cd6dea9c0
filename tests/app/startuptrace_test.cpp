// The start-up stamp is taken once the first frame is on the window system's
// side: under the offscreen platform a window can be grabbed from the screen
// only after its backing store was flushed, so the stamp's hook grabs it and
// finds what the paint drew.
#include <QColor>
#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include "app/desktop/startuptrace.h"

namespace {

class cStampingWindow : public QWidget {
public:
    cStampingWindow() { setFixedSize(64, 48); }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (paints++ == 0)
            NoteFirstPaint(this);
        QPainter painter(this);
        painter.fillRect(rect(), QColor(200, 30, 40));
    }
};

TEST(StartupTrace, FirstFrameIsStampedAfterItWasDrawnAndFlushed)
{
    int stamps = 0;
    bool grabbed = false;
    QColor centre;
    cStampingWindow window;
    SetFirstFrameHook([&] {
        ++stamps;
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        grabbed = !shot.isNull();
        if (grabbed)
            centre = shot.toImage().pixelColor(shot.width() / 2, shot.height() / 2);
    });
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stamps > 0; }, 30000));
    EXPECT_GE(window.paints, 1);
    EXPECT_TRUE(grabbed) << "stamped before the frame reached the window system";
    EXPECT_EQ(centre, QColor(200, 30, 40));
    // Later paints stamp nothing.
    window.update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.paints > 1; }, 30000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(stamps, 1);
    SetFirstFrameHook({});
}

// A window destroyed before its stamp is due takes the stamp with it.
TEST(StartupTrace, NoStampForAWindowThatIsGone)
{
    int stamps = 0;
    SetFirstFrameHook([&] { ++stamps; });
    {
        QWidget gone;
        NoteFirstPaint(&gone);
    }
    QWidget later;
    NoteFirstPaint(&later);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stamps > 0; }, 30000));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(stamps, 1);
    SetFirstFrameHook({});
}

} // namespace
