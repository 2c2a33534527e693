/*
 * Works out from a process's command line which instance of an application it is: a named profile,
 * an automation launch, or nothing special. classify() takes the current rule list, drops the
 * program's own path, and tries the list's rules, then the built-in flags and folders, then the
 * automation markers; the first usable hit ends the search. A profile candidate must first get
 * past isDefaultProfileName(), and profileResult() then builds its tag and suffixes. The rule list
 * is shared state behind a mutex: it is loaded on first use and replaced as a whole by
 * applyDownloadedRules(), so a running classification keeps the list it started with.
 */
#include "processes/AppVariantClassifier.h"

#include "platform/AtomicFile.h"
#include "platform/BuildInfo.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/PrivateFile.h"

#include <QChar>
#include <QFile>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <mutex>
#include <set>
#include <utility>

// The shipped rules are compiled into the static core library; referencing the resource's
// initialiser keeps the linker from dropping them.
static void initVariantRulesResource()
{
    // Classifications on several threads may load rules at once, so the registration is guarded.
    // The function stays outside namespace orvo because Q_INIT_RESOURCE cannot be used inside a
    // namespace.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(resources); });
}

namespace orvo {

namespace {

// The leading colon matters: readCapped() goes by it to read through QFile.
const QString kDefaultResourcePath = QStringLiteral(":/orvo/AppVariants.json");
const QString kCacheFileName = QStringLiteral("AppVariants.cache.json");
const QString kFallbackFolderName = QStringLiteral("com.brumix.Orvo");

// Compared with a name already in lower case, so new entries must be lower case too.
const QStringList kDefaultProfileNames{QStringLiteral("default"), QStringLiteral("default-release"), QString()};
// Compared with whole arguments, the value being the next one: "--profile Work" matches here,
// "--profile=Work" does not.
const QStringList kBuiltInProfileFlags{QStringLiteral("-p"), QStringLiteral("--profile"), QStringLiteral("--config"),
                                       QStringLiteral("--workspace"), QStringLiteral("-P")};
// The slashes on both sides make a marker match a whole folder name with more path after it, not a
// part of a longer name.
const QStringList kProfileFolderMarkers{QStringLiteral("/Profiles/"), QStringLiteral("/UserData/"),
                                        QStringLiteral("/Users/")};
// Folder names under a user or profile folder that are containers, not profiles.
const QStringList kContainerFolderNames{QStringLiteral("Default"), QStringLiteral("User Data"),
                                        QStringLiteral("Profiles"), QStringLiteral("Config"),
                                        QStringLiteral("Application Support")};
// Folder names of plain absolute paths that are system places, not profiles.
const QStringList kSystemFolderNames{QStringLiteral("Default"), QStringLiteral("Applications"),
                                     QStringLiteral("Library"),  QStringLiteral("System"),
                                     QStringLiteral("usr"),      QStringLiteral("var"),
                                     QStringLiteral("tmp"),      QStringLiteral("private"),
                                     QStringLiteral("etc")};
// Looked for anywhere inside an argument, so "--headless=new" matches as well as "--headless".
const QStringList kAutomationMarkers{QStringLiteral("--remote-debugging-port"), QStringLiteral("--test-type=webdriver"),
                                     QStringLiteral("--headless"), QStringLiteral("--antigravity-mode"),
                                     QStringLiteral("antigravity-browser-profile")};

using Rules = AppVariantClassifier::Rules;

// The mutex guards only the pointer. The list behind it is const, so a reader may go on using its
// shared pointer after the lock is released.
struct RulesState {
    std::mutex mutex;
    std::shared_ptr<const Rules> rules; // null until first use
};

RulesState& rulesState()
{
    static RulesState state;
    return state;
}

// Installing a list and writing its cache happen together, so the cache always holds the list in use.
std::mutex& applyMutex()
{
    // Taken before the mutex in RulesState, never after it; the reverse order could deadlock with
    // applyDownloadedRules().
    static std::mutex m;
    return m;
}

struct ResourcePathOverride {
    std::mutex mutex;
    // Two levels for three states: outer empty means no override, inner empty means there is no
    // shipped document, and a value is the path to read instead.
    std::optional<std::optional<QString>> path;
};

ResourcePathOverride& resourcePathOverride()
{
    static ResourcePathOverride o;
    return o;
}

std::optional<QString> resourcePath()
{
    auto& o = resourcePathOverride();
    std::lock_guard lock(o.mutex);
    if (o.path)
        return *o.path;
    return kDefaultResourcePath;
}

// The built-in rules come from the resources, which only QFile reads; the cache is a file of ours.
std::optional<QByteArray> readCapped(const QString& path)
{
    if (path.startsWith(QLatin1Char(':'))) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        // Asks for one byte more than the limit, which is how an oversized file shows: reading
        // 1,048,577 bytes means more than the 1,048,576 allowed.
        QByteArray bytes = file.read(AppVariantClassifier::kMaxDocumentBytes + 1);
        if (file.error() != QFileDevice::NoError || bytes.size() > AppVariantClassifier::kMaxDocumentBytes)
            return std::nullopt;
        return bytes;
    }
    PrivateFileRead file = readPrivateFile(path, AppVariantClassifier::kMaxDocumentBytes);
    if (!file.ok())
        return std::nullopt;
    return std::move(file.bytes);
}

// Reading and decoding failures give the same empty answer, so that loadRules() can move on to its
// next source. Exceptions other than DecodingError pass through.
std::optional<Rules> rulesFromFile(const QString& path)
{
    auto bytes = readCapped(path);
    if (!bytes)
        return std::nullopt;
    try {
        return AppVariantClassifier::decodeRulesDocument(*bytes).rules;
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// Treats the characters as a set and strips them from both ends in whatever order they come:
// "[(Work)]" becomes "Work". Those in the middle stay.
QString trimCharacters(const QString& s, QStringView characters)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && characters.contains(s.at(begin)))
        ++begin;
    while (end > begin && characters.contains(s.at(end - 1)))
        --end;
    return s.mid(begin, end - begin);
}

// Length in user-perceived characters, so that accents and emoji count once.
qsizetype characterCount(const QString& s)
{
    // The finder starts at position 0 and returns -1 past the last boundary, so the number of
    // steps is the number of characters; an "e" followed by a combining accent counts as one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// The path-string notion: the last component without its extension (".tiff" of "a.tiff"; a leading
// dot does not start an extension).
QString deletingPathExtension(const QString& component)
{
    // Only the last extension goes: "a.tar.gz" gives "a.tar". A name without a dot, with only a
    // leading dot, or ending in a dot comes back whole.
    const qsizetype dot = component.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == component.size() - 1)
        return component;
    return component.left(dot);
}

// The second "="-separated part's last path component, when there is a second part.
std::optional<QString> valueAfterEquals(const QString& argument)
{
    // Splits at each "=", so a value stops at the next one: "--dir=/a/b=c" gives "b". "--dir="
    // gives an empty string, which isDefaultProfileName() later discards.
    const QStringList parts = argument.split(QLatin1Char('='));
    if (parts.size() < 2)
        return std::nullopt;
    return AppVariantClassifier::lastPathComponent(parts.at(1));
}

// Applies one strategy to the argument at index, which must be within the list. The answer is a
// raw candidate; the caller still has to reject default names and normalise it.
std::optional<QString> strategyCandidate(const RuleStrategy& strategy, const QStringList& arguments, qsizetype index)
{
    const QString& argument = arguments.at(index);
    switch (strategy.type) {
    case RuleStrategy::StrategyType::flagPrefix:
        if (argument.startsWith(strategy.value))
            return valueAfterEquals(argument);
        return std::nullopt;
    case RuleStrategy::StrategyType::followingArgument:
        // A following argument that begins with a dash is taken as another flag, not as this
        // flag's value.
        if (argument == strategy.value && index + 1 < arguments.size() &&
            !arguments.at(index + 1).startsWith(QLatin1Char('-')))
            return AppVariantClassifier::lastPathComponent(arguments.at(index + 1));
        return std::nullopt;
    case RuleStrategy::StrategyType::fileExtension:
        // The value is compared as plain text, so it may include the dot: with ".code-workspace",
        // the argument "/w/site.code-workspace" gives "site".
        if (argument.endsWith(strategy.value))
            return deletingPathExtension(AppVariantClassifier::lastPathComponent(argument));
        return std::nullopt;
    }
    return std::nullopt;
}

// Plain, case-sensitive prefix test without regard to dots: "com.example.app" also covers
// "com.example.apple". A rule with no prefixes applies to nothing.
bool ruleApplies(const VariantRuleConfig& rule, const QString& bundleId)
{
    for (const QString& prefix : rule.bundleIdPrefixes)
        if (bundleId.startsWith(prefix))
            return true;
    return false;
}

} // namespace

