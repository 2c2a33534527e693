/*
 * Exercises the language scope that lets one asynchronous operation at a time look up text in a
 * chosen language. Each test starts scopes through run(), which records how a scope ended in a
 * shared Outcome, and reads the language in force through text(). A PendingValue holds an
 * operation suspended while other callers arrive, and resolving it lets the queue move on.
 * Expectations directly follow resolve() with no event loop in between, so they rely on resumption
 * happening inside that call. The string tables are global state, installed before each test and
 * reset after it.
 */
#include "presentation/OrvoPresentationLocalizationScope.h"

#include "support/PendingValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace orvo {
namespace {

using Scope = OrvoPresentationLocalizationScope;
using Language = OrvoPresentationLanguage;

// What one caller got: its value, or the kind of failure.
struct Outcome {
    // Stays false while the scope is queued or suspended, which tells an unfinished call from one
    // that ended with an empty value.
    bool done = false;
    QString value;
    QString failure; // "nested", "cancelled", or the operation's own message
};

class LocalizationScopeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One key has a different translation in each table, so a single lookup shows which
        // language is active.
        StringTables::setTablesForTesting({{QStringLiteral("en"), {{QStringLiteral("Quit"), QStringLiteral("Quit")}}},
                                         {QStringLiteral("zh-Hans"), {{QStringLiteral("Quit"), QStringLiteral("退出")}}},
                                         {QStringLiteral("de"), {{QStringLiteral("Quit"), QStringLiteral("Beenden")}}}});
        // No scope here asks for German, so "Beenden" can only mean that the ordinary language
        // applies.
        StringTables::setOverrideLanguage(QStringLiteral("de"), QStringLiteral("AppLanguageDidChange"));
    }
    void TearDown() override { StringTables::resetForTesting(); }

    static QString text() { return localizedString(QStringLiteral("Quit")); }

    // Runs one scope, recording into `into` what it ends with.
    template <typename Operation>
    static QCoro::Task<void> run(Language language, Operation operation, std::shared_ptr<Outcome> into, Scope::TaskContext caller = {})
    {
        // Handlers are tried in order, so the std::exception one stays last; placed earlier it
        // would also take the specific errors if they derive from it. Callers drop the returned
        // task, so the outcome is the only way a failure reaches the test.
        try {
            into->value = co_await Scope::withLanguage(language, std::move(operation), caller);
        } catch (const OrvoPresentationLocalizationError&) {
            into->failure = QStringLiteral("nested");
        } catch (const CancellationError&) {
            into->failure = QStringLiteral("cancelled");
        } catch (const std::exception& e) {
            into->failure = QString::fromUtf8(e.what());
        }
        into->done = true;
    }
};

TEST_F(LocalizationScopeTest, AScopeInsideAScopeFailsAtOnceAndTheOuterKeepsItsBundle)
{
    // The suspended operation refers to this local, so it has to be resolved before the test
    // returns.
    test::PendingValue<bool> later;
    auto inner = std::make_shared<Outcome>();
    auto innerAfterWait = std::make_shared<Outcome>();
    auto stack = std::make_shared<Outcome>();
    auto outer = std::make_shared<Outcome>();
    run(
        Language::zhHans,
        [&](Scope::TaskContext inside) -> QCoro::Task<QString> {
            // Asked for while the operation starts, even without passing the context on.
            run(Language::english, [](Scope::TaskContext) -> QCoro::Task<QString> { co_return QStringLiteral("ran"); }, stack);
            co_await later.wait();
            // Later, from work that was handed the context.
            run(Language::english, [](Scope::TaskContext) -> QCoro::Task<QString> { co_return QStringLiteral("ran"); }, innerAfterWait, inside);
            co_return text();
        },
        outer);
    // Here the call comes from outside the operation, and only the true flag in the context marks
    // it as nested. Without that flag it would wait behind the outer scope.
    run(Language::english, [](Scope::TaskContext) -> QCoro::Task<QString> { co_return QStringLiteral("ran"); }, inner,
        Scope::TaskContext{true, {}});
    EXPECT_EQ(stack->failure, QStringLiteral("nested"));
    EXPECT_EQ(inner->failure, QStringLiteral("nested"));
    EXPECT_EQ(Scope::waitingCallers(), 0) << "a nested call never queues";
    EXPECT_EQ(text(), QStringLiteral("退出")) << "the outer scope's language is in force meanwhile";

    later.resolve(true);
    EXPECT_EQ(innerAfterWait->failure, QStringLiteral("nested"));
    ASSERT_TRUE(outer->done);
    EXPECT_EQ(outer->value, QStringLiteral("退出"));
    EXPECT_EQ(text(), QStringLiteral("Beenden")) << "the chosen language is back";
    EXPECT_FALSE(Scope::isPermitHeld());
}

