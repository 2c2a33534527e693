#pragma once

#include "platform/StatusItem.h"

#include <memory>

class QSystemTrayIcon;

namespace orvo {

// The status item as a StatusNotifierItem (Qt falls back to an XEmbed tray icon where no watcher
// runs). Without any status area hasButton() is false and nothing is shown.
class TrayStatusItem final : public StatusItem {
public:
    TrayStatusItem();
    ~TrayStatusItem() override;

    bool hasButton() const override;
    void setImage(const QImage& image) override;
    void setToolTip(const QString& text) override;
    std::optional<QRect> buttonGeometry() const override;

private:
    std::unique_ptr<QSystemTrayIcon> icon_;
};

} // namespace orvo
