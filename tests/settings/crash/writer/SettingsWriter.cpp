// Rewrites the stored settings as fast as it can until it is killed: the crash-safety test starts
// it, kills it at a random moment and checks what it left on disk.
//
// Usage: orvo_settings_writer <cycle>. Each document carries its generation in quitTimeout and holds
// (generation % cycle) rules, each with the generation as its timeout, so consecutive documents
// differ in size and a reader can tell whether a document is whole.

#include "platform/Paths.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>

#include <cstdio>

using namespace orvo;

namespace {
// A writer that nobody killed stops by itself rather than linger.
constexpr double kRunLimitSeconds = 30;
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int cycle = arguments.size() > 1 ? arguments.at(1).toInt() : 0;
    if (cycle <= 0) {
        std::fputs("usage: orvo_settings_writer <cycle>\n", stderr);
        return 2;
    }
    const QString path = paths::userDefaultsDirectory() + QLatin1Char('/') + QString::fromLatin1(UserDefaults::kStandardDomain)
        + QStringLiteral(".json");
    UserDefaults defaults(path);

    std::unique_ptr<UserSettings> settings;
    if (auto stored = defaults.data(QString::fromLatin1(UserSettings::kUserDefaultsKey)))
        settings = UserSettings::decoded(*stored);
    if (!settings)
        settings = std::make_unique<UserSettings>();

    auto generation = std::int64_t(settings->quitTimeout.get());
    const double stopAt = Scheduler::main().now() + kRunLimitSeconds;
    bool announced = false;
    while (Scheduler::main().now() < stopAt) {
        ++generation;
        settings->quitTimeout = double(generation);
        std::map<QString, AppConfig> configs;
        for (int i = 0; i < generation % cycle; ++i) {
            const QString key = QStringLiteral("com.example.app%1").arg(i);
            AppConfig config(key, QStringLiteral("Example %1").arg(i));
            config.customTimeout = double(generation);
            configs.emplace(key, std::move(config));
        }
        settings->appConfigs = std::move(configs);
        defaults.setData(QString::fromLatin1(UserSettings::kUserDefaultsKey), settings->encoded());
        if (!announced) {
            std::fputs("written\n", stdout);
            std::fflush(stdout);
            announced = true;
        }
    }
    return 0;
}
