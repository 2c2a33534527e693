/*
 * Chooses the tip list for the interface language, hands out random tips from it and refreshes it
 * from the web host. Construction loads a list at once from the cache or the built-in texts and
 * schedules the first check; a language change loads and checks again. A check that is due starts
 * a coroutine which fetches, validates and caches the document, stamps the time in the user
 * defaults and then updates the manager if it still exists. Cached and downloaded bytes must pass
 * the same UTF-8 and JSON tests.
 */
#include "history/TipsManager.h"

#include "platform/AppLanguage.h"
#include "platform/AtomicFile.h"
#include "platform/HttpsFetcher.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/AppNotifications.h"

#include <QCoro/QCoroTask>
#include <QLocale>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

namespace orvo {

namespace {

constexpr std::array<const char*, 26> kBuiltInTipKeys{
    "Tip_Helper",        "Tip_SmartGuard",   "Tip_Scene",         "Tip_Lock",
    "Tip_InstantTask",   "Tip_Blacklist",    "Tip_Whitelist",     "Tip_Status",
    "Tip_Cleanup",       "Tip_Shortcuts",    "Tip_Refresh",       "Tip_ModePriority",
    "Tip_HUDShortcuts",  "Tip_WindowRules",  "Tip_Spaces",        "Tip_DetailedProcessDetection",
    "Tip_DockAutoClose", "Tip_AutoEjectDMG", "Tip_BackupRestore", "Tip_GlobalPopoverShortcut",
    "Tip_AIAgentProtection", "Tip_FocusSync", "Tip_FullScreenLock", "Tip_MeetingProtection",
    "Tip_ConfigExport",  "Tip_ProtectionIndicator",
};

// Tested in this order, so the Chinese scripts win over a bare prefix.
constexpr std::array<std::pair<const char*, const char*>, 11> kLanguagePrefixes{{
    {"zh-hans", "zh-Hans"}, {"zh-hant", "zh-Hant"}, {"ja", "ja"}, {"ko", "ko"}, {"de", "de"}, {"fr", "fr"},
    {"es", "es"},           {"it", "it"},           {"pt", "pt"}, {"ru", "ru"}, {"en", "en"},
}};

// One element that is not a string rejects the whole array, so ["a", 1] gives nothing. An empty
// array gives an empty list, not nothing, so callers that need tips must test for that as well.
std::optional<QStringList> stringArray(const Json& value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList list;
    list.reserve(qsizetype(value.size()));
    for (const Json& element : value) {
        if (!element.is_string())
            return std::nullopt;
        list.append(QString::fromStdString(element.get<std::string>()));
    }
    return list;
}

bool isValidUtf8(const QByteArray& bytes)
{
    // The text is decoded only to read the error flag. Stateless makes a sequence cut off at the
    // end count as an error instead of being held back for a next chunk.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder(bytes);
    return !decoder.hasError();
}

// Why a downloaded document is refused, for the log; nothing when it is a usable list.
struct RemoteCheck {
    std::optional<QStringList> tips;
    bool malformed = false; // unreadable as JSON at all
    QString detail;
};

RemoteCheck checkRemoteTips(const QByteArray& bytes)
{
    if (bytes.size() > TipsManager::kMaxTipsFileBytes)
        return {std::nullopt, true, QStringLiteral("document larger than 1 MiB")};
    if (!isValidUtf8(bytes))
        return {std::nullopt, true, QStringLiteral("document is not valid UTF-8")};
    Json json;
    try {
        json = parseJson(bytes);
    } catch (const DecodingError& error) {
        return {std::nullopt, true, QString::fromUtf8(error.what())};
    }
    auto tips = stringArray(json);
    // Here the JSON was readable and only its content is unusable, so malformed stays false and
    // downloadTips() logs the format message instead of a detail.
    if (!tips || tips->isEmpty())
        return {std::nullopt, false, {}};
    return {std::move(tips), false, {}};
}

// The user's pick of interface language first, then the system's languages.
QStringList preferredLanguages()
{
    QStringList languages;
    if (auto defaults = UserDefaults::standard()) {
        // The stored preference may be an array or a single string; array elements of another type
        // are skipped. The system's languages follow in either case, as a fallback for
        // currentLanguageCode().
        if (auto stored = defaults->value(QString::fromLatin1(kAppleLanguagesPreferenceKey))) {
            if (stored->is_array()) {
                for (const Json& element : *stored)
                    if (element.is_string())
                        languages.append(QString::fromStdString(element.get<std::string>()));
            } else if (stored->is_string()) {
                languages.append(QString::fromStdString(stored->get<std::string>()));
            }
        }
    }
    languages.append(QLocale::system().uiLanguages());
    return languages;
}

// Runs on the main thread's event loop; only the last step touches the manager, and only while
// it still exists.
QCoro::Task<void> downloadTips(std::weak_ptr<void> owner, TipsManager* manager, QString url, QString code, QString key,
                               double now, std::function<void()> onStored)
{
    // The strings are taken by value because the coroutine outlives the call that started it;
    // references could dangle after the first co_await.
    qCInfo(log::tipsManager(), "checking updates from %s", qUtf8Printable(url));
    const FetchResult result = co_await HttpsFetcher::shared().fetch(QUrl(url), TipsManager::kMaxTipsFileBytes);
    // A failure here or below returns before the time stamp is written, so a later check may try
    // again without waiting a day.
    if (!result.ok()) {
        if (result.error == FetchError::httpStatus)
            qCCritical(log::tipsManager(), "http error");
        else
            qCCritical(log::tipsManager(), "failed to fetch remote tips: %s", qUtf8Printable(result.errorString));
        co_return;
    }
    // Checked before anything is written, so a refused document leaves the existing cache as it
    // was.
    const RemoteCheck check = checkRemoteTips(result.data);
    if (!check.tips) {
        if (check.malformed)
            qCCritical(log::tipsManager(), "failed to fetch remote tips: %s", qUtf8Printable(check.detail));
        else
            qCCritical(log::tipsManager(), "invalid remote json format (expected string array)");
        co_return;
    }
    QString writeError;
    if (!writeFileAtomically(TipsManager::cacheURL(code), result.data, FilePrivacy::privateToUser, &writeError)) {
        qCCritical(log::tipsManager(), "failed to fetch remote tips: %s", qUtf8Printable(writeError));
        co_return;
    }
    // The stamp is the wall time at which the check began, not the end of the download. onStored
    // records the same value, which lets checkForUpdates() recognise it later.
    if (auto defaults = UserDefaults::standard())
        defaults->setDouble(key, now);
    // onStored captures the manager's this and manager is a raw pointer, so neither may be used
    // once the lifetime token is gone. The cache and the stamp above need no manager.
    if (owner.expired())
        co_return;
    onStored();
    // The cache of the language asked for is written either way; the list in use follows only
    // while that language is still current.
    if (TipsManager::currentLanguageCode() == code)
        manager->tips = *check.tips;
}

} // namespace

TipsManager& TipsManager::shared()
{
    // Never destroyed: it observes process-wide centres that may be gone in static destruction.
    static TipsManager* instance = new TipsManager();
    return *instance;
}

TipsManager::TipsManager() : baseURL(productWebHostBaseURL() + QStringLiteral("/orvo/"))
{
    // Loaded before anything is scheduled, so tips is already filled when the constructor returns.
    loadTips();
    languageChangeObserver_ = NotificationCenter::defaultCenter().addObserver(
        AppNotifications::appLanguageDidChange, [this](const Notification&) {
            loadTips();
            checkForUpdates();
        });
    // Setting up the network stack for the first check would hold up the window that asked for
    // the first tip, so that check waits until the window is drawn.
    Scheduler::main().after(
        kFirstCheckDelay,
        [this, alive = std::weak_ptr<int>(lifetime_)] {
            if (!alive.expired())
                checkForUpdates();
        },
        1.0);
}

TipsManager::~TipsManager() = default;

namespace {

// One list for the whole process, created on first use, so setUnavailableTips() works before a
// manager exists. builtInTips() leaves these keys out while building; randomTip() filters again,
// which also covers keys set after a list was loaded.
QStringList& unavailableTipKeys()
{
    static QStringList keys;
    return keys;
}

} // namespace

void TipsManager::setUnavailableTips(QStringList keys) { unavailableTipKeys() = std::move(keys); }

QString TipsManager::randomTip() const
{
    // A copy, so that the removals below do not change the list in use.
    QStringList list = tips.get();
    if (!unavailableTipKeys().isEmpty()) {
        const LanguageBundle& bundle = StringTables::localizedCore();
        // A loaded list holds texts without their keys, so unavailable tips are found by their
        // localized text; a downloaded tip worded differently stays in.
        for (const QString& key : unavailableTipKeys())
            list.removeAll(bundle.localizedString(key));
    }
    // bounded(n) excludes n: with 26 tips the index runs from 0 to 25.
    if (!list.isEmpty())
        return list.at(qsizetype(QRandomGenerator::system()->bounded(quint32(list.size()))));
    const QStringList builtIn = builtInTips(StringTables::localizedCore());
    return builtIn.isEmpty() ? QString() : builtIn.first();
}

void TipsManager::checkForUpdates()
{
    const QString code = currentLanguageCode();
    const QString key = QString::fromLatin1(kLastCheckKeyPrefix) + code;
    auto defaults = UserDefaults::standard();
    double last = defaults ? defaults->doubleValue(key).value_or(0.0) : 0.0;
    // With NaN the difference below would clamp to 0 and the lookup would never match, so no check
    // would ever come due. Zero stands for "never checked", as it does for a missing stamp.
    if (!std::isfinite(last))
        last = 0.0;
    // Both clocks are read together, so the stored stamp and its monotonic counterpart describe
    // the same moment.
    const double now = Scheduler::main().wallNow().unixSeconds();
    const double monotonicNow = Scheduler::main().now();

    double elapsed;
    // The remembered entry counts only while the stored stamp is the one it was made from; a stamp
    // changed since is placed anew.
    if (auto it = lastChecks_.find(code); it != lastChecks_.end() && it->second.stored == last) {
        elapsed = monotonicNow - it->second.monotonic;
    } else {
        // A stamp from the future (the clock was set back since) counts as taken just now: it
        // waits one interval, never longer.
        elapsed = std::max(0.0, now - last);
        // Example: a stamp 3600 seconds old, first seen at monotonic 50, is placed at -3550, so
        // the next check comes due at monotonic 82850.
        lastChecks_.insert_or_assign(code, LastCheck{last, monotonicNow - elapsed});
    }
    if (elapsed < kMinCheckInterval)
        return;
    // Started and left to run; it holds no reference that outlives the manager.
    downloadTips(lifetime_, this, baseURL + QStringLiteral("Tips_") + code + QStringLiteral(".json"), code, key, now,
                 [this, code, now, monotonicNow] { lastChecks_.insert_or_assign(code, LastCheck{now, monotonicNow}); });
}

void TipsManager::loadTips()
{
    const QString code = currentLanguageCode();
    auto cached = loadCachedTips(code);
    if (cached && !cached->isEmpty())
        tips = std::move(*cached);
    else
        tips = builtInTips(StringTables::localizedCore());
}

std::optional<QString> TipsManager::normalizedLanguageCode(const QString& code)
{
    const QString lower = code.toLower();
    // A matching prefix is enough, so "en_US" gives "en" just as "en-US" does, but a Chinese
    // script must follow a hyphen: "zh_Hans" gives nothing.
    for (const auto& [prefix, normalized] : kLanguagePrefixes)
        if (lower.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(normalized);
    return std::nullopt;
}

QString TipsManager::currentLanguageCode(const std::optional<QString>& languageBundleCode, const QStringList& preferred)
{
    // A bundle code without tips does not end the search: "zh-TW" with the preferred languages
    // "nl" and "fr-CA" gives "fr".
    if (languageBundleCode) {
        if (auto code = normalizedLanguageCode(*languageBundleCode))
            return *code;
    }
    for (const QString& language : preferred)
        if (auto code = normalizedLanguageCode(language))
            return *code;
    return QStringLiteral("en");
}

QString TipsManager::currentLanguageCode()
{
    // A language bundle is in force only while the presentation scope or the override sets one;
    // otherwise the interface follows the preferred languages.
    std::optional<QString> bundleCode;
    // The presentation scope wins when both are set; the override is then not consulted, even if
    // the scope's language has no tips.
    if (auto scope = StringTables::presentationScopeBundle())
        bundleCode = scope->languageCode();
    else if (auto overridden = StringTables::overrideLanguageBundle())
        bundleCode = overridden->languageCode();
    return currentLanguageCode(bundleCode, preferredLanguages());
}

QString TipsManager::cacheURL(const QString& code)
{
    return paths::dataHome() + QStringLiteral("/Orvo/Tips_") + code + QStringLiteral(".json");
}

std::optional<QStringList> TipsManager::loadCachedTips(const QString& code)
{
    auto fail = [](const QString& why) -> std::optional<QStringList> {
        qCCritical(log::tipsManager(), "failed to load cache: %s", qUtf8Printable(why));
        return std::nullopt;
    };
    const PrivateFileRead file = readPrivateFile(cacheURL(code), kMaxTipsFileBytes);
    // Normal before the first download, so it gives nothing without a log entry.
    if (file.status == PrivateFileRead::Status::missing)
        return std::nullopt;
    if (file.status == PrivateFileRead::Status::tooLarge)
        return fail(QStringLiteral("cache file larger than 1 MiB"));
    if (!file.ok())
        return fail(file.error);
    const QByteArray& bytes = file.bytes;
    if (!isValidUtf8(bytes))
        return fail(QStringLiteral("cache file is not valid UTF-8"));
    Json json;
    try {
        json = parseJson(bytes);
    } catch (const DecodingError& error) {
        return fail(QString::fromUtf8(error.what()));
    }
    // downloadTips() stores a plain array. The object form below is accepted from the cache only,
    // since checkRemoteTips() refuses it.
    if (auto list = stringArray(json))
        return list;
    if (json.is_object()) {
        auto member = json.find(code.toStdString());
        if (member != json.end())
            return stringArray(*member);
    }
    return std::nullopt;
}

QStringList TipsManager::builtInTips(const LanguageBundle& bundle)
{
    QStringList list;
    list.reserve(qsizetype(kBuiltInTipKeys.size()));
    // Keeps the order of the keys, so the first available one supplies the last resort of
    // randomTip().
    for (const char* key : kBuiltInTipKeys)
        if (!unavailableTipKeys().contains(QLatin1String(key)))
            list.append(bundle.localizedString(QString::fromLatin1(key)));
    return list;
}

std::optional<QStringList> TipsManager::parseRemoteTips(const QByteArray& bytes)
{
    return checkRemoteTips(bytes).tips;
}

} // namespace orvo
