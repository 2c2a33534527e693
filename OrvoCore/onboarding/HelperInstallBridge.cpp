/*
 * Runs a helper installation as a coroutine and shows how it stands as view values. install() lets
 * one attempt through and starts run(), which awaits the installer and settles on success or
 * failed; setState() refreshes the values.
 */
#include "onboarding/HelperInstallBridge.h"

#include "helperclient/HelperToolClient.h"
#include "platform/HelperLogging.h"

namespace orvo {

HelperInstallBridge::HelperInstallBridge(bool isUpdate, Installer installer, QObject* parent)
    : FieldTable(parent), isUpdate_(isUpdate), installer_(std::move(installer))
{
    declareFields({{QStringLiteral("isUpdate"), [this] { return QVariant(isUpdate_); }, {}},
                   {QStringLiteral("state"), [this] { return QVariant(state_); }, {}},
                   {QStringLiteral("failureText"), [this] { return QVariant(failureText_); }, {}}});
}

HelperInstallBridge::~HelperInstallBridge() { *alive_ = false; }

void HelperInstallBridge::install()
{
    if (state_ == QLatin1String("installing") || state_ == QLatin1String("success") || !installer_.install)
        return;
    // Set before run(): the task starts at once, and one that ends without suspending would
    // otherwise have its outcome overwritten by "installing".
    setState(QStringLiteral("installing"));
    run();
}

QCoro::Task<void> HelperInstallBridge::run()
{
    // The await may outlive the bridge, so the flag is copied first; once it reads false, no
    // member may be touched.
    const auto alive = alive_;
    const std::optional<QString> failure = co_await helperFailureOf(installer_.install());
    if (!*alive)
        co_return;
    if (!failure) {
        qCInfo(log::helperToolInstaller) << "the helper was installed from the install window";
        setState(QStringLiteral("success"));
        co_return;
    }
    const QString detail = installer_.failureDetail ? installer_.failureDetail() : QString();
    qCWarning(log::helperToolInstaller, "the helper installation failed: %s", qUtf8Printable(*failure));
    setState(QStringLiteral("failed"), detail.isEmpty() ? *failure : *failure + QLatin1Char('\n') + detail);
}

// Called without a failure, it clears the text of an earlier attempt.
void HelperInstallBridge::setState(const QString& state, const QString& failure)
{
    state_ = state;
    failureText_ = failure;
    refreshValues();
}

} // namespace orvo

#include "moc_HelperInstallBridge.cpp"
