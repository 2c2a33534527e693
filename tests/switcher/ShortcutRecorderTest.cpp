#include "platform/CoreBundle.h"
#include "switcher/ShortcutRecorder.h"

#include "support/StringBundleFixture.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

constexpr std::uint64_t kRecOption = 0x80000;
constexpr std::uint64_t kRecShift = 0x20000;
constexpr std::uint64_t kRecCapsLock = 0x10000;

struct RecorderRoot : ObservableObject {
    Published<bool> recording{*this, false};
};

class ShortcutRecorderTest : public test::StringBundleFixture {
protected:
    void SetUp() override
    {
        StringBundleFixture::SetUp();
        CoreBundle::setTablesForTesting({{"en", {}}});
        recorder = std::make_unique<ShortcutRecorder>(ShortcutRecorder::Services{
            &root.recording, [this] { return stored; }, [this](const RecordedShortcut& s) {
                stored = s;
                ++writes;
            }});
    }
    RecorderRoot root;
    RecordedShortcut stored{std::uint16_t(46), std::uint64_t(kRecOption), std::nullopt};
    int writes = 0;
    std::unique_ptr<ShortcutRecorder> recorder;
};

TEST_F(ShortcutRecorderTest, AKeyWithModifiersIsWrittenInTheStoredFormOnConfirm)
{
    EXPECT_EQ(recorder->displayText(), QStringLiteral("⌥M"));
    recorder->start();
    EXPECT_TRUE(root.recording.get()); // the global shortcuts stand aside
    EXPECT_FALSE(recorder->canConfirm());
    recorder->flagsChanged(kRecOption | kRecCapsLock);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("⌥"));
    recorder->keyDown(13, kRecOption | kRecCapsLock);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("⌥W"));
    recorder->flagsChanged(0); // releasing after the key changes nothing
    EXPECT_EQ(recorder->displayText(), QStringLiteral("⌥W"));
    EXPECT_EQ(writes, 0);
    recorder->confirm();
    EXPECT_EQ(stored, (RecordedShortcut{std::uint16_t(13), std::uint64_t(kRecOption), std::nullopt}));
    EXPECT_FALSE(root.recording.get());
}

TEST_F(ShortcutRecorderTest, LastCaptureWinsPlainClicksPassAndCancelKeepsTheStoredShortcut)
{
    recorder->start();
    recorder->flagsChanged(kRecShift);
    recorder->flagsChanged(0);
    EXPECT_EQ(recorder->displayText(), QString());
    EXPECT_FALSE(recorder->canConfirm());
    EXPECT_FALSE(recorder->mouseDown(0, 0)); // a plain click presses the buttons
    EXPECT_FALSE(recorder->mouseDown(1, 0));
    recorder->keyDown(53, 0); // Escape is a key like any other
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Escape"));
    EXPECT_TRUE(recorder->mouseDown(2, kRecOption));
    recorder->confirm();
    EXPECT_EQ(stored, (RecordedShortcut{std::nullopt, std::nullopt, MouseTrigger{2, kRecOption}}));

    recorder->start();
    recorder->keyDown(10, 0);
    EXPECT_EQ(recorder->displayText(), QStringLiteral("Key 10"));
    recorder->cancel();
    EXPECT_EQ(stored.mouseTrigger, (MouseTrigger{2, kRecOption}));
    EXPECT_FALSE(root.recording.get());
    recorder->clear();
    EXPECT_EQ(stored, RecordedShortcut{});
}

TEST_F(ShortcutRecorderTest, ARecordingEndsWhenTheRecorderGoes)
{
    recorder->start();
    recorder->keyDown(13, kRecOption);
    recorder.reset();
    EXPECT_FALSE(root.recording.get());
    EXPECT_EQ(writes, 0);
}

} // namespace