// MARK: - Tags

QString AppVariantClassifier::VariantTag::description() const
{
    // Keeps the name as it is, whereas the "profile:" suffix made in profileResult() has its name
    // sanitised.
    return kind_ == Kind::profile ? QStringLiteral("profile:") + name_ : QStringLiteral("automation");
}

QString AppVariantClassifier::VariantTag::displaySuffix() const
{
    // profileResult() builds the same "(name)" form itself, so a change here has to be made there
    // too.
    return kind_ == Kind::profile ? QLatin1Char('(') + name_ + QLatin1Char(')') : QStringLiteral("(Automation)");
}

size_t qHash(const AppVariantClassifier::VariantTag& tag, size_t seed)
{
    // An automation tag's name is always empty, so hashing its kind alone agrees with operator==.
    // The 1 and 0 keep the two kinds apart.
    if (tag.isProfile())
        return qHashMulti(seed, 1, tag.profileName());
    return qHashMulti(seed, 0);
}

// MARK: - Document coding

RuleStrategy JsonCoder<RuleStrategy>::decode(const Json& v)
{
    RuleStrategy s;
    s.type = decodeRequired<RuleStrategy::StrategyType>(v, "type");
    s.value = decodeRequired<QString>(v, "value");
    return s;
}

Json JsonCoder<RuleStrategy>::encode(const RuleStrategy& v)
{
    // The keys must stay the ones decode() asks for, or an encoded document could not be read
    // back.
    Json out = Json::object();
    out["type"] = encodeJson(v.type);
    out["value"] = encodeJson(v.value);
    return out;
}