TEST_F(LocalizationScopeTest, CallersTakeTurnsInOrderEachAfterTheLastRestoredTheBundle)
{
    test::PendingValue<bool> firstMayEnd;
    std::vector<QString> events;
    const auto operation = [&](const char* name, bool waits) {
        // name and waits are copied because they are parameters that end when the factory returns,
        // while the log and the pending value outlive the operations.
        return [&events, &firstMayEnd, name, waits](Scope::TaskContext) -> QCoro::Task<QString> {
            events.push_back(QString::fromLatin1(name) + QStringLiteral(" starts in ") + text());
            if (waits)
                co_await firstMayEnd.wait();
            events.push_back(QString::fromLatin1(name) + QStringLiteral(" ends"));
            co_return QString::fromLatin1(name);
        };
    };
    auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>(), third = std::make_shared<Outcome>();
    run(Language::zhHans, operation("first", true), first);
    run(Language::english, operation("second", false), second);
    run(Language::zhHans, operation("third", false), third);
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("first starts in 退出")});
    // The running caller holds the permit and is not counted, so three calls give two waiting.
    EXPECT_EQ(Scope::waitingCallers(), 2);

    firstMayEnd.resolve(true);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ(events, (std::vector<QString>{QStringLiteral("first starts in 退出"), QStringLiteral("first ends"),
                                            QStringLiteral("second starts in Quit"), QStringLiteral("second ends"),
                                            QStringLiteral("third starts in 退出"), QStringLiteral("third ends")}));
    EXPECT_TRUE(first->done && second->done && third->done);
    EXPECT_EQ(third->value, QStringLiteral("third"));
    EXPECT_FALSE(Scope::isPermitHeld());
    EXPECT_EQ(text(), QStringLiteral("Beenden"));
}

TEST_F(LocalizationScopeTest, AFailureComesThroughUnchangedAndLeavesNothingBehind)
{
    auto failed = std::make_shared<Outcome>();
    run(Language::zhHans, [](Scope::TaskContext) -> QCoro::Task<QString> {
        throw std::runtime_error("disk full");
        // Never reached, but co_return makes the lambda a coroutine, so the exception travels
        // through the task instead of leaving the call directly.
        co_return QString();
    }, failed);
    EXPECT_EQ(failed->failure, QStringLiteral("disk full"));
    EXPECT_EQ(text(), QStringLiteral("Beenden"));
    EXPECT_FALSE(Scope::isPermitHeld());

    // The next one runs at once; a language without tables of its own leaves the ordinary ones.
    auto next = std::make_shared<Outcome>();
    // The tables cover en, zh-Hans and de only, so this scope still reads the German override.
    run(Language::zhHant, [](Scope::TaskContext) -> QCoro::Task<QString> { co_return text(); }, next);
    ASSERT_TRUE(next->done);
    EXPECT_EQ(next->value, QStringLiteral("Beenden"));
}

TEST_F(LocalizationScopeTest, ACallerCancelledWhileWaitingDoesNotRunAndPassesItsTurnOn)
{
    test::PendingValue<bool> firstMayEnd;
    int ran = 0;
    auto first = std::make_shared<Outcome>(), cancelled = std::make_shared<Outcome>(), last = std::make_shared<Outcome>();
    run(Language::english, [&](Scope::TaskContext) -> QCoro::Task<QString> {
        co_await firstMayEnd.wait();
        co_return QStringLiteral("first");
    }, first);
    std::stop_source stop;
    run(Language::zhHans, [&](Scope::TaskContext) -> QCoro::Task<QString> {
        ++ran;
        co_return QString();
    }, cancelled, Scope::TaskContext{false, stop.get_token()});
    run(Language::zhHans, [](Scope::TaskContext) -> QCoro::Task<QString> { co_return text(); }, last);

    // Cancellation comes while the first caller still holds the permit, so the second is certainly
    // queued. Resolving then frees the permit, which must pass over the cancelled caller and reach
    // the last one.
    stop.request_stop();
    firstMayEnd.resolve(true);
    EXPECT_EQ(cancelled->failure, QStringLiteral("cancelled"));
    EXPECT_EQ(ran, 0);
    ASSERT_TRUE(last->done);
    EXPECT_EQ(last->value, QStringLiteral("退出"));
    EXPECT_FALSE(Scope::isPermitHeld());
}

} // namespace
} // namespace orvo
