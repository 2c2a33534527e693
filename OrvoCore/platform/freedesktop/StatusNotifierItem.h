#pragma once

#include "platform/RetryBackoff.h"
#include "platform/Signal.h"
#include "platform/TrayIcon.h"
#include "platform/freedesktop/OwnUserCallers.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace orvo {

// One pixmap of an item's icon as the protocol carries it: ARGB32, big-endian.
struct StatusNotifierPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};
using StatusNotifierPixmaps = QList<StatusNotifierPixmap>;

struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierPixmaps pixmaps;
    QString title;
    QString text;
};

// One node of the exported menu (com.canonical.dbusmenu): its id, its properties, its children.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};

struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;

QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierToolTip& tip);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item);

// The tray icon as a StatusNotifierItem on the session bus, with its menu exported beside it. It
// follows the status-notifier watcher's bus name: the item registers whenever a watcher takes the
// name (a panel started after Orvo, or restarted), once it has an icon, so that the desktop never
// gets an empty item. A watcher may take its name before it serves its object: a registration it
// does not take is asked again a few times, a little later each time. The menu answers GetLayout in full whether or not the host asked AboutToShow
// first, and announces LayoutUpdated when its entries change. Calls of another user's connection
// are refused (AccessDenied). Main thread only.
class StatusNotifierItem final {
public:
    struct Appearance {
        QString id;
        QString title;
        // A theme icon the host can draw in its panel's own colours; empty: pixmaps only.
        QString iconName;
        // Where that icon is installed, for hosts whose theme search does not reach it.
        QString iconThemePath;
    };

    explicit StatusNotifierItem(Appearance appearance, QDBusConnection bus = QDBusConnection::sessionBus());
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    static void registerTypes();
    static constexpr const char* watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char* itemPath = "/StatusNotifierItem";
    static constexpr const char* menuPath = "/MenuBar";
    // How often a registration the watcher did not take is sent, and the pauses between (seconds,
    // doubling): about 25 s in all, for a panel that starts on a loaded machine.
    static constexpr int registrationAttempts = 10;
    static constexpr double firstRegistrationPause = 0.05;
    static constexpr double longestRegistrationPause = 8.0;

    // A watcher owns its name: the desktop has a status area of this kind.
    bool hasWatcher() const { return !watcherOwner_.isEmpty(); }
    // The current watcher has accepted the item.
    bool isRegistered() const { return registered_; }
    // The current watcher did not take the item, however often it was asked.
    bool wasRefused() const { return failedRegistrations_ >= registrationAttempts; }
    QString serviceName() const { return serviceName_; }

    // overlay: drawn over the themed icon by hosts that use the icon name (a badge); may be null.
    void setImage(const QImage& image, const QImage& overlay = {});
    void setToolTip(const QString& text);
    void setMenu(std::function<std::vector<TrayIcon::MenuEntry>()> entries);
    // The entries may have changed: hosts that keep the layout are told when they did.
    void menuChanged();

    Signal<> watcherChanged;
    // The current watcher took the item.
    Signal<> registered;
    Signal<> activated;
    // The host asks the item to show its own menu at a screen point.
    Signal<QPoint> contextMenuRequested;

private:
    class Exported;
    friend class Exported;

    void followWatcher(const QString& owner);
    void registerWithWatcher();
    void emitItemSignal(const char* member, const QVariantList& arguments = {});
    QVariantMap itemProperties() const;
    QVariantMap menuProperties() const;
    // Reads the entries anew; true (and a new revision) when they differ from the ones served.
    bool refreshEntries();
    DBusMenuLayoutItem layout(int parent, int depth, const QStringList& names);
    QVariantMap entryProperties(int id, const QStringList& names) const;
    void activateEntry(int id);

    Appearance appearance_;
    QDBusConnection bus_;
    QString serviceName_;
    bool ownsName_ = false;
    QString watcherOwner_;
    bool registered_ = false;
    int registration_ = 0; // tells a stale reply from the current watcher's
    int failedRegistrations_ = 0;
    RetryBackoff registrationRetry_{firstRegistrationPause, longestRegistrationPause};
    QImage image_;
    QImage overlay_;
    QString toolTip_;
    std::function<std::vector<TrayIcon::MenuEntry>()> entries_;
    std::vector<TrayIcon::MenuEntry> served_;
    // The served entries' icons as PNG, by image: entries that share an image (many scenes with
    // one icon) share its encoding, made once for all the menu's layouts.
    mutable std::map<qint64, QByteArray> iconPngs_;
    bool everServed_ = false;
    uint revision_ = 1;
    // Both objects serve the session's own user alone.
    OwnUserCallers callers_;
    std::unique_ptr<Exported> itemObject_;
    std::unique_ptr<Exported> menuObject_;
    std::unique_ptr<QObject> nameWatch_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo

Q_DECLARE_METATYPE(orvo::StatusNotifierPixmap)
Q_DECLARE_METATYPE(orvo::StatusNotifierToolTip)
Q_DECLARE_METATYPE(orvo::DBusMenuLayoutItem)
Q_DECLARE_METATYPE(orvo::DBusMenuItemProperties)