VariantRuleConfig JsonCoder<VariantRuleConfig>::decode(const Json& v)
{
    VariantRuleConfig r;
    // The only optional member of the document; matching and classification do not read it.
    r.name = decodeIfPresent<QString>(v, "name");
    r.bundleIdPrefixes = decodeRequired<std::vector<QString>>(v, "bundleIdPrefixes");
    r.strategies = decodeRequired<std::vector<RuleStrategy>>(v, "strategies");
    return r;
}

Json JsonCoder<VariantRuleConfig>::encode(const VariantRuleConfig& v)
{
    Json out = Json::object();
    encodeIfPresent(out, "name", v.name);
    out["bundleIdPrefixes"] = encodeJson(v.bundleIdPrefixes);
    out["strategies"] = encodeJson(v.strategies);
    return out;
}

AppVariantRulesRoot JsonCoder<AppVariantRulesRoot>::decode(const Json& v)
{
    AppVariantRulesRoot root;
    // Required like the rules, although the callers that install a list take only the rules from
    // the result.
    root.version = decodeRequired<std::int64_t>(v, "version");
    root.rules = decodeRequired<std::vector<VariantRuleConfig>>(v, "rules");
    return root;
}

Json JsonCoder<AppVariantRulesRoot>::encode(const AppVariantRulesRoot& v)
{
    Json out = Json::object();
    out["version"] = v.version;
    out["rules"] = encodeJson(v.rules);
    return out;
}

AppVariantRulesRoot AppVariantClassifier::decodeRulesDocument(const QByteArray& bytes)
{
    // Checked before parsing, so an oversized document costs no parsing. Exactly 1,048,576 bytes
    // are still accepted.
    if (bytes.size() > kMaxDocumentBytes)
        throw DecodingError("rules document of " + std::to_string(bytes.size()) + " bytes is larger than " +
                            std::to_string(kMaxDocumentBytes));
    return decodeJson<AppVariantRulesRoot>(parseJson(bytes));
}

// MARK: - Rule list

QString AppVariantClassifier::cacheFileURL()
{
    // The identifier becomes a single folder name below the data directory. An empty one, one with
    // a slash, "." or ".." would lead to another place, so the fallback name replaces it.
    QString folderName = BuildInfo::main().stringValue(QString::fromLatin1(BuildInfo::kIdentifierKey)).value_or(QString());
    if (folderName.isEmpty() || folderName.contains(QLatin1Char('/')) || folderName == QLatin1String(".") ||
        folderName == QLatin1String(".."))
        folderName = kFallbackFolderName;
    const QString folder = paths::dataHome() + QLatin1Char('/') + folderName;
    // A folder that cannot be made only means the cache is not there; reading or writing then fails quietly.
    makePrivateDirectory(folder);
    return folder + QLatin1Char('/') + kCacheFileName;
}

