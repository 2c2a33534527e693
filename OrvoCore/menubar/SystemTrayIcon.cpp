#include "menubar/SystemTrayIcon.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>

namespace orvo {

namespace {

// A tray embeds the icon some time after it is shown; its place is read a few times until known.
constexpr double kSampleDelay = 0.5;
constexpr int kSampleTries = 6;

} // namespace

SystemTrayIcon::SystemTrayIcon()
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

SystemTrayIcon::~SystemTrayIcon()
{
    sample_.cancel();
    // The icon lets go of its menu before the menu goes.
    icon_.reset();
    if (menu_)
        menu_->clear();
    menu_.reset();
}

bool SystemTrayIcon::hasButton() const { return icon_ != nullptr; }

void SystemTrayIcon::setImage(const QImage& image)
{
    if (!icon_)
        return;
    icon_->setIcon(QIcon(QPixmap::fromImage(image)));
    // Shown once it has an image, so the desktop never gets an empty item.
    if (!icon_->isVisible()) {
        icon_->show();
        samples_ = 0;
        sample_ = Scheduler::main().after(kSampleDelay, [this] { readBackground(); });
    }
}

void SystemTrayIcon::setToolTip(const QString& text)
{
    if (icon_)
        icon_->setToolTip(text);
}

void SystemTrayIcon::setMenu(std::function<std::vector<MenuEntry>()> entries)
{
    if (!icon_)
        return;
    entries_ = std::move(entries);
    if (!menu_) {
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
                for (QChar& c : title)
                    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                        c = QLatin1Char(' ');
                QAction* action = menu_->addAction(title);
                if (entry.checked) {
                    action->setCheckable(true);
                    action->setChecked(*entry.checked);
                }
                if (!entry.icon.isNull())
                    action->setIcon(QIcon(QPixmap::fromImage(entry.icon)));
                // Runs after the menu has closed.
                QObject::connect(action, &QAction::triggered, menu_.get(), [run = entry.action] {
                    if (run)
                        run();
                }, Qt::QueuedConnection);
            }
        });
        icon_->setContextMenu(menu_.get());
    }
}

std::optional<QRect> SystemTrayIcon::buttonGeometry() const
{
    if (!icon_)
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
    QScreen* screen = geometry ? QGuiApplication::screenAt(geometry->center()) : nullptr;
    if (!geometry || !screen) {
        if (++samples_ < kSampleTries)
            sample_ = Scheduler::main().after(kSampleDelay, [this] { readBackground(); });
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
