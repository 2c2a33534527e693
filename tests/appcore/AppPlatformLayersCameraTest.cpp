#include "appcore/AppPlatformLayers.h"

#include "platform/AudioServer.h"
#include "platform/CombinedCameraMonitor.h"
#include "platform/SoundPlayer.h"
#include "platform/pipewire/PipeWireCameraMonitor.h"
#include "platform/proc/ProcCameraMonitor.h"
#include "platform/soundstack/SystemSoundStack.h"
#include "support/ManualScheduler.h"
#include "support/PipeWireServer.h"
#include "support/XDisplay.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvo;

// Where a PipeWire server answers, the camera is asked of it and of the open devices; elsewhere
// of the open devices alone, with no connection kept trying.
TEST(AppPlatformLayersCameraTest, PipeWireJoinsTheDeviceCheckWhereItsServerAnswers)
{
    SystemSoundStack linked;
    SoundStack::setShared(&linked);
    const auto uninstall = qScopeGuard([] { SoundStack::setShared(nullptr); });
    {
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        const QByteArray folder = QFile::encodeName(runtime.path());
        const orvo::test::PipeWireServerVariables variables(nullptr, folder.constData(), folder.constData());
        const auto camera = AppPlatformLayers::system().camera();
        EXPECT_NE(dynamic_cast<ProcCameraMonitor*>(camera.get()), nullptr) << "no server: the devices alone";
    }

    const auto server = orvo::test::startPrivatePipeWireServer();
    if (server->isUnavailable())
        GTEST_SKIP() << server->error().toStdString();
    ASSERT_TRUE(server->isReady()) << server->error().toStdString();
    orvo::test::ManualScheduler scheduler;
    const auto camera = AppPlatformLayers::system().camera();
    const auto* combined = dynamic_cast<CombinedCameraMonitor*>(camera.get());
    ASSERT_NE(combined, nullptr);
    ASSERT_EQ(combined->monitors().size(), 2u);
    auto* pipeWire = dynamic_cast<PipeWireCameraMonitor*>(combined->monitors()[0].get());
    ASSERT_NE(pipeWire, nullptr) << "PipeWire first: its answer costs nothing";
    EXPECT_NE(dynamic_cast<ProcCameraMonitor*>(combined->monitors()[1].get()), nullptr);
    EXPECT_TRUE(orvo::test::runEventsUntil([&] { return pipeWire->isConnected(); }, 400)) << "started";
}

// A test program has no sound module beside it, as an installation that lost it: the sound server
// then counts as absent (nothing plays, so nothing is kept busy by a guess), the cameras are the open
// devices alone, and a system sound plays nothing.
TEST(AppPlatformLayersCameraTest, WithoutTheSoundModuleTheSoundServerIsAbsent)
{
    const auto layers = AppPlatformLayers::system();
    const auto audio = layers.audioServer();
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(audio->isConnected());
    EXPECT_FALSE(audio->isDefaultOutputRunning());
    EXPECT_TRUE(audio->playbackStreams().empty());
    EXPECT_TRUE(audio->recordStreams().empty());
    EXPECT_TRUE(audio->inputDevices().empty());
    EXPECT_FALSE(audio->measureLevels([](const AudioPlaybackStream&, float) {}));
    EXPECT_NE(dynamic_cast<ProcCameraMonitor*>(layers.camera().get()), nullptr);
    SoundPlayer::shared().play(QStringLiteral("Hero"), 1.0f);
}
