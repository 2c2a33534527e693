// Keys typed in another application's window cost Orvo nothing: Shift going down and up there
// reaches neither Qt's connection nor Orvo's own while no window of Orvo's has the keyboard. Once
// the popover takes it, its search field still writes what the modifiers and the layout group say,
// those chosen while it was closed included. The keyboard has two layouts, and keys are typed as raw
// key codes through XTEST (a tool that types symbols would choose the layout itself).
#include "appcore/AppState.h"
#include "menubar/MenuBarContentWindow.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "menubar/shell/ShellDisplay.h"
#include "platform/UserDefaults.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ToolkitKeyboard.h"
#include "support/XDisplay.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QScopeGuard>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace orvo::test {
namespace {

constexpr std::uint32_t kShiftL = 0xffe1;

bool setLayouts(const QString& layouts)
{
    QProcess setxkbmap;
    setxkbmap.start(QStringLiteral("setxkbmap"), {QStringLiteral("-display"), qEnvironmentVariable("DISPLAY"), layouts});
    return setxkbmap.waitForFinished(10000) && setxkbmap.exitStatus() == QProcess::NormalExit && setxkbmap.exitCode() == 0;
}

// Waits until the server has handled what the connection sent.
void roundTrip(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

// What Qt's connection hears: the server's notices of the keyboard's state, and the marks another
// client sends to one of its windows, each after whatever the server sent it before.
class ToolkitEvents final : public QAbstractNativeEventFilter {
public:
    ToolkitEvents(xcb_connection_t* toolkit, xcb_atom_t mark) : mark_(mark)
    {
        xkbEvent_ = xcb_get_extension_data(toolkit, &xcb_xkb_id)->first_event;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~ToolkitEvents() override { QCoreApplication::instance()->removeNativeEventFilter(this); }
    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override
    {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const std::uint8_t type = event->response_type & 0x7f;
        if (!(event->response_type & 0x80) && type == xkbEvent_
            && reinterpret_cast<const xcb_xkb_state_notify_event_t*>(event)->xkbType == XCB_XKB_STATE_NOTIFY)
            ++stateNotices;
        // A mark is the test's own: Qt never sees it.
        if (type == XCB_CLIENT_MESSAGE && reinterpret_cast<const xcb_client_message_event_t*>(event)->type == mark_) {
            ++marks;
            return true;
        }
        return false;
    }
    int stateNotices = 0;
    int marks = 0;

private:
    std::uint8_t xkbEvent_ = 0;
    xcb_atom_t mark_;
};

class KeyboardStateEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!shellDisplayReady)
            GTEST_SKIP() << "no private display: " << shellDisplayProblem.toStdString();
        typist = X11Connection::open(qEnvironmentVariable("DISPLAY"));
        ASSERT_TRUE(typist && typist->hasExtension(&xcb_test_id));
        AppState::shared().createServices(std::make_shared<UserDefaults>());
    }

    void key(std::uint8_t type, xcb_keycode_t code)
    {
        xcb_test_fake_input(typist->xcb(), type, code, XCB_CURRENT_TIME, typist->root(), 0, 0, 0);
        roundTrip(typist->xcb());
    }
    void tap(xcb_keycode_t code)
    {
        key(XCB_KEY_PRESS, code);
        key(XCB_KEY_RELEASE, code);
    }
    void lockGroup(std::uint8_t group)
    {
        xcb_xkb_latch_lock_state(typist->xcb(), XCB_XKB_ID_USE_CORE_KBD, 0, 0, 1, group, 0, 0, 0);
        roundTrip(typist->xcb());
    }
    // Everything the server sent Qt's connection before now has been through Qt's event filters.
    void caughtUp(ToolkitEvents& toolkit, xcb_window_t qtWindow, xcb_atom_t mark)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = qtWindow;
        event.type = mark;
        const int before = toolkit.marks;
        xcb_send_event(typist->xcb(), 0, qtWindow, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        roundTrip(typist->xcb());
        ASSERT_TRUE(runEventsWithin(15, [&] { return toolkit.marks > before; }));
    }

    std::shared_ptr<X11Connection> typist;
};

