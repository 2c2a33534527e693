// Every window opens within its screen's work area, whatever the scale factor makes of its size.
#include "style/ViewHost.h"

#include <QGuiApplication>
#include <QQuickView>
#include <QScreen>
#include <QWindow>

#include <gtest/gtest.h>

namespace orvo {
namespace {

TEST(ViewHostFitTest, AWindowOpensWithinTheWorkAreaOfItsScreen)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QRect area = screen->availableGeometry();
    struct Case {
        const char* name;
        QSize size;
        QSize minimum;
        QPoint position; // null: not placed, the window manager chooses
        QRect expected;
    };
    const Case cases[] = {
        {"larger than the area, least size too", area.size() + QSize(100, 40), area.size() + QSize(50, 20), {}, QRect(QPoint(), area.size())},
        {"fits where it is", QSize(300, 200), QSize(), area.topLeft() + QPoint(10, 10), QRect(area.topLeft() + QPoint(10, 10), QSize(300, 200))},
        {"placed past the bottom right", QSize(300, 200), QSize(), area.bottomRight() - QPoint(100, 50),
         QRect(area.bottomRight() + QPoint(1, 1) - QPoint(300, 200), QSize(300, 200))},
        {"larger and placed off the area", area.size() + QSize(10, 10), QSize(), area.topLeft() + QPoint(40, 40), area},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWindow window;
        window.setScreen(screen);
        if (!c.minimum.isEmpty())
            window.setMinimumSize(c.minimum);
        window.resize(c.size);
        if (!c.position.isNull())
            window.setPosition(c.position);
        ViewHost::fitOnScreen(window);
        EXPECT_EQ(window.size(), c.expected.size());
        if (!c.position.isNull()) {
            EXPECT_EQ(window.position(), c.expected.topLeft());
        }
        EXPECT_TRUE(window.minimumSize().width() <= window.width() && window.minimumSize().height() <= window.height());
    }

    // The way every window opens fits it: a view larger than the area, placed off it, opens inside.
    for (const bool takesFocus : {true, false}) {
        SCOPED_TRACE(takesFocus ? "takes the focus" : "leaves the focus");
        QQuickView view;
        view.setScreen(screen);
        view.setMinimumSize(area.size() + QSize(20, 20));
        view.resize(area.size() + QSize(60, 30));
        view.setPosition(area.topLeft() + QPoint(30, 30));
        ViewHost::present(&view, takesFocus);
        EXPECT_TRUE(view.isVisible());
        // Where the window manager puts the frame's edges is its own: the window and its frame's
        // corner are what was fitted.
        EXPECT_EQ(view.size(), area.size());
        EXPECT_EQ(view.framePosition(), area.topLeft());
    }
}

} // namespace
} // namespace orvo
