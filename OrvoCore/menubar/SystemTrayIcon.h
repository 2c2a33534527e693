#pragma once

#include "platform/Scheduler.h"
#include "platform/TrayIcon.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace orvo {

// The tray icon as a StatusNotifierItem (Qt falls back to an XEmbed tray icon where no watcher
// runs). Without any status area hasButton() is false and nothing is shown. Where the desktop
// tells where the icon is (an embedded tray icon), the panel's colour is read from the screen
// around it once it is shown, so the image can stand out from light and dark panels alike.
class SystemTrayIcon final : public TrayIcon {
public:
    SystemTrayIcon();
    ~SystemTrayIcon() override;

    bool hasButton() const override;
    void setImage(const QImage& image) override;
    void setToolTip(const QString& text) override;
    std::optional<QRect> buttonGeometry() const override;
    std::optional<QColor> backgroundColor() const override { return background_; }
    void setMenu(std::function<std::vector<MenuEntry>()> entries) override;

    // The average colour of the rim of an image (the panel around a tray icon); none when empty.
    static std::optional<QColor> rimColor(const QImage& image);

private:
    void readBackground();

    std::unique_ptr<QSystemTrayIcon> icon_;
    std::unique_ptr<QMenu> menu_;
    std::function<std::vector<MenuEntry>()> entries_;
    std::optional<QColor> background_;
    ScheduledWork sample_;
    int samples_ = 0;
};

} // namespace orvo
