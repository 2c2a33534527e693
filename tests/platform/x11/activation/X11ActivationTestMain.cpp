// Activation is asked of a window manager that the tests play themselves, on a display of their own:
// the application object connects to the display once, so this program starts it before the
// application object, instead of the shared test main.
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace orvo::test {

QString activationDisplay;
QString activationDisplayProblem;

} // namespace orvo::test

namespace {

// Qt reads once, as it connects, which requests the window manager takes. The connection stays
// open: the server, left by its last client, would start afresh without the list.
xcb_connection_t* announceActivationRequests(const QString& display)
{
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c))
        return c;
    const char* name = "_NET_ACTIVE_WINDOW";
    const char* list = "_NET_SUPPORTED";
    auto* active = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    auto* supported = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(list)), list), nullptr);
    if (active && supported) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, supported->atom, XCB_ATOM_ATOM, 32, 1, &active->atom);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    std::free(active);
    std::free(supported);
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    orvo::test::isolateFromTheSession();
    // Listing the tests (CTest's discovery) needs no display.
    const bool listing = ::testing::GTEST_FLAG(list_tests);
    auto display = listing ? nullptr : orvo::test::startPrivateXDisplayWithoutWindowManager();
    xcb_connection_t* announcer = nullptr;
    if (display && display->isReady()) {
        orvo::test::activationDisplay = display->name();
        announcer = announceActivationRequests(display->name());
    } else if (display) {
        orvo::test::activationDisplayProblem = display->error();
    }
    qputenv("QT_QPA_PLATFORM", orvo::test::activationDisplay.isEmpty() ? "offscreen" : "xcb");
    int result = 0;
    {
        QGuiApplication app(argc, argv);
        orvo::test::installIsolatedHome();
        result = RUN_ALL_TESTS();
    }
    if (announcer)
        xcb_disconnect(announcer);
    return orvo::test::exitStatus(result);
}
