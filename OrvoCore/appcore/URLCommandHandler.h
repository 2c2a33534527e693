#pragma once

#include "appcore/URLCommand.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class SceneConfigManager;
class UserSettings;

// The windows URL commands open. Until a window exists its request only leaves a log line.
class URLCommandWindows {
public:
    virtual ~URLCommandWindows() = default;
    virtual void togglePopover();
    // tab: one of the settings tabs' identifiers, or none to keep the current tab.
    virtual void openSettings(const std::optional<QString>& tab);
    virtual void showActivityHistoryNotClosed();
    virtual void showOnboarding();
    virtual void showAbout();
};

// What the demo commands drive. The default has no sample data: the switch is remembered, there
// are no scenarios, and captures leave a log line.
class URLCommandDemo {
public:
    virtual ~URLCommandDemo() = default;
    virtual bool isDemoModeActive() const { return active_; }
    virtual void setDemoModeActive(bool active) { active_ = active; }
    // Demo mode on, then the scenario at this index; false, changing nothing, when there is none.
    virtual bool activateScenario(std::int64_t index);
    virtual bool hasScenario(std::int64_t) const { return false; }
    // Why a batch capture of this URL would be refused before it starts; none when it would start.
    virtual std::optional<QString> batchCaptureRefusal(const QUrl& url) const;
    virtual void captureActiveAppScreenshot();
    // Parses the batch request from the URL and captures; the error's description on failure.
    virtual QCoro::Task<std::optional<QString>> batchCaptureAllScreenshots(QUrl url);

private:
    bool active_ = false;
};

// Turns URLs of our scheme into commands and carries them out on the main thread: scenes,
// protection switches, a scan now, blacklist and whitelist edits, the status file, windows and
// the demo mode. Every command needs the External Control setting; a refused one leaves a log
// line and nothing else. The commands are one table (URLCommandHandler.cpp, kActions): a row names
// a category, the action's names and the function that runs it, so a command is taken exactly
// when something runs it.
class URLCommandHandler {
public:
    // The commands the table takes: each row's category and the names of its action (none: the
    // category takes any action).
    struct KnownCommand {
        QString category;
        QStringList actions;
    };
    static std::vector<KnownCommand> knownCommands();

    URLCommandHandler();
    ~URLCommandHandler();
    URLCommandHandler(const URLCommandHandler&) = delete;
    URLCommandHandler& operator=(const URLCommandHandler&) = delete;

    // Our scheme; none when the edition was not recognised (every URL is then ignored).
    std::optional<QString> urlScheme = QStringLiteral("orvo");
    std::function<std::shared_ptr<UserSettings>()> settings;
    std::function<SceneConfigManager*()> sceneManager;
    // One full auto-quit pass, awaited.
    std::function<QCoro::Task<void>()> checkAndQuit;
    std::function<QCoro::Task<void>()> writeStatusFile;
    std::shared_ptr<URLCommandWindows> windows = std::make_shared<URLCommandWindows>();
    std::shared_ptr<URLCommandDemo> demo = std::make_shared<URLCommandDemo>();

    // A URL as text (from the command line or the bus): ignored unless it is a valid URL.
    void handleGetURLEvent(const QString& text);
    // Why a URL given as text would not run, for whoever handed it over; none when it would.
    std::optional<QString> refusal(const QString& text) const;
    // What is wrong with the command itself, whatever the settings: not one of ours, an unknown
    // command, or an argument it cannot take. None when it could run.
    std::optional<QString> commandProblem(const QString& text) const;
    // A URL handed over by another process: runs it and answers none, or answers why it was
    // refused (the refusal logged here as well). A command that changes the settings or the scenes
    // has run, and its change is written, when it answers.
    std::optional<QString> handleForwardedURL(const QString& text);
    // Whether the command changes what is stored (the settings or the scenes).
    static bool changesStoredState(const URLCommand& command);
    // Parses the URL and runs its command in a task of its own; returns at once.
    void handleURLCommand(const QUrl& url);
    // Runs one parsed command to its end (the status file included).
    QCoro::Task<void> run(URLCommand command);

    // The functions that run the commands, one per row of the table (URLCommandHandler.cpp).
    struct Runners;

private:
    std::optional<QString> commandProblem(const std::optional<URLCommand>& command, const QString& text) const;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
