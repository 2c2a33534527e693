/*
 * Hands out the process-wide fetcher: the installed replacement if there is one, otherwise a
 * forwarding object that loads the network module on its first fetch. The outcome of that load is
 * kept, so later fetches reuse the module's fetcher or fail at once with a network error. No lock
 * guards this state.
 */
#include "platform/HttpsFetcher.h"

#include "platform/Logging.h"
#include "platform/ModuleLocations.h" // generated (OrvoCore/CMakeLists.txt)
#include "platform/ProgramModule.h"

#ifndef ORVO_WEB_HOST
#define ORVO_WEB_HOST "orvo.brumix.com"
#endif

namespace orvo {

namespace {

HttpsFetcher* installedFetcher = nullptr;

// The network module's fetcher, loaded at the first fetch.
class ModuleHttpsFetcher final : public HttpsFetcher {
public:
    QCoro::Task<FetchResult> fetch(QUrl url, qint64 maxBytes) override
    {
        if (HttpsFetcher* loaded = module())
            co_return co_await loaded->fetch(std::move(url), maxBytes);
        co_return FetchResult::failure(FetchError::network, QStringLiteral("no network module"));
    }

private:
    HttpsFetcher* module()
    {
        if (tried_)
            return loaded_;
        // Set before the load, so a failure is not retried and its warning is logged once.
        tried_ = true;
        const ProgramModule found = ProgramModule::load(QStringLiteral(ORVO_NETWORK_MODULE_FILE),
                                                        QStringLiteral(ORVO_NETWORK_MODULE_INSTALLED), entryPoint);
        // The cast is unchecked: the module's entry must take no arguments and return an
        // HttpsFetcher pointer.
        if (found.entry)
            loaded_ = reinterpret_cast<HttpsFetcher* (*)()>(found.entry)();
        if (loaded_)
            qCInfo(log::networkIO(), "network module loaded: %s", qUtf8Printable(found.place));
        else
            qCWarning(log::networkIO(), "no network module, so nothing is fetched: %s",
                      qUtf8Printable(found.entry ? found.place + QStringLiteral(": its entry gave no fetcher") : found.error));
        return loaded_;
    }

    bool tried_ = false;
    HttpsFetcher* loaded_ = nullptr;
};

} // namespace

QString productWebHostBaseURL()
{
    return QStringLiteral("https://") + QStringLiteral(ORVO_WEB_HOST);
}

HttpsFetcher& HttpsFetcher::shared()
{
    if (installedFetcher)
        return *installedFetcher;
    // Never destroyed, as the module's fetcher is not.
    static auto* real = new ModuleHttpsFetcher();
    return *real;
}

// Takes no ownership, so the fetcher must outlive its use here; references obtained from shared()
// earlier are not redirected.
void HttpsFetcher::setShared(HttpsFetcher* fetcher)
{
    installedFetcher = fetcher;
}

} // namespace orvo
