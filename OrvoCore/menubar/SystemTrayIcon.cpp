#include "menubar/SystemTrayIcon.h"

#include "platform/x11/X11PanelWindow.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

namespace orvo {

namespace {

// A tray embeds the icon some time after it is shown; its place is read a few times until known.
constexpr double kSampleDelay = 0.5;
constexpr int kSampleTries = 6;

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Hands every xcb event to a check; takes none away from Qt.
class XcbEventWatch final : public QAbstractNativeEventFilter {
public:
    explicit XcbEventWatch(std::function<void(const void*)> seen) : seen_(std::move(seen)) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (type == "xcb_generic_event_t")
            seen_(message);
        return false;
    }

private:
    std::function<void(const void*)> seen_;
};

} // namespace

SystemTrayIcon::SystemTrayIcon(StatusNotifierItem::Appearance appearance)
{
    item_ = std::make_unique<StatusNotifierItem>(std::move(appearance));
    itemSubs_[0] = item_->watcherChanged.subscribe([this] { follow(); });
    itemSubs_[1] = item_->activated.subscribe([this] { activated.emit(); });
    itemSubs_[2] = item_->contextMenuRequested.subscribe([this](QPoint at) {
        buildMenu();
        if (menu_)
            menu_->popup(at);
    });
    itemSubs_[3] = item_->registered.subscribe([this] { followPlace(); });
    if (onX11()) {
        // The X display tells when a tray takes or drops its selection (the xcb platform follows
        // the MANAGER messages on the root window and the tray window's end).
        trayChange_ = std::make_unique<QTimer>();
        trayChange_->setSingleShot(true);
        trayChange_->setInterval(0);
        QObject::connect(trayChange_.get(), &QTimer::timeout, [this] { follow(); });
        // The platform's native interface is a plain QObject whose class is private to Qt.
        auto* native = reinterpret_cast<QObject*>(QGuiApplication::platformNativeInterface());
        if (native && native->metaObject()->indexOfSignal("systemTrayWindowChanged(QScreen*)") >= 0)
            QObject::connect(native, SIGNAL(systemTrayWindowChanged(QScreen*)), trayChange_.get(), SLOT(start()));
        // A tray that publishes its icons' colour may change it (a new theme, light or dark), and
        // the visual it offers them (a compositor started or stopped).
        trayColorChanges_ = std::make_unique<XcbEventWatch>([this](const void* event) {
            if (!tray_)
                return;
            if (x11panel::isPropertyChange(event, tray_, "_NET_SYSTEM_TRAY_COLORS"))
                followTrayColors();
            else if (x11panel::isPropertyChange(event, tray_, "_NET_SYSTEM_TRAY_VISUAL"))
                followTrayVisual();
        });
        QCoreApplication::instance()->installNativeEventFilter(trayColorChanges_.get());
    }
    follow();
}