TEST_F(KeyboardStateEndToEndTest, ShiftElsewhereReachesNoConnectionAndThePopoverFollowsModifiersAndLayouts)
{
    // US and German: the key of the US y writes z in German.
    if (!setLayouts(QStringLiteral("us,de")))
        GTEST_SKIP() << "setxkbmap could not set two layouts";
    const auto oneLayoutAgain = qScopeGuard([] { setLayouts(QStringLiteral("us")); });
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11);
    const auto keyboard = X11ToolkitKeyboard::forApplication();
    ASSERT_TRUE(keyboard);

    const xcb_keycode_t shift = typist->keycodesFor(kShiftL).front();
    const auto yKeys = typist->keycodesFor('y');
    ASSERT_FALSE(yKeys.empty());
    const xcb_keycode_t y = yKeys.front();
    // Orvo's own connection, which resolves its shortcuts' keys in the layout in use.
    const auto own = X11Connection::forDisplay();
    ASSERT_TRUE(own && !own->keycodesFor('y').empty());
    const std::uint8_t ownXkbEvent = xcb_get_extension_data(own->xcb(), &xcb_xkb_id)->first_event;
    int ownNotices = 0;
    auto ownEvents = own->subscribe([&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) == ownXkbEvent)
            ++ownNotices;
    });

    MenuBarContentWindow popover(AppState::shared(), MenuBarWindow::Kind::popover);
    // A window of Qt's that is never shown, for the marks.
    QWindow marked;
    const auto markedWindow = xcb_window_t(marked.winId());
    const xcb_atom_t mark = typist->atom("_ORVO_TEST_MARK");
    ToolkitEvents toolkit(x11->connection(), mark);

    // Another application's window has the keyboard.
    const xcb_window_t other = xcb_generate_id(typist->xcb());
    const std::uint32_t values[] = {typist->screen().white_pixel, 1};
    xcb_create_window(typist->xcb(), XCB_COPY_FROM_PARENT, other, typist->root(), 600, 100, 300, 150, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      typist->screen().root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(typist->xcb(), other);
    xcb_set_input_focus(typist->xcb(), XCB_INPUT_FOCUS_PARENT, other, XCB_CURRENT_TIME);
    roundTrip(typist->xcb());
    const auto destroyOther = qScopeGuard([&] {
        xcb_destroy_window(typist->xcb(), other);
        roundTrip(typist->xcb());
    });
    ASSERT_TRUE(runEventsWithin(15, [&] { return QGuiApplication::focusWindow() == nullptr; }));
    ASSERT_FALSE(keyboard->isHearing());
    // What Qt's connection asked of the server is in force before the keys below.
    roundTrip(x11->connection());
    // XTEST types from a keyboard of its own: the first key it sends announces that keyboard.
    tap(shift);
    caughtUp(toolkit, markedWindow, mark);
    roundTrip(own->xcb());
    own->processPendingEvents();
    toolkit.stateNotices = 0;
    ownNotices = 0;

    for (int i = 0; i < 3; ++i) {
        key(XCB_KEY_PRESS, shift);
        tap(y);
        key(XCB_KEY_RELEASE, shift);
    }
    caughtUp(toolkit, markedWindow, mark);
    roundTrip(own->xcb());
    own->processPendingEvents();
    EXPECT_EQ(toolkit.stateNotices, 0) << "Shift typed in another window reached Qt's connection";
    EXPECT_EQ(ownNotices, 0) << "Shift typed in another window reached Orvo's own connection";

    // Still in the other window: the German layout is chosen, and Shift held down.
    lockGroup(1);
    key(XCB_KEY_PRESS, shift);
    caughtUp(toolkit, markedWindow, mark);
    EXPECT_EQ(toolkit.stateNotices, 0);

    // The popover opens with the keyboard, its search field ready for keys.
    popover.show([](QSize) { return QPoint(40, 40); });
    auto* field = popover.view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("searchField"));
    ASSERT_TRUE(field);
    ASSERT_TRUE(runEventsWithin(15, [&] { return field->hasActiveFocus() && popover.view()->isActive(); }));
    auto* search = popover.bridge();
    tap(y);
    EXPECT_TRUE(runEventsWithin(15, [&] { return search->searchText() == QLatin1String("Z"); }))
        << "the held Shift and the German layout write Z, not \"" << search->searchText().toStdString() << "\"";
    key(XCB_KEY_RELEASE, shift);
    tap(y);
    EXPECT_TRUE(runEventsWithin(15, [&] { return search->searchText() == QLatin1String("Zz"); })) << search->searchText().toStdString();
    lockGroup(0);
    tap(y);
    EXPECT_TRUE(runEventsWithin(15, [&] { return search->searchText() == QLatin1String("Zzy"); })) << search->searchText().toStdString();
    key(XCB_KEY_PRESS, shift);
    tap(y);
    key(XCB_KEY_RELEASE, shift);
    EXPECT_TRUE(runEventsWithin(15, [&] { return search->searchText() == QLatin1String("ZzyY"); })) << search->searchText().toStdString();
    EXPECT_TRUE(keyboard->isHearing());
    popover.close();
}

} // namespace
} // namespace orvo::test
