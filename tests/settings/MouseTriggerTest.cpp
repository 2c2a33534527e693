/*
 * Checks how a MouseTrigger, a button number with a modifier mask, is shown as text, coded as
 * JSON, compared and hashed. The names come through StringTables, whose state is shared, so the
 * fixture installs its tables before each test. A test that needs a translation puts in its own
 * tables first and then selects the language.
 */
#include "platform/Json.h"
#include "settings/MouseTrigger.h"
#include "settings/AppNotifications.h"

#include "platform/StringTables.h"
#include "platform/UserDefaults.h"

#include <QHash>

#include "support/StringBundleFixture.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

// One bit for each modifier, combined with |. Other bits in a mask, such as 0x10000, leave no
// trace in the displayed name.
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kCommand = 0x100000;

class MouseTriggerTest : public test::StringBundleFixture {
protected:
    // After the base set-up an empty English table goes in. A text without an entry is shown as
    // its own key, which is why the tests can expect plain English.
    void SetUp() override
    {
        StringBundleFixture::SetUp();
        StringTables::setTablesForTesting({{"en", {}}});
    }
};

} // namespace

TEST_F(MouseTriggerTest, DisplayNameIsTheModifiersInFixedOrderThenTheButton)
{
    struct Case {
        std::int64_t button;
        std::uint64_t modifiers;
        QString expected;
    };
    // The order is Ctrl, Alt, Shift, Super, however the mask was put together. Buttons 0 to 4 have
    // names of their own; other numbers, -1 included, are put into the numbered text.
    const std::vector<Case> cases{
        {0, 0, "Left Click"},
        {1, kCommand, "Super+Right Click"},
        {2, kOption, "Alt+Middle Button"},
        {3, kCommand | kShift | kOption | kControl, "Ctrl+Alt+Shift+Super+Side Back Button"},
        {4, kShift, "Shift+Side Forward Button"},
        {5, 0, "Mouse Button 5"},
        {-1, kControl, "Ctrl+Mouse Button -1"},
        {2, 0x10000, "Middle Button"},
        {2, 0x10000 | kOption | 0x1, "Alt+Middle Button"},
    };
    for (const auto& c : cases)
        EXPECT_EQ((MouseTrigger{c.button, c.modifiers}.displayName()), c.expected) << c.button << " " << c.modifiers;
}

TEST_F(MouseTriggerTest, ButtonTextFollowsTheInterfaceLanguage)
{
    // The German table lacks Middle Button, so that text stays English while the other two are
    // translated.
    StringTables::setTablesForTesting({{"en", {}}, {"de", {{"Right Click", "Rechtsklick"}, {"Mouse Button %d", "Maustaste %d"}}}});
    StringTables::setOverrideLanguage(QStringLiteral("de"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ((MouseTrigger{1, kOption}.displayName()), "Alt+Rechtsklick");
    EXPECT_EQ((MouseTrigger{7, 0}.displayName()), "Maustaste 7");
    EXPECT_EQ((MouseTrigger{2, 0}.displayName()), "Middle Button");

    // A translation that puts the number first still gets it once, in its place.
    StringTables::setTablesForTesting({{"en", {}}, {"ja", {{"Mouse Button %d", "%d番マウスボタン"}}}});
    StringTables::setOverrideLanguage(QStringLiteral("ja"), AppNotifications::appLanguageDidChange);
    EXPECT_EQ((MouseTrigger{12, kCommand}.displayName()), "Super+12番マウスボタン");
}

TEST_F(MouseTriggerTest, CodesAsTwoNumbersAndRequiresBoth)
{
    const MouseTrigger trigger{2, kOption};
    const Json json = encodeJson(trigger);
    // 524288 is 0x80000, the kOption bit, written as a plain decimal number.
    EXPECT_EQ(dumpJson(json), QByteArray(R"({"buttonNumber":2,"modifiers":524288})"));
    EXPECT_EQ(decodeJson<MouseTrigger>(json), trigger);

    // Key order and unknown keys do not matter, and a negative button is accepted.
    EXPECT_EQ(decodeJson<MouseTrigger>(Json::parse(R"({"modifiers":0,"extra":"x","buttonNumber":-3})")), (MouseTrigger{-3, 0}));
    // The smallest signed button and the largest unsigned mask must survive without a change of
    // sign or a loss of digits.
    const MouseTrigger extreme{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max()};
    EXPECT_EQ(decodeJson<MouseTrigger>(encodeJson(extreme)), extreme);

    // Neither field has a default, so null is refused just like a missing key. The mask is
    // unsigned and rejects -1, although the button took -3 above.
    for (const char* bad : {R"({"buttonNumber":2})", R"({"modifiers":0})", R"({"buttonNumber":2,"modifiers":null})",
                            R"({"buttonNumber":"2","modifiers":0})", R"({"buttonNumber":2,"modifiers":-1})",
                            R"({"buttonNumber":2.5,"modifiers":0})", R"([2,0])"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decodeJson<MouseTrigger>(Json::parse(bad)), DecodingError);
    }
}

TEST_F(MouseTriggerTest, EqualityAndHashUseBothFields)
{
    const MouseTrigger a{2, kOption};
    const MouseTrigger b{2, kOption};
    const MouseTrigger plain{2, 0};
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    EXPECT_NE(a, plain);
    EXPECT_NE(a, (MouseTrigger{3, kOption}));

    // a and b are equal, so three insertions leave two members.
    QSet<MouseTrigger> set{a, b, plain};
    EXPECT_EQ(set.size(), 2);
}
