/*
 * Checks the value types of the presentation layer: equality of actions, what a fixed binding
 * sends and reads back, and how language codes are parsed. Writes go through the binding's
 * conversion function into a recording sink, so the sink shows what was sent while the binding
 * shows what is kept.
 */
#include "presentation/OrvoPresentationAction.h"
#include "presentation/OrvoPresentationBinding.h"
#include "presentation/OrvoPresentationLanguage.h"
#include "support/RecordingActionSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace orvo {
namespace {

TEST(OrvoPresentationValues, ActionsAreEqualOnlyWithTheSameCaseAndPayloads)
{
    using A = OrvoMenuBarAction;
    EXPECT_EQ(A::quitSelected({QStringLiteral("a"), QStringLiteral("b")}), A::quitSelected({QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_NE(A::quitSelected({QStringLiteral("a"), QStringLiteral("b")}), A::quitSelected({QStringLiteral("b"), QStringLiteral("a")}));
    EXPECT_NE(A::setHiddenApps(true), A::setBackgroundApps(true));
    // Both sides carry CheckForUpdates, but one is wrapped as a menu action and the other as a
    // settings action, so the wrapping counts in equality.
    EXPECT_NE(OrvoPresentationAction::menu(A::checkForUpdates()),
              OrvoPresentationAction::settings({OrvoSettingsAction::CheckForUpdates{}}));
}

TEST(OrvoPresentationValues, AFixedBindingSendsEveryWriteAndKeepsItsValue)
{
    auto sink = std::make_shared<test::RecordingActionSink>();
    auto binding = OrvoPresentationBinding<bool>::fixed(
        false, [](const bool& v) { return OrvoPresentationAction::menu(OrvoMenuBarAction::setHiddenApps(v)); }, sink);
    binding.binding.set(true);
    // Repeating the same value still produces a second action; writes are not compared with the
    // previous one.
    binding.binding.set(true);
    EXPECT_EQ(sink->actions.size(), 2u);
    EXPECT_FALSE(binding.binding.get());
}

TEST(OrvoPresentationValues, LanguagesMatchTheirRawValuesExactly)
{
    EXPECT_EQ(fromRawValue<OrvoPresentationLanguage>(QStringLiteral("zh-Hans")), OrvoPresentationLanguage::zhHans);
    for (const char* other : {"EN", "ZH-HANS", "zh-hans", "english", ""})
        EXPECT_FALSE(fromRawValue<OrvoPresentationLanguage>(QString::fromLatin1(other))) << other;
}

} // namespace
} // namespace orvo
