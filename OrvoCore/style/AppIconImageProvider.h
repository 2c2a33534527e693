#pragma once

#include "presentation/AppIconSources.h"

#include <QQuickAsyncImageProvider>
#include <QString>

namespace orvo {

// Serves the application icons of AppIconSources' URLs to a view's engine; the view host installs
// it on every engine. Qt Quick's image reader asks, and the icon loader answers on the main thread
// once it has the icon: neither thread waits for the other.
class AppIconImageProvider final : public QQuickAsyncImageProvider {
public:
    static constexpr const char* providerId = AppIconSources::providerId;

    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};

} // namespace orvo
