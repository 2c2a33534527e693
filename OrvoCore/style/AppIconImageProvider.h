#pragma once

#include "presentation/AppIconSources.h"

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace orvo {

// Serves the application icons of AppIconSources' URLs to a view's engine; the view host installs
// it on every engine.
class AppIconImageProvider final : public QQuickImageProvider {
public:
    static constexpr const char* providerId = AppIconSources::providerId;

    AppIconImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

} // namespace orvo
