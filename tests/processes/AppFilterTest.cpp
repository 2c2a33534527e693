/*
 * Tests the process-wide filter configuration and its JSON form. Assigning to the manager's config
 * first fires objectWillChange, while the old value is still readable, and then hands the new
 * value to the value subscribers.
 */
#include "processes/AppFilterConfig.h"
#include "processes/AppFilterManager.h"

#include <gtest/gtest.h>

using namespace orvo;

namespace {

TEST(AppFilterTest, SharedInstanceStartsEmptyAndAnnouncesChangesBeforeStoring)
{
    auto& manager = AppFilterManager::shared();
    EXPECT_TRUE(manager.config->ignoredBundleIDs.isEmpty());
    EXPECT_TRUE(manager.config->protectedBundleIDs.isEmpty());
    EXPECT_EQ(&manager, &AppFilterManager::shared());

    std::vector<std::string> events;
    auto willChange = manager.objectWillChange.subscribe([&] {
        events.push_back("will change, stored " + std::to_string(manager.config->ignoredBundleIDs.size()));
    });
    auto values = manager.config.subscribe([&](const AppFilterConfig& c) {
        events.push_back("value " + std::to_string(c.ignoredBundleIDs.size()));
    });
    manager.config = AppFilterConfig{{QStringLiteral("org.gnome.Nautilus")}, {}};
    // Neither subscription fires on subscribing: both events come from the one assignment, the
    // first still reading 0 stored ids and the second receiving 1.
    EXPECT_EQ(events, (std::vector<std::string>{"will change, stored 0", "value 1"}));
    EXPECT_TRUE(manager.config->ignoredBundleIDs.contains(QStringLiteral("org.gnome.Nautilus")));
    // Empties the shared instance again, since a later user of shared() in this process gets the
    // same object.
    manager.config = AppFilterConfig{};
}

TEST(AppFilterTest, JsonForm)
{
    const AppFilterConfig config{{QStringLiteral("b.app"), QStringLiteral("a.app")}, {QStringLiteral("code")}};
    const Json encoded = encodeJson(config);
    // The set is built as b.app, a.app but written sorted, so the array order is predictable.
    EXPECT_EQ(encoded, Json::parse(R"({"ignoredBundleIDs":["a.app","b.app"],"protectedBundleIDs":["code"]})"));
    EXPECT_EQ(decodeJson<AppFilterConfig>(encoded), config);

    // Order does not matter, repeats collapse, other keys are ignored.
    EXPECT_EQ(decodeJson<AppFilterConfig>(Json::parse(
                  R"({"protectedBundleIDs":["code","code"],"extra":1,"ignoredBundleIDs":["a.app","b.app"]})")),
              config);

    // Both keys must be present as arrays of strings: a missing key, a null, a number as element
    // or a top-level array each throw.
    for (const char* text : {R"({"ignoredBundleIDs":[]})", R"({"protectedBundleIDs":[]})",
                             R"({"ignoredBundleIDs":null,"protectedBundleIDs":[]})",
                             R"({"ignoredBundleIDs":[1],"protectedBundleIDs":[]})", R"([])"}) {
        EXPECT_THROW(decodeJson<AppFilterConfig>(Json::parse(text)), DecodingError) << text;
    }
}

} // namespace
