// A window that asks for the focus gets it from a window manager that is slow to take it in and
// guards against focus stealing, as a loaded machine or a strict desktop has them.
#include "platform/x11/X11PanelWindow.h"
#include "support/XDisplay.h"

#include <QGuiApplication>
#include <QStringList>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace orvo::test {

extern QString activationDisplay;
extern QString activationDisplayProblem;

namespace {

// The window manager, played on a connection of the test's own. It is strict in the ways real ones
// are on a busy or guarded desktop:
// - it maps a window late: only once it has handled everything that came with the map request;
// - with `takesInLate`, it drops the first request for the focus of a window it has not taken in
//   yet, and takes the window in then (it writes WM_STATE on it), as one still busy with a new
//   window does; else it takes a window in as it maps it;
// - it refuses a request for a window that is not mapped, and one whose time is older than the
//   user's last action (focus-stealing prevention).
// A request it takes gives the window the focus.
class StrictWindowManager {
public:
    StrictWindowManager(const QString& display, bool takesInLate)
        : c_(xcb_connect(display.toLocal8Bit().constData(), nullptr)), takesInLate_(takesInLate)
    {
        if (xcb_connection_has_error(c_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        activeWindow_ = atom("_NET_ACTIVE_WINDOW");
        wmState_ = atom("WM_STATE");
        marker_ = atom("_TEST_SERVER_TIME");
        const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        auto* error = xcb_request_check(c_, xcb_change_window_attributes_checked(c_, root_, XCB_CW_EVENT_MASK, &events));
        ready_ = !error;
        std::free(error);
        // The window the user turns to (a terminal, say): the manager's own, so it maps at once.
        other_ = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const std::uint32_t own = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, other_, root_, 0, 0, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_EVENT_MASK, &own);
        xcb_map_window(c_, other_);
        xcb_flush(c_);
    }
    ~StrictWindowManager() { xcb_disconnect(c_); }
    StrictWindowManager(const StrictWindowManager&) = delete;
    StrictWindowManager& operator=(const StrictWindowManager&) = delete;

    bool isReady() const { return ready_; }

    // Handles every event the server sent before now, then maps the windows that asked meanwhile.
    void process()
    {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            handle(*event);
            std::free(event);
        }
        for (const xcb_window_t window : std::exchange(toMap_, {})) {
            xcb_map_window(c_, window);
            if (!takesInLate_)
                takeIn(window);
        }
        xcb_flush(c_);
    }

    xcb_window_t focus()
    {
        auto* reply = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focused = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return focused;
    }

    // The user turns to another window and types there: a later request must carry a later time.
    void userTypesElsewhere()
    {
        give(other_);
        const xcb_timestamp_t turned = serverTime();
        // Typed after the turn: a time the server's clock has moved past.
        do
            lastUserTime_ = serverTime();
        while (lastUserTime_ == turned);
    }

    // What became of each request, in order, for the failure messages.
    QStringList verdicts;

private:
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return value;
    }

