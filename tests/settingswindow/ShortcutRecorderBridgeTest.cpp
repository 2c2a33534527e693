// The shortcut recorder's bridge: what its view is told, and when.
#include "settingswindow/ShortcutRecorderBridge.h"

#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/StringTables.h"
#include "switcher/ShortcutKeys.h"
#include "switcher/ShortcutRecorder.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

class ShortcutRecorderBridgeTest : public ::testing::Test {
protected:
    void SetUp() override { StringTables::resetForTesting(); }
    void TearDown() override { StringTables::resetForTesting(); }

    struct Root : ObservableObject {
        Published<bool> recording{*this, false};
    };
    Root root;
    NotificationCenter center;
    // Control-Space, whose key has a name in every language.
    RecordedShortcut stored{std::uint16_t(49), shortcutkeys::kControl, std::nullopt};
    ShortcutRecorder recorder{ShortcutRecorder::Services{&root.recording, [this] { return stored; },
                                                         [this](const RecordedShortcut& s) { stored = s; }, nullptr, [] { return true; }, &center}};
};

// Each change of the recorder reaches the view as one announcement of what differs, and a change of
// the interface language names the keys anew.
TEST_F(ShortcutRecorderBridgeTest, TheViewIsToldOfTheRecordingAndOfTheKeysInTheInterfaceLanguage)
{
    ShortcutRecorderBridge bridge(recorder);
    int announced = 0;
    QObject::connect(&bridge, &ShortcutRecorderBridge::valuesChanged, [&] { ++announced; });
    const QString english = bridge.value("displayText").toString();
    EXPECT_TRUE(english.contains("Space")) << english.toStdString();
    EXPECT_EQ(bridge.value("isRecording"), false);
    EXPECT_EQ(bridge.value("acceptsMouseButtons"), true);

    bridge.start();
    EXPECT_EQ(announced, 1);
    EXPECT_EQ(bridge.value("isRecording"), true);
    EXPECT_EQ(bridge.value("canConfirm"), false);
    bridge.handleKey(Qt::Key_Space, Qt::AltModifier);
    EXPECT_EQ(bridge.value("canConfirm"), true);
    bridge.cancel();
    EXPECT_EQ(bridge.value("isRecording"), false);
    EXPECT_EQ(bridge.value("displayText"), english);

    // The menu-bar panel's word on its shortcut, and a recorder that takes keys only.
    center.post(QString::fromLatin1(ShortcutRecorder::kMenuBarRegistrationNotification), {}, {{QStringLiteral("registered"), false}});
    EXPECT_EQ(bridge.value("menuBarRegistrationFailed"), true);
    announced = 0;
    bridge.setAcceptsMouseButtons(false);
    EXPECT_EQ(bridge.value("acceptsMouseButtons"), false);
    EXPECT_EQ(announced, 1);

    StringTables::setOverrideLanguage(QStringLiteral("de"), QStringLiteral("test.languageChanged"));
    EXPECT_EQ(announced, 2);
    const QString german = bridge.value("displayText").toString();
    EXPECT_TRUE(german.contains("Leertaste")) << german.toStdString();
}

} // namespace
} // namespace orvo