SystemTrayIcon::~SystemTrayIcon()
{
    sample_.cancel();
    if (trayColorChanges_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(trayColorChanges_.get());
    trayColorChanges_.reset();
    trayChange_.reset();
    // The icon lets go of its menu before the menu goes.
    icon_.reset();
    item_.reset();
    if (menu_)
        menu_->clear();
    menu_.reset();
}

StatusNotifierItem::Appearance SystemTrayIcon::appearance(const QStringList& iconFolders)
{
    StatusNotifierItem::Appearance appearance{QStringLiteral("com.brumix.Orvo"), QStringLiteral("Orvo"), {}, {}};
    const QString file = QStringLiteral("hicolor/symbolic/apps/%1.svg").arg(QLatin1String(symbolicIconName));
    for (const QString& folder : iconFolders)
        if (!folder.isEmpty() && QFileInfo(QDir(folder).filePath(file)).isFile()) {
            appearance.iconName = QString::fromLatin1(symbolicIconName);
            appearance.iconThemePath = QDir::cleanPath(QDir(folder).absolutePath());
            break;
        }
    return appearance;
}

bool SystemTrayIcon::hasButton() const
{
    if (item_ && item_->hasWatcher())
        return true;
    return icon_ && QSystemTrayIcon::isSystemTrayAvailable();
}

// Chooses the kind of status area there is now: the status-notifier watcher where one runs, else
// the X display's tray, which Qt embeds the icon in whenever one appears.
void SystemTrayIcon::follow()
{
    const bool notifier = item_ && item_->hasWatcher();
    // Made only while no watcher runs, so that Qt settles on its XEmbed kind of tray icon.
    if (!notifier && !icon_ && onX11())
        makeEmbedded();
    if (icon_)
        showEmbedded();
    if (onX11() && !(item_ && item_->hasWatcher())) {
        // Another tray (or the same one restarted) embeds the icon again, on its own panel. Asked
        // after Qt, which sets its own watch of the tray window when it first looks for it.
        (void)QSystemTrayIcon::isSystemTrayAvailable();
        const std::uint32_t tray = x11panel::systemTrayWindow();
        if (tray != tray_) {
            tray_ = tray;
            x11panel::watchProperties(tray_);
            // Qt embeds the icon in a new tray in the visual that tray offers.
            trayAlpha_ = x11panel::systemTrayOffersAlpha(tray_);
            if (icon_ && icon_->isVisible() && tray_)
                startSampling();
        }
        followTrayColors();
    }
    const bool button = hasButton();
    if (button != hadButton_) {
        hadButton_ = button;
        buttonChanged.emit();
    }
    followPlace();
}

bool SystemTrayIcon::isPlaced() const
{
    if (item_ && item_->hasWatcher())
        return item_->isRegistered();
    return buttonGeometry().has_value();
}

void SystemTrayIcon::followPlace()
{
    const bool placedNow = isPlaced();
    if (placedNow == wasPlaced_)
        return;
    wasPlaced_ = placedNow;
    if (placedNow)
        placed.emit();
}

void SystemTrayIcon::makeEmbedded()
{
    icon_ = std::make_unique<QSystemTrayIcon>();
    QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        // A left click (Trigger) is the button's action; the context menu and middle click are not.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            activated.emit();
    });
    if (!image_.isNull())
        icon_->setIcon(QIcon(QPixmap::fromImage(image_)));
    icon_->setToolTip(toolTip_);
    if (entries_) {
        buildMenu();
        icon_->setContextMenu(menu_.get());
    }
}

void SystemTrayIcon::showEmbedded()
{
    // Shown once it has an image, so the desktop never gets an empty item, and never beside the
    // status-notifier item. Shown without a tray, Qt embeds it when one appears.
    const bool wanted = !image_.isNull() && !(item_ && item_->hasWatcher());
    if (wanted == icon_->isVisible())
        return;
    icon_->setVisible(wanted);
    if (wanted)
        startSampling();
}

void SystemTrayIcon::startSampling()
{
    samples_ = 0;
    sampleLater();
}

// One reading waits at a time: a handle replaced without a cancel would leave its reading to run
// after the icon is gone.
void SystemTrayIcon::sampleLater()
{
    sample_.cancel();
    sample_ = Scheduler::main().after(kSampleDelay, [this] { readBackground(); });
}

void SystemTrayIcon::readSurroundings()
{
    if (!icon_ || !icon_->isVisible())
        return;
    // Read once, now: the tray has placed the icon the user just clicked.
    sample_.cancel();
    samples_ = kSampleTries - 1;
    readBackground();
}

void SystemTrayIcon::followTrayColors()
{
    const auto foreground = tray_ ? x11panel::systemTrayForeground(tray_) : std::nullopt;
    if (foreground == foreground_)
        return;
    foreground_ = foreground;
    backgroundChanged.emit();
}

// Qt picks the icon's window visual as it embeds the icon: the tray's when it offers one, so an icon
// in a 32-bit visual is drawn over whatever the panel draws, without a backdrop of its own. A tray
// that offers another visual later gets the icon embedded again, in that visual.
void SystemTrayIcon::followTrayVisual()
{
    const bool alpha = x11panel::systemTrayOffersAlpha(tray_);
    if (alpha == trayAlpha_)
        return;
    trayAlpha_ = alpha;
    if (!icon_ || !icon_->isVisible())
        return;
    icon_->hide();
    icon_->show();
    startSampling();
}