    // The server's time of now, from a change of a property of its own window; what comes meanwhile
    // is handled as it comes.
    xcb_timestamp_t serverTime()
    {
        xcb_change_property(c_, XCB_PROP_MODE_APPEND, other_, marker_, XCB_ATOM_CARDINAL, 32, 0, nullptr);
        xcb_flush(c_);
        while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && change->window == other_ && change->atom == marker_) {
                const xcb_timestamp_t time = change->time;
                std::free(event);
                return time;
            }
            handle(*event);
            std::free(event);
        }
        return XCB_CURRENT_TIME;
    }

    bool isViewable(xcb_window_t window)
    {
        auto* attributes = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return viewable;
    }

    void give(xcb_window_t window)
    {
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, activeWindow_, XCB_ATOM_WINDOW, 32, 1, &window);
        xcb_flush(c_);
    }

    void takeIn(xcb_window_t window)
    {
        const std::uint32_t normal[] = {1, XCB_NONE};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window, wmState_, wmState_, 32, 2, normal);
        takenIn_.insert(window);
    }

    void handle(const xcb_generic_event_t& event)
    {
        switch (event.response_type & 0x7f) {
        case XCB_MAP_REQUEST:
            toMap_.push_back(reinterpret_cast<const xcb_map_request_event_t&>(event).window);
            break;
        case XCB_CONFIGURE_REQUEST: {
            const auto& request = reinterpret_cast<const xcb_configure_request_event_t&>(event);
            std::vector<std::uint32_t> values;
            const std::uint16_t mask = request.value_mask & ~std::uint16_t(XCB_CONFIG_WINDOW_SIBLING);
            if (mask & XCB_CONFIG_WINDOW_X)
                values.push_back(std::uint32_t(request.x));
            if (mask & XCB_CONFIG_WINDOW_Y)
                values.push_back(std::uint32_t(request.y));
            if (mask & XCB_CONFIG_WINDOW_WIDTH)
                values.push_back(request.width);
            if (mask & XCB_CONFIG_WINDOW_HEIGHT)
                values.push_back(request.height);
            if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
                values.push_back(request.border_width);
            if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
                values.push_back(request.stack_mode);
            xcb_configure_window(c_, request.window, mask, values.data());
            break;
        }
        case XCB_UNMAP_NOTIFY:
            takenIn_.erase(reinterpret_cast<const xcb_unmap_notify_event_t&>(event).window);
            break;
        case XCB_CLIENT_MESSAGE: {
            const auto& message = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (message.type != activeWindow_)
                break;
            const xcb_window_t window = message.window;
            const xcb_timestamp_t time = message.data.data32[1];
            if (!isViewable(window)) {
                verdicts << QStringLiteral("refused: not mapped");
            } else if (!takenIn_.count(window)) {
                verdicts << QStringLiteral("dropped: not taken in yet");
                takeIn(window);
            } else if (time == XCB_CURRENT_TIME || time < lastUserTime_) {
                verdicts << QStringLiteral("refused: time %1 before the user's last action at %2").arg(time).arg(lastUserTime_);
            } else {
                verdicts << QStringLiteral("focused");
                give(window);
            }
            break;
        }
        default:
            break;
        }
    }

    xcb_connection_t* c_;
    const bool takesInLate_;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t other_ = XCB_NONE;
    xcb_atom_t activeWindow_ = XCB_NONE;
    xcb_atom_t wmState_ = XCB_NONE;
    xcb_atom_t marker_ = XCB_NONE;
    xcb_timestamp_t lastUserTime_ = 0;
    std::vector<xcb_window_t> toMap_;
    std::set<xcb_window_t> takenIn_;
    bool ready_ = false;
};

class X11ActivationTest : public ::testing::Test {
protected:
    // Each case's window manager; with `takesInLate`, it drops the first request of a new window.
    void manage(bool takesInLate)
    {
        if (activationDisplay.isEmpty())
            GTEST_SKIP() << activationDisplayProblem.toStdString();
        manager = std::make_unique<StrictWindowManager>(activationDisplay, takesInLate);
        ASSERT_TRUE(manager->isReady()) << "another client manages the display";
        window.resize(300, 200);
        window.setTitle(QStringLiteral("Asks for the focus"));
    }

    // Shown and raised as the windows are; true once it has the focus.
    bool presentAndWaitForFocus()
    {
        window.show();
        window.raise();
        x11panel::requestActivation(window);
        const auto id = xcb_window_t(window.winId());
        const int asked = int(manager->verdicts.size());
        const bool focused = runEventsWithin(30, [&] {
            manager->process();
            return manager->focus() == id;
        });
        // Asked again only as the events of the window called for it, never over and over.
        EXPECT_LE(manager->verdicts.size() - asked, 2) << manager->verdicts.join(QStringLiteral(", ")).toStdString();
        return focused;
    }

    std::unique_ptr<StrictWindowManager> manager;
    QWindow window;
};

// A new window: asked for once it is mapped, and once more when the manager took it in.
TEST_F(X11ActivationTest, ANewWindowIsAskedForOnceMappedAndAgainOnceTakenIn)
{
    ASSERT_NO_FATAL_FAILURE(manage(true));
    if (IsSkipped())
        return;
    EXPECT_TRUE(presentAndWaitForFocus()) << manager->verdicts.join(QStringLiteral(", ")).toStdString();
}

// Raised after the user typed in another window (a command in a terminal): the request carries the
// server's time of now, not that of the last event the program saw.
TEST_F(X11ActivationTest, ARaiseAfterTheUserTypedElsewhereCarriesTheTimeOfNow)
{
    ASSERT_NO_FATAL_FAILURE(manage(false));
    if (IsSkipped())
        return;
    ASSERT_TRUE(presentAndWaitForFocus()) << manager->verdicts.join(QStringLiteral(", ")).toStdString();
    manager->userTypesElsewhere();
    ASSERT_NE(manager->focus(), xcb_window_t(window.winId()));
    EXPECT_TRUE(presentAndWaitForFocus()) << manager->verdicts.join(QStringLiteral(", ")).toStdString();
}

} // namespace
} // namespace orvo::test
