#include "menubar/TrayStatusItem.h"

#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace orvo {

TrayStatusItem::TrayStatusItem()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    icon_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click (Trigger) is the button's action; the context menu and middle click are not.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            activated.emit();
    });
}

TrayStatusItem::~TrayStatusItem() = default;

bool TrayStatusItem::hasButton() const { return icon_ != nullptr; }

void TrayStatusItem::setImage(const QImage& image)
{
    if (!icon_)
        return;
    icon_->setIcon(QIcon(QPixmap::fromImage(image)));
    // Shown once it has an image, so the desktop never gets an empty item.
    if (!icon_->isVisible())
        icon_->show();
}

void TrayStatusItem::setToolTip(const QString& text)
{
    if (icon_)
        icon_->setToolTip(text);
}

std::optional<QRect> TrayStatusItem::buttonGeometry() const
{
    if (!icon_)
        return std::nullopt;
    const QRect geometry = icon_->geometry();
    if (!geometry.isValid() || geometry.isEmpty())
        return std::nullopt;
    return geometry;
}

} // namespace orvo
