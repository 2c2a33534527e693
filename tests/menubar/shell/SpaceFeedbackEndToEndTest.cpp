// The desktop-switch panel under a real window manager (openbox on the private display): it must be
// in sight on the desktop the switch goes to, not left behind with the one being left.
#include "platform/x11/X11Connection.h"
#include "style/ViewHost.h"
#include "switcherpanel/SpaceFeedbackWindow.h"
#include "support/XDisplay.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QPixmap>
#include <QQuickView>
#include <QScreen>
#include <QPalette>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace orvo::test {

extern bool shellDisplayReady;
extern QString shellDisplayProblem;

namespace {

void sendToWindowManager(X11Connection& x, xcb_window_t window, const char* type, std::uint32_t value)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = x.atom(type);
    event.data.data32[0] = value;
    event.data.data32[1] = XCB_CURRENT_TIME;
    event.data.data32[2] = 2;
    xcb_send_event(x.xcb(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(x.xcb());
}

std::optional<std::uint32_t> cardinal(X11Connection& x, xcb_window_t window, const char* name)
{
    const auto words = x.property(window, x.atom(name), 1).words();
    return words.empty() ? std::nullopt : std::optional<std::uint32_t>(words.front());
}

bool viewable(X11Connection& x, xcb_window_t window)
{
    auto* reply = xcb_get_window_attributes_reply(x.xcb(), xcb_get_window_attributes(x.xcb(), window), nullptr);
    const bool shown = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return shown;
}

TEST(SpaceFeedbackEndToEndTest, ThePanelIsInSightOnTheDesktopTheSwitchGoesTo)
{
    if (!shellDisplayReady)
        GTEST_SKIP() << "no private display: " << shellDisplayProblem.toStdString();
    auto x = X11Connection::open(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(x);
    const xcb_window_t root = x->root();
    sendToWindowManager(*x, root, "_NET_NUMBER_OF_DESKTOPS", 3);
    ASSERT_TRUE(runEventsWithin(10, [&] { return cardinal(*x, root, "_NET_NUMBER_OF_DESKTOPS").value_or(0) >= 3; }));
    sendToWindowManager(*x, root, "_NET_CURRENT_DESKTOP", 0);
    ASSERT_TRUE(runEventsWithin(10, [&] { return cardinal(*x, root, "_NET_CURRENT_DESKTOP") == 0u; }));

    // A window of the desktop being left: moving it later tells when the window manager is done
    // with the switch asked for before it.
    const xcb_window_t marker = xcb_generate_id(x->xcb());
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x->xcb())).data;
    xcb_create_window(x->xcb(), XCB_COPY_FROM_PARENT, marker, root, 10, 10, 80, 60, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    xcb_map_window(x->xcb(), marker);
    xcb_flush(x->xcb());
    ASSERT_TRUE(runEventsWithin(10, [&] { return cardinal(*x, marker, "_NET_WM_DESKTOP") == 0u; }));

    auto panel = SpaceFeedbackWindow::show(QString(), QStringLiteral("Mail"));
    ASSERT_TRUE(panel);
    QQuickView* view = panel->view();
    ASSERT_TRUE(view);
    bool drawn = false;
    QObject::connect(view, &QQuickWindow::frameSwapped, view, [&drawn] { drawn = true; });
    const auto id = xcb_window_t(view->winId());
    ASSERT_TRUE(runEventsWithin(10, [&] { return drawn && viewable(*x, id); })) << "the panel shows";

    sendToWindowManager(*x, root, "_NET_CURRENT_DESKTOP", 1);
    sendToWindowManager(*x, marker, "_NET_WM_DESKTOP", 2);
    ASSERT_TRUE(runEventsWithin(10, [&] { return cardinal(*x, marker, "_NET_WM_DESKTOP") == 2u; }));
    ASSERT_EQ(cardinal(*x, root, "_NET_CURRENT_DESKTOP"), 1u);

    EXPECT_EQ(cardinal(*x, id, "_NET_WM_DESKTOP"), 0xFFFFFFFFu) << "on every desktop";
    EXPECT_TRUE(viewable(*x, id)) << "still shown after the switch";
    EXPECT_EQ(cardinal(*x, id, "WM_STATE"), 1u) << "normal, not iconic";
    EXPECT_TRUE(view->isVisible());

    // What the user sees in that moment, for a person to look at.
    drawn = false;
    view->update();
    (void)runEventsWithin(5, [&] { return drawn; });
    const QPixmap seen = QGuiApplication::primaryScreen()->grabWindow(0);
    EXPECT_TRUE(seen.save(QStringLiteral(ORVO_RENDER_DIR "/space-feedback-during-switch.png")));

    // The panel's window goes now, not at some later turn of the loop this test no longer runs.
    QPointer<QQuickView> closing(view);
    panel->close();
    EXPECT_TRUE(runEventsWithin(10, [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return closing.isNull();
    }));
    xcb_destroy_window(x->xcb(), marker);
    sendToWindowManager(*x, root, "_NET_CURRENT_DESKTOP", 0);
    xcb_flush(x->xcb());
}

// A see-through window (the panel, the capture toast) on a desktop without a compositing manager
// would show black wherever its view leaves the window clear; with one, it stays clear.
TEST(SpaceFeedbackEndToEndTest, ASeeThroughWindowIsClearOnlyWhereTheDesktopComposites)
{
    if (!shellDisplayReady)
        GTEST_SKIP() << "no private display: " << shellDisplayProblem.toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile body(dir.filePath(QStringLiteral("Card.qml")));
    ASSERT_TRUE(body.open(QIODevice::WriteOnly));
    body.write("import QtQuick\nItem { implicitWidth: 40; implicitHeight: 20 }\n");
    body.close();
    const auto open = [&] {
        return ViewHost::create({.source = QUrl::fromLocalFile(body.fileName()),
                                 .objectName = QStringLiteral("seeThrough"),
                                 .fixedTitle = QStringLiteral("see-through"),
                                 .flags = Qt::ToolTip | Qt::FramelessWindowHint,
                                 .transparent = true,
                                 .takesFocus = false});
    };
    // Never shown, the view is the test's to delete; the engine it held goes with it.
    const auto letGo = [](QQuickView* view) {
        delete view;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    QQuickView* plain = open();
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->color(), QGuiApplication::palette().color(QPalette::Window)) << "no compositor: the desktop's colour, not black";
    letGo(plain);

    // A compositing manager takes the screen's selection.
    auto x = X11Connection::open(qEnvironmentVariable("DISPLAY"));
    ASSERT_TRUE(x);
    const xcb_window_t owner = xcb_generate_id(x->xcb());
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x->xcb())).data;
    xcb_create_window(x->xcb(), XCB_COPY_FROM_PARENT, owner, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      screen->root_visual, 0, nullptr);
    xcb_set_selection_owner(x->xcb(), owner, x->atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
    xcb_get_input_focus_reply_t* synced = xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr);
    std::free(synced);

    QQuickView* composited = open();
    ASSERT_TRUE(composited);
    EXPECT_EQ(composited->color().alpha(), 0) << "a compositor shows what lies behind";
    letGo(composited);
    xcb_destroy_window(x->xcb(), owner);
    xcb_flush(x->xcb());
}

} // namespace
} // namespace orvo::test
