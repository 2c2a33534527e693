#pragma once

#include "platform/Scheduler.h"
#include "platform/TrayIcon.h"
#include "platform/freedesktop/StatusNotifierItem.h"

#include <QImage>

#include <cstdint>
#include <memory>

class QAbstractNativeEventFilter;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace orvo {

// The tray icon as a StatusNotifierItem where a status-notifier watcher runs, else as an XEmbed
// tray icon (Qt's) on an X display. Both kinds of status area are followed as they come and go:
// one that appears after Orvo gets the icon, and so does one that comes back after a restart;
// hasButton() is false while there is none. Where the desktop tells where the icon is (an embedded
// tray icon), the panel's colour is read from the screen around it when it is shown or embedded
// again and when its popover opens, so the image can stand out from light and dark panels alike;
// a tray that publishes the colour of its icons (_NET_SYSTEM_TRAY_COLORS) is followed as it changes,
// and so is the visual it offers them (_NET_SYSTEM_TRAY_VISUAL).
class SystemTrayIcon final : public TrayIcon {
public:
    explicit SystemTrayIcon(StatusNotifierItem::Appearance appearance = {});
    ~SystemTrayIcon() override;

    bool hasButton() const override;
    void setImage(const QImage& image) override;
    void setOverlay(const QImage& overlay) override;
    void setToolTip(const QString& text) override;
    std::optional<QRect> buttonGeometry() const override;
    std::optional<QColor> backgroundColor() const override { return background_; }
    std::optional<QColor> foregroundColor() const override { return foreground_; }
    void readSurroundings() override;
    bool isPlaced() const override;
    void setMenu(std::function<std::vector<MenuEntry>()> entries) override;
    void menuChanged() override;

    // Orvo's item, naming its symbolic theme icon when one of these icon folders (searched in turn)
    // holds it in the hicolor theme; pixmaps alone otherwise.
    static StatusNotifierItem::Appearance appearance(const QStringList& iconFolders);
    static constexpr const char* symbolicIconName = "com.brumix.Orvo-symbolic";

    // The average colour of the rim of an image (the panel around a tray icon); none when empty.
    static std::optional<QColor> rimColor(const QImage& image);

    StatusNotifierItem* statusNotifierItem() const { return item_.get(); }

private:
    void follow();
    void makeEmbedded();
    void showEmbedded();
    void buildMenu();
    void readBackground();
    void startSampling();
    void sampleLater();
    void followTrayColors();
    void followTrayVisual();
    void followPlace();

    std::unique_ptr<StatusNotifierItem> item_;
    Subscription itemSubs_[4];
    std::unique_ptr<QSystemTrayIcon> icon_;
    // Fires once, on the next turn, after the X display names a new tray (or none).
    std::unique_ptr<QTimer> trayChange_;
    std::unique_ptr<QMenu> menu_;
    std::function<std::vector<MenuEntry>()> entries_;
    QImage image_;
    QImage overlay_;
    QString toolTip_;
    std::optional<QColor> background_;
    std::optional<QColor> foreground_;
    // The X display's tray whose colours are followed (0: none).
    std::uint32_t tray_ = 0;
    // Whether that tray offers its icons a visual with an alpha channel.
    bool trayAlpha_ = false;
    std::unique_ptr<QAbstractNativeEventFilter> trayColorChanges_;
    bool hadButton_ = false;
    bool wasPlaced_ = false;
    ScheduledWork sample_;
    int samples_ = 0;
};

} // namespace orvo
