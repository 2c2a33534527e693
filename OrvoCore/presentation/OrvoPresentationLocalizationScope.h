#pragma once

#include "presentation/OrvoPresentationLanguage.h"
#include "platform/StringTables.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace orvo {

// A scope asked for from inside another: it could never get the permit its own caller holds.
class OrvoPresentationLocalizationError : public std::exception {
public:
    enum class Case { nestedScope };

    static OrvoPresentationLocalizationError nestedScope() { return OrvoPresentationLocalizationError(Case::nestedScope); }
    Case value() const { return case_; }
    bool operator==(const OrvoPresentationLocalizationError&) const = default;
    const char* what() const noexcept override { return "a localization scope was asked for inside another"; }

private:
    explicit OrvoPresentationLocalizationError(Case value) : case_(value) {}
    Case case_;
};

// The calling task was cancelled before the operation began.
class CancellationError : public std::exception {
public:
    const char* what() const noexcept override { return "the task was cancelled"; }
};

// Runs one operation while the interface texts come from one presentation language. One scope runs
// at a time in the whole process: later callers wait their turn, first come first served. Main
// thread only.
class OrvoPresentationLocalizationScope {
public:
    // The task that asks for a scope: whether it runs inside one already, and whether it has been
    // cancelled. A scope hands its operation the context of the work inside it; the operation
    // passes it on to whatever it starts, so that a scope asked for from there fails as nested
    // instead of waiting for a permit that its own caller holds. (Code that runs while the
    // operation is being started is known to be inside even without it.)
    struct TaskContext {
        bool isInsideLocalizationScope = false;
        std::stop_token cancellation;
    };

    // Waits for the permit, sets the language's string tables as the scope's bundle (none when the
    // language has no tables: the texts then come from the ordinary bundle), runs the operation,
    // and, whether it returned or failed, restores the bundle before the permit passes on. Throws
    // OrvoPresentationLocalizationError::nestedScope() from inside a scope, at once and without
    // waiting; CancellationError when the caller was cancelled by the time its turn came; the
    // operation's own failure unchanged.
    template <typename Operation>
    static auto withLanguage(OrvoPresentationLanguage language, Operation operation, TaskContext caller = {})
        -> QCoro::Task<typename std::invoke_result_t<Operation&, TaskContext>::value_type>
    {
        using T = typename std::invoke_result_t<Operation&, TaskContext>::value_type;
        if (caller.isInsideLocalizationScope || isStartingOperation())
            throw OrvoPresentationLocalizationError::nestedScope();
        co_await acquirePermit();
        // Destroyed in reverse: the bundle is restored first, then the permit passes on.
        PermitRelease permit;
        ScopedPresentationBundle bundle(StringTables::localizedStringTables(language));
        if (caller.cancellation.stop_requested())
            throw CancellationError();
        const TaskContext inside{true, caller.cancellation};
        auto task = [&] {
            StartingOperation starting;
            return operation(inside);
        }();
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            co_return co_await std::move(task);
    }

    // Whether a scope holds the permit, and how many callers wait for it (tests).
    static bool isPermitHeld();
    static int waitingCallers();

private:
    struct PermitRelease {
        PermitRelease() = default;
        PermitRelease(const PermitRelease&) = delete;
        PermitRelease& operator=(const PermitRelease&) = delete;
        ~PermitRelease() { releasePermit(); }
    };
    struct StartingOperation {
        StartingOperation();
        ~StartingOperation();
        StartingOperation(const StartingOperation&) = delete;
        StartingOperation& operator=(const StartingOperation&) = delete;
    };

    static QCoro::Task<void> acquirePermit();
    // Hands the permit straight to the oldest waiter, or frees it.
    static void releasePermit();
    static bool isStartingOperation();
};

} // namespace orvo