void SystemTrayIcon::setImage(const QImage& image)
{
    image_ = image;
    if (item_)
        item_->setImage(image_, overlay_);
    if (icon_) {
        icon_->setIcon(QIcon(QPixmap::fromImage(image)));
        showEmbedded();
    }
}

void SystemTrayIcon::setOverlay(const QImage& overlay)
{
    overlay_ = overlay;
    if (item_ && !image_.isNull())
        item_->setImage(image_, overlay_);
}

void SystemTrayIcon::setToolTip(const QString& text)
{
    toolTip_ = text;
    if (item_)
        item_->setToolTip(text);
    if (icon_)
        icon_->setToolTip(text);
}

void SystemTrayIcon::setMenu(std::function<std::vector<MenuEntry>()> entries)
{
    entries_ = std::move(entries);
    if (item_)
        item_->setMenu(entries_);
    buildMenu();
    if (icon_)
        icon_->setContextMenu(menu_.get());
}

void SystemTrayIcon::menuChanged()
{
    if (item_)
        item_->menuChanged();
}

// The embedded icon's menu (and the one a status-notifier host asks the item to show itself),
// built anew each time it opens.
void SystemTrayIcon::buildMenu()
{
    if (menu_ || !entries_)
        return;
    menu_ = std::make_unique<QMenu>();
    QObject::connect(menu_.get(), &QMenu::aboutToShow, [this] {
        menu_->clear();
        if (!entries_)
            return;
        for (const MenuEntry& entry : entries_()) {
            if (entry.title.isEmpty()) {
                menu_->addSeparator();
                continue;
            }
            // Outside text (scene names) must not turn into mnemonics or break the line.
            QString title = entry.title;
            title.replace(QLatin1Char('&'), QStringLiteral("&&"));
            QAction* action = menu_->addAction(oneLineTitle(std::move(title)));
            if (entry.checked) {
                action->setCheckable(true);
                action->setChecked(*entry.checked);
            }
            // A checkable entry with an icon shows its state as a faint frame round the icon;
            // without one it gets a check mark.
            if (!entry.icon.isNull() && !entry.checked)
                action->setIcon(QIcon(QPixmap::fromImage(entry.icon)));
            // Runs after the menu has closed.
            QObject::connect(action, &QAction::triggered, menu_.get(), [run = entry.action] {
                if (run)
                    run();
            }, Qt::QueuedConnection);
        }
    });
}

std::optional<QRect> SystemTrayIcon::buttonGeometry() const
{
    if (!icon_ || !icon_->isVisible())
        return std::nullopt;
    const QRect geometry = icon_->geometry();
    if (!geometry.isValid() || geometry.isEmpty())
        return std::nullopt;
    return geometry;
}

std::optional<QColor> SystemTrayIcon::rimColor(const QImage& source)
{
    if (source.isNull() || source.width() < 2 || source.height() < 2)
        return std::nullopt;
    const QImage image = source.convertToFormat(QImage::Format_RGB32);
    double r = 0, g = 0, b = 0;
    int count = 0;
    const auto add = [&](int x, int y) {
        const QRgb pixel = image.pixel(x, y);
        r += qRed(pixel), g += qGreen(pixel), b += qBlue(pixel);
        ++count;
    };
    for (int x = 0; x < image.width(); ++x) {
        add(x, 0);
        add(x, image.height() - 1);
    }
    for (int y = 1; y < image.height() - 1; ++y) {
        add(0, y);
        add(image.width() - 1, y);
    }
    return QColor(int(r / count + 0.5), int(g / count + 0.5), int(b / count + 0.5));
}

// The panel around the icon, from the screen: the icon's own pixels keep clear of its rim.
void SystemTrayIcon::readBackground()
{
    const auto geometry = buttonGeometry();
    followPlace();
    QScreen* screen = geometry ? QGuiApplication::screenAt(geometry->center()) : nullptr;
    if (!geometry || !screen) {
        if (++samples_ < kSampleTries)
            sampleLater();
        return;
    }
    const QRect local = geometry->translated(-screen->geometry().topLeft());
    const auto colour = rimColor(screen->grabWindow(0, local.x(), local.y(), local.width(), local.height()).toImage());
    if (!colour || colour == background_)
        return;
    background_ = colour;
    backgroundChanged.emit();
}

} // namespace orvo
