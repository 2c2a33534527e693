/*
 * Checks which system sound each operation of the shared sound manager asks for, and how the
 * libcanberra player turns sound names and volumes into what it hands on. The manager tests put a
 * recording fake in place of real output, so they look at names and volumes only. The player tests
 * call its static conversions directly, then run a real player with a driver that cannot load.
 */
#include "history/SoundEffects.h"

#include "platform/canberra/CanberraSoundPlayer.h"
#include "support/FakeSoundPlayer.h"
#include "support/LogCapture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace orvo {
namespace {

using Effect = SoundManager::SoundEffect;

TEST(SoundManagerTest, eachOperationPlaysItsSystemSoundAtHalfVolume)
{
    const std::pair<std::function<void(SoundManager&)>, const char*> cases[] = {
        {[](SoundManager& m) { m.playClick(); }, "Pop"},
        {[](SoundManager& m) { m.playSuccess(); }, "Hero"},
        {[](SoundManager& m) { m.playWake(); }, "Glass"},
        {[](SoundManager& m) { m.playStep(); }, "Bottle"},
        {[](SoundManager& m) { m.play(Effect::tink); }, "Tink"},
    };
    for (const auto& [operation, name] : cases) {
        SCOPED_TRACE(name);
        // The manager is shared by the cases, so a new fake for each one keeps its record at
        // exactly one entry.
        test::FakeSoundPlayer player;
        operation(SoundManager::shared());
        ASSERT_EQ(player.played.size(), 1u);
        EXPECT_EQ(player.played.front().first, QString::fromLatin1(name));
        EXPECT_EQ(player.played.front().second, 0.5f);
    }
}

TEST(SoundManagerTest, effectsAreBuiltOnlyFromTheirExactNames)
{
    EXPECT_EQ(fromRawValue<Effect>(QStringLiteral("Glass")), Effect::glass);
    EXPECT_EQ(fromRawValue<Effect>(QStringLiteral("glass")), std::nullopt);
    EXPECT_EQ(fromRawValue<Effect>(QStringLiteral("Sosumi")), std::nullopt);
}

TEST(CanberraSoundPlayerTest, everyEffectHasASoundOfTheFreedesktopTheme)
{
    const QString theme = QStringLiteral("/usr/share/sounds/freedesktop/stereo");
    // The mapping is checked on every machine, but the sound files only where the theme is
    // installed.
    const bool themeInstalled = QFileInfo(theme).isDir();
    for (Effect effect : allCases<Effect>()) {
        SCOPED_TRACE(rawValue(effect).toStdString());
        const auto id = CanberraSoundPlayer::eventId(rawValue(effect));
        ASSERT_TRUE(id.has_value());
        if (themeInstalled) {
            EXPECT_TRUE(QFileInfo::exists(theme + QLatin1Char('/') + *id + QStringLiteral(".oga")));
        }
    }
    EXPECT_EQ(CanberraSoundPlayer::eventId(QStringLiteral("hero")), std::nullopt);
}

TEST(CanberraSoundPlayerTest, volumeBecomesDecibelsAndSilenceIsNotPlayed)
{
    EXPECT_EQ(CanberraSoundPlayer::decibels(1.0f), QByteArray("0.00"));
    // 20 · log10(0.5) is -6.0206, written with two decimals. Volumes above 1 are held at 0 dB, so
    // 2.0 gives the same text as 1.0.
    EXPECT_EQ(CanberraSoundPlayer::decibels(0.5f), QByteArray("-6.02"));
    EXPECT_EQ(CanberraSoundPlayer::decibels(2.0f), QByteArray("0.00"));
    EXPECT_EQ(CanberraSoundPlayer::decibels(0.0f), std::nullopt);
    EXPECT_EQ(CanberraSoundPlayer::decibels(-1.0f), std::nullopt);
    // NaN compares false with everything, so a test for "zero or less" alone would let it through.
    EXPECT_EQ(CanberraSoundPlayer::decibels(std::numeric_limits<float>::quiet_NaN()), std::nullopt);
}

TEST(CanberraSoundPlayerTest, withoutSoundOutputNothingPlaysAndTheFailureIsLoggedOnce)
{
    const QByteArray previous = qgetenv("CANBERRA_DRIVER");
    qputenv("CANBERRA_DRIVER", "orvo-no-such-driver");
    test::LogCapture logs;
    {
        // The player lives only in this block, so the driver name is in force for its whole life.
        CanberraSoundPlayer player;
        player.play(QStringLiteral("Hero"), 0.5f);
        player.play(QStringLiteral("Pop"), 0.5f);
        player.play(QStringLiteral("Nonexistent"), 0.5f);
        player.play(QStringLiteral("Nonexistent"), 0.5f);
    }
    // A null array means the variable was unset, which differs from set but empty.
    if (previous.isNull())
        qunsetenv("CANBERRA_DRIVER");
    else
        qputenv("CANBERRA_DRIVER", previous);
    const QStringList lines = logs.messages(QStringLiteral("Sound"));
    EXPECT_EQ(lines.filter(QStringLiteral("no sound output")).size(), 1) << lines.join('\n').toStdString();
    EXPECT_EQ(lines.filter(QStringLiteral("Nonexistent")).size(), 1) << lines.join('\n').toStdString();
}

} // namespace
} // namespace orvo
