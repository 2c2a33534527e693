/*
 * Supplies the values of the About page and carries out its actions. The channel is read from and
 * written to the updater, and a subscription to it refreshes the published fields, so changes made
 * elsewhere show up as well. Links and the diagnostics report go through two replaceable
 * callbacks. The default link callback uses one opener shared by the whole process, which has to
 * be set before a click can open something.
 */
#include "settingswindow/AboutBridge.h"

#include "appcore/DiagnosticCollector.h"
#include "appcore/UpdaterManager.h"
#include "presentation/AppIconSources.h"
#include "platform/BuildInfo.h"
#include "platform/HttpsFetcher.h"
#include "processes/AppIconLoader.h"

#include <QPointer>
#include <QUrlQuery>

namespace orvo {

namespace {

std::function<void(const QUrl&)>& systemUrlOpener()
{
    // Created on first use, so it can be set before or after the first bridge is built.
    static std::function<void(const QUrl&)> opener;
    return opener;
}

QString ownBundleIdentifier() { return BuildInfo::main().stringValue(QString::fromLatin1(BuildInfo::kIdentifierKey)).value_or(QString()); }

} // namespace

AboutBridge::AboutBridge(QObject* parent)
    : AboutBridge(UpdaterManager::shared(), BuildInfo::main().orvoDisplayVersion(),
                  {[](const QUrl& url) {
                       // Looked up at each click instead of being captured, so a bridge built
                       // before setSystemUrlOpener() still gets the opener. With none set the
                       // click does nothing.
                       if (systemUrlOpener())
                           systemUrlOpener()(url);
                   },
                   [] { return DiagnosticCollector::getDiagnosticSummary(); }},
                  parent)
{
}

AboutBridge::AboutBridge(UpdaterManager& updater, QString displayVersion, Effects effects, QObject* parent)
    : FieldTable(parent), updater_(updater), displayVersion_(std::move(displayVersion)), effects_(std::move(effects))
{
    declareFields({{QStringLiteral("version"), [this] { return QVariant(QStringLiteral("v") + displayVersion_); }, {}},
                   {QStringLiteral("channel"), [this] { return QVariant(rawValue(updater_.updateChannel.get())); },
                    [this](const QVariant& value) {
                        // Values of another type are dropped here, and texts that name no channel
                        // are dropped in setChannel().
                        if (value.typeId() == QMetaType::QString)
                            setChannel(value.toString());
                    }},
                   {QStringLiteral("iconSource"), [this] { return QVariant(iconSource()); }, {}}});
    // setChannel() does not refresh the fields itself; this callback does, once the updater has
    // taken the new channel.
    channelSub_ = updater_.updateChannel.subscribeAfterChange([this](const UpdaterManager::UpdateChannel&) { refreshValues(); });
}

AboutBridge::~AboutBridge() = default;

void AboutBridge::setSystemUrlOpener(std::function<void(const QUrl&)> opener) { systemUrlOpener() = std::move(opener); }

QString AboutBridge::iconSource() const
{
    const QString id = ownBundleIdentifier();
    if (!id.isEmpty() && AppIconLoader::shared().icon(id))
        return AppIconSources::liveSource(id, AppIconSources::iconRevision());
    // Run from a build or an unpacked copy, no desktop entry names the icon: the program's own.
    return QString::fromLatin1(kOwnIconSource);
}

void AboutBridge::setChannel(const QString& raw)
{
    // The updater ignores the channel it already has.
    if (const auto channel = fromRawValue<UpdaterManager::UpdateChannel>(raw))
        updater_.setUpdateChannel(*channel);
}

void AboutBridge::checkForUpdates() { updater_.checkForUpdates(); }

void AboutBridge::appeared()
{
    if (updater_.hasAvailableUpdate())
        updater_.checkForUpdates();
}

QString AboutBridge::supportAddress() { return QStringLiteral("support@") + QUrl(productWebHostBaseURL()).host(); }
QUrl AboutBridge::websiteUrl() { return QUrl(productWebHostBaseURL()); }
QUrl AboutBridge::supportUrl() { return QUrl(productWebHostBaseURL() + QStringLiteral("/support")); }

QUrl AboutBridge::feedbackMail(const QString& report)
{
    const QString body = QStringLiteral("[Please describe your issue here]\n\n[Steps to reproduce]\n\n\n") + report;
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(supportAddress());
    QUrlQuery query;
    // Encoded in full, so '&', '+' and '=' in the report stay part of the body.
    query.addQueryItem(QStringLiteral("subject"), QString::fromLatin1(QUrl::toPercentEncoding(QStringLiteral("Orvo Feedback"))));
    // A report containing a&b=c enters the query as a%26b%3Dc. The result is plain ASCII, so
    // fromLatin1() loses nothing, and StrictMode below takes it as already encoded.
    query.addQueryItem(QStringLiteral("body"), QString::fromLatin1(QUrl::toPercentEncoding(body)));
    url.setQuery(query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    // If the full address does not parse, the user still gets a mail to the right recipient,
    // without subject and body.
    return url.isValid() ? url : QUrl(QStringLiteral("mailto:") + supportAddress());
}

void AboutBridge::open(const QUrl& url)
{
    if (effects_.openUrl)
        effects_.openUrl(url);
}

void AboutBridge::openWebsite() { open(websiteUrl()); }
void AboutBridge::getSupport() { open(supportUrl()); }
void AboutBridge::sendFeedback() { mailFeedback(); }

QCoro::Task<void> AboutBridge::mailFeedback()
{
    // The bridge can be destroyed while the report is being collected. The coroutine still resumes
    // then, so the pointer is checked before a member is touched. Without a diagnostics callback
    // the mail carries the bare template.
    QPointer<AboutBridge> self(this);
    const QString report = effects_.diagnostics ? co_await effects_.diagnostics() : QString();
    if (self)
        self->open(feedbackMail(report));
}

} // namespace orvo

#include "moc_AboutBridge.cpp"