AppVariantClassifier::Rules AppVariantClassifier::loadRules()
{
    // An unreadable or invalid cache is left in place and simply passed over.
    if (auto rules = rulesFromFile(cacheFileURL()))
        return std::move(*rules);
    if (auto path = resourcePath()) {
        // Has to run before the file is opened: until the resource is registered, its ":/" path
        // cannot be found.
        initVariantRulesResource();
        if (auto rules = rulesFromFile(*path))
            return std::move(*rules);
    }
    // With an empty list classify() still works, using only its built-in detection.
    return {};
}

std::shared_ptr<const AppVariantClassifier::Rules> AppVariantClassifier::currentRules()
{
    auto& state = rulesState();
    // Held while loading, so threads that arrive together wait for one load instead of each doing
    // their own. Null, not emptiness, means "not loaded": a load that found no rules is not
    // repeated at each call.
    std::lock_guard lock(state.mutex);
    if (!state.rules)
        state.rules = std::make_shared<const Rules>(loadRules());
    return state.rules;
}

void AppVariantClassifier::applyDownloadedRules(const QByteArray& bytes)
{
    // Decoding comes first, before a lock is taken or state is touched, because it may throw and
    // must then leave rules and cache unchanged.
    AppVariantRulesRoot root = decodeRulesDocument(bytes);

    std::lock_guard applyLock(applyMutex());
    currentRules();
    {
        // The new list is built before the lock is taken, and the block ends before the file is
        // written, so classifications wait for neither the copying nor the disk. Those already
        // running keep the old list alive through their own pointer.
        auto& state = rulesState();
        auto replacement = std::make_shared<const Rules>(std::move(root.rules));
        std::lock_guard lock(state.mutex);
        state.rules = std::move(replacement);
    }
    // The new rules are in use either way; a cache that cannot be written is only missing next launch.
    writeFileAtomically(cacheFileURL(), bytes, FilePrivacy::privateToUser);
}

namespace {

struct FailureReports {
    std::mutex mutex;
    // The start time is part of the key because the system reuses process numbers: the same pid
    // with another start time is another process.
    std::set<std::pair<std::int32_t, std::uint64_t>> reported;
};

FailureReports& failureReports()
{
    static FailureReports reports;
    return reports;
}

// Processes come and go; past this many the oldest knowledge is dropped and a process may be
// reported once more.
constexpr std::size_t kMaxReportedFailures = 4096;

} // namespace

bool AppVariantClassifier::isFirstFailure(std::int32_t pid, std::uint64_t startTime)
{
    auto& reports = failureReports();
    std::lock_guard lock(reports.mutex);
    // At 4096 entries the whole set is emptied, even if this process was in it, and the insertion
    // below leaves one entry.
    if (reports.reported.size() >= kMaxReportedFailures)
        reports.reported.clear();
    // Testing and recording are one step under the lock, so of two threads asking about the same
    // process only one gets true.
    return reports.reported.emplace(pid, startTime).second;
}

void AppVariantClassifier::resetForTesting()
{
    {
        // This lock is released before the next is taken, so the two are never held together. The
        // resource path override is not touched here.
        auto& state = rulesState();
        std::lock_guard lock(state.mutex);
        state.rules.reset();
    }
    auto& reports = failureReports();
    std::lock_guard lock(reports.mutex);
    reports.reported.clear();
}

void AppVariantClassifier::setResourcePathForTesting(std::optional<QString> path)
{
    // Only affects the next load: rules already in use stay until resetForTesting(), and a
    // readable cache file still goes before the path set here. Passing nothing restores the
    // built-in resource.
    auto& o = resourcePathOverride();
    std::lock_guard lock(o.mutex);
    if (path && path->isEmpty())
        o.path = std::optional<QString>();
    else if (path)
        o.path = path;
    else
        o.path.reset();
}

// MARK: - Names

QString AppVariantClassifier::lastPathComponent(const QString& path)
{
    // Keeps "" as "", while a path made only of slashes gives "/" below.
    if (path.isEmpty())
        return path;
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 0)
        return QStringLiteral("/");
    // The search starts before the trailing slashes: for "/a/b//", end is 4 and slash is 2, so one
    // character, "b", is taken. Without a slash the result is -1 and the text starts at 0.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

