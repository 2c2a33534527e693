#pragma once

#include "platform/StringTables.h"
#include "platform/Observable.h"
#include "platform/Signal.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

namespace orvo {

// Short usage tips in the interface language, one handed out at random. The list in use is the
// cached copy of the list downloaded from the product's web host, else the built-in localized
// list. A download, at most once a day per language, refreshes the cache and, when that language
// is still current, the list in use. A change of the interface language reloads and checks again.
class TipsManager : public ObservableObject {
public:
    static constexpr double kMinCheckInterval = 86400.0;
    // Seconds from construction to the first check.
    static constexpr double kFirstCheckDelay = 2.0;
    // Remote and cached lists beyond this are refused.
    static constexpr qint64 kMaxTipsFileBytes = 1024 * 1024;
    static constexpr const char* kLastCheckKeyPrefix = "OrvoTipsLastCheckTime_";

    // Created on first use: loads the list, observes language changes and checks for a download.
    static TipsManager& shared();

    // The same start as the shared instance (tests make their own).
    TipsManager();
    ~TipsManager();
    TipsManager(const TipsManager&) = delete;
    TipsManager& operator=(const TipsManager&) = delete;

    // The tips in use; empty until the first load.
    Published<QStringList> tips{*this};
    // "https://" + the product's web host + "/orvo/".
    const QString baseURL;

    // A uniformly random element of tips; with none, the first built-in tip of the interface
    // language (or "" when there is none). Never loads or downloads.
    QString randomTip() const;
    // Starts a download of the current language's list when the last successful one is a day or
    // more ago; returns at once.
    void checkForUpdates();

    // The list of the current language: its cache when that holds tips, else the built-in list.
    void loadTips();

    // "zh-Hans-CN" -> "zh-Hans", "pt-BR" -> "pt"; nothing for a language without tips ("zh-TW").
    static std::optional<QString> normalizedLanguageCode(const QString& code);
    // The code of the language bundle in force (override or presentation scope) when there is one
    // and it has tips, else the first preferred language with tips, else "en".
    static QString currentLanguageCode(const std::optional<QString>& languageBundleCode, const QStringList& preferredLanguages);
    // The same for the running process.
    static QString currentLanguageCode();
    // $XDG_DATA_HOME/Orvo/Tips_<code>.json
    static QString cacheURL(const QString& code);
    // The cached list, when the file holds an array of strings, or an object with such an array
    // under the code. An unreadable or malformed cache is logged and gives nothing.
    static std::optional<QStringList> loadCachedTips(const QString& code);
    static QStringList builtInTips(const LanguageBundle& bundle);
    // Built-in tips (by key, "Tip_FocusSync") about features this program does not have on this
    // platform or in this build; they are never handed out, nor a downloaded tip with the same
    // text. Set once by the application; none by default.
    static void setUnavailableTips(QStringList keys);
    // A downloaded list: a non-empty JSON array of strings in valid UTF-8, at most 1 MiB.
    static std::optional<QStringList> parseRemoteTips(const QByteArray& bytes);

private:
    // A stored last-check time as placed on the monotonic clock when this run first saw it (or
    // wrote it), so that a wall clock moved back or forward afterwards changes no interval.
    struct LastCheck {
        double stored;
        double monotonic;
    };
    std::map<QString, LastCheck> lastChecks_;

    // Downloads in flight hold it weakly, to know whether the manager still exists.
    std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
    Subscription languageChangeObserver_;
};

} // namespace orvo