std::optional<QString> AppVariantClassifier::normalizedProfileName(const QString& raw)
{
    // The Unicode option lets \s match blanks such as the no-break space, not just the ASCII ones.
    static const QRegularExpression whitespaceRuns(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    QString s = raw;
    s.replace(whitespaceRuns, QStringLiteral(" "));
    // Outer blanks go first, as they would shield a bracket from being stripped: "(Work) " becomes
    // "Work".
    s = trimCharacters(s.trimmed(), u"()[]{}");
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

bool AppVariantClassifier::isDefaultProfileName(const QString& candidate, const std::optional<QString>& appName)
{
    // A candidate with nothing left after normalising counts as default, so callers drop it.
    const auto normalized = normalizedProfileName(candidate);
    if (!normalized)
        return true;
    const QString lowered = normalized->toLower();
    if (kDefaultProfileNames.contains(lowered))
        return true;
    if (!appName)
        return false;

    // The application's name gets the same treatment as the candidate, so brackets, letter case
    // and runs of blanks make no difference. If nothing is left of it, its lower-cased original is
    // used.
    const auto normalizedApp = normalizedProfileName(*appName);
    const QString appForm = normalizedApp ? normalizedApp->toLower() : appName->toLower();
    if (lowered == appForm)
        return true;
    // An empty string contains nothing and is contained in nothing here.
    if (appForm.isEmpty())
        return false;
    // A name that contains the other and differs by fewer than five characters is the application
    // itself. For "Editor", "editor-dev" is 10 against 6 and counts as default; "editor-work" is
    // 11 against 6 and remains a profile.
    if (lowered.contains(appForm) || appForm.contains(lowered))
        return std::abs(characterCount(lowered) - characterCount(appForm)) < 5;
    return false;
}

QString AppVariantClassifier::sanitizedBundleSuffix(const QString& raw)
{
    // Falls back to the raw text when normalising leaves nothing: "()" turns into "__", is trimmed
    // to nothing, and ends as "variant".
    const QString base = normalizedProfileName(raw).value_or(raw);
    QString out;
    out.reserve(base.size());
    // Goes by code points, not UTF-16 units, so a letter stored as a surrogate pair is judged as
    // one letter and not as two unknown halves.
    for (char32_t scalar : base.toUcs4()) {
        const auto category = QChar::category(scalar);
        // Relies on the order of QChar's categories: marks are followed directly by numbers, and
        // the letter categories are adjacent. Keeping marks preserves accents stored as separate
        // characters.
        const bool alphanumeric = (category >= QChar::Mark_NonSpacing && category <= QChar::Number_Other) ||
                                  (category >= QChar::Letter_Uppercase && category <= QChar::Letter_Other);
        // Each other character gets its own underscore, without merging: "Work #1/a" becomes
        // "Work__1_a".
        if (alphanumeric || scalar == U'-' || scalar == U'_' || scalar == U'.')
            out.append(QString::fromUcs4(&scalar, 1));
        else
            out.append(QLatin1Char('_'));
    }
    out = trimCharacters(out, u"._-");
    if (out.isEmpty())
        return QStringLiteral("variant");
    return out;
}

std::optional<AppVariantClassifier::ClassificationResult> AppVariantClassifier::profileResult(const QString& rawCandidate)
{
    // The tag and display suffix use this name; sanitizedBundleSuffix() normalises the raw text
    // itself, so all three start from the same form. " Work  Mail " gives "(Work Mail)" and
    // "profile:Work_Mail".
    const auto name = normalizedProfileName(rawCandidate);
    if (!name)
        return std::nullopt;
    return ClassificationResult{VariantTag::profile(*name), QLatin1Char('(') + *name + QLatin1Char(')'),
                                QStringLiteral("profile:") + sanitizedBundleSuffix(rawCandidate)};
}

// MARK: - Detection

std::optional<QString> AppVariantClassifier::detectBuiltInProfile(const QStringList& arguments,
                                                                  const std::optional<QString>& appName)
{
    auto isProfile = [&](const std::optional<QString>& c) { return c && !isDefaultProfileName(*c, appName); };

    // The earliest argument that yields a profile wins, whichever test finds it. A default name
    // does not end the search: the remaining tests and arguments still get their turn.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& a = arguments.at(i);
        const QString* next = i + 1 < arguments.size() ? &arguments.at(i + 1) : nullptr;

        // "--user-data-dir=/tmp/alpha" gives "alpha"; the next test handles the same flag with its
        // value as a separate argument.
        if (a.startsWith(QLatin1String("--user-data-dir="))) {
            if (auto c = valueAfterEquals(a); isProfile(c))
                return c;
        }
        if (a == QLatin1String("--user-data-dir") && next) {
            if (auto c = std::optional(lastPathComponent(*next)); isProfile(c))
                return c;
        }
        if (a.startsWith(QLatin1String("-Didea.config.path="))) {
            if (auto c = valueAfterEquals(a); isProfile(c))
                return c;
        }
        // The value may be a plain name or a folder: "--profile Work" gives "Work", "--config
        // /home/a/work/" gives "work".
        if (kBuiltInProfileFlags.contains(a) && next && !next->startsWith(QLatin1Char('-'))) {
            auto c = std::optional(next->contains(QLatin1Char('/')) ? lastPathComponent(*next) : *next);
            if (isProfile(c))
                return c;
        }
        const bool underProfileFolder = std::any_of(kProfileFolderMarkers.begin(), kProfileFolderMarkers.end(),
                                                    [&](const QString& m) { return a.contains(m); });
        if (underProfileFolder) {
            // Unlike the absolute path test further down, this one also accepts a path behind an
            // equals sign: "dir=/x/Profiles/Work" gives "Work".
            const QString c = lastPathComponent(a);
            if (!kContainerFolderNames.contains(c) && !c.startsWith(QLatin1Char('-')) &&
                !a.startsWith(QLatin1Char('-')) && (a.startsWith(QLatin1Char('/')) || a.contains(QLatin1Char('='))) &&
                isProfile(c))
                return c;
        }
        // The broadest test, hence last: "/tmp/alpha" gives "alpha". It is why classify() removes
        // the program's path first, as "/opt/x/chrome" would otherwise give "chrome".
        if (!a.startsWith(QLatin1Char('-')) && a.startsWith(QLatin1Char('/'))) {
            const QString c = lastPathComponent(a);
            if (!c.isEmpty() && !kSystemFolderNames.contains(c) && isProfile(c))
                return c;
        }
    }
    return std::nullopt;
}

bool AppVariantClassifier::isAutomationLaunch(const QStringList& arguments)
{
    for (const QString& argument : arguments)
        for (const QString& marker : kAutomationMarkers)
            if (argument.contains(marker))
                return true;
    return false;
}

std::optional<AppVariantClassifier::ClassificationResult>
AppVariantClassifier::classify(const QString& bundleId, const QStringList& arguments, const std::optional<QString>& appName)
{
    // Held for the whole call, so the list stays alive and unchanged even if a download replaces
    // it meanwhile.
    const std::shared_ptr<const Rules> rules = currentRules();

    // The program's own path comes first in a command line. Its file name is rarely the application's
    // display name ("chrome" for Google Chrome), so it would otherwise read as a profile folder.
    QStringList args = arguments;
    if (!args.isEmpty() && args.first().startsWith(QLatin1Char('/')))
        args.removeFirst();

    // Strategies are the outer loop and arguments the inner one, so the order in the rule counts
    // before the order on the command line. If "--profile" is listed before "--dir=", then
    // "--dir=alpha --profile beta" gives "beta". Further rules matching the same identifier are
    // tried in turn.
    for (const VariantRuleConfig& rule : *rules) {
        if (!ruleApplies(rule, bundleId))
            continue;
        for (const RuleStrategy& strategy : rule.strategies) {
            for (qsizetype i = 0; i < args.size(); ++i) {
                auto candidate = strategyCandidate(strategy, args, i);
                if (candidate && !isDefaultProfileName(*candidate, appName)) {
                    if (auto result = profileResult(*candidate))
                        return result;
                }
            }
        }
    }

    if (auto candidate = detectBuiltInProfile(args, appName)) {
        if (auto result = profileResult(*candidate))
            return result;
    }

    // Reached only when no profile was found, so a profile takes precedence: "--headless
    // --user-data-dir=/tmp/alpha" is the profile "alpha", not an automation launch.
    if (isAutomationLaunch(args)) {
        const VariantTag tag = VariantTag::automation();
        return ClassificationResult{tag, tag.displaySuffix(), QStringLiteral("automation")};
    }
    return std::nullopt;
}

} // namespace orvo
