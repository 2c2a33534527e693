#include "menubar/MenuBarIcon.h"

#include "sceneeditor/FocusColor.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QPalette>

#include <map>
#include <mutex>

// The status item's own artwork lives in this static library's resources.
static void initMenuBarShellResources() { Q_INIT_RESOURCE(menubar_shell); }

namespace orvo {

void ensureMenuBarResources()
{
    static std::once_flag once;
    std::call_once(once, initMenuBarShellResources);
}

namespace {

// Tries our own artwork, then the symbol set's "leaf.fill"; rendered at twice the point size and
// coloured as a template (one colour with its alpha kept). Read through the image reader, whose SVG
// plugin brings Qt Svg only when an icon is first drawn, not when the program starts.
std::optional<QImage> renderTemplate(const QColor& color)
{
    for (const char* path : {":/orvo/menubar/MenuBarIcon.svg", ":/orvo/symbols/leaf.fill.svg"}) {
        if (!QFile::exists(QString::fromLatin1(path)))
            continue;
        const int side = int(MenuBarIcon::points * MenuBarIcon::pixelScale);
        QImageReader reader(QString::fromLatin1(path));
        reader.setScaledSize(QSize(side, side));
        QImage image = reader.read();
        if (image.isNull())
            continue;
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        {
            QPainter painter(&image);
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(image.rect(), color);
        }
        image.setDevicePixelRatio(MenuBarIcon::pixelScale);
        return image;
    }
    return std::nullopt;
}

} // namespace

QColor MenuBarIcon::templateColor(const std::optional<QColor>& panel, const std::optional<QColor>& ink)
{
    if (ink)
        return *ink;
    if (panel) {
        const double luminance = 0.2126 * panel->redF() + 0.7152 * panel->greenF() + 0.0722 * panel->blueF();
        return luminance < 0.5 ? QColor(0xf2, 0xf2, 0xf7) : QColor(0x1c, 0x1c, 0x1e);
    }
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QGuiApplication::palette().color(QPalette::WindowText);
    return QColor(0xdd, 0xdd, 0xdd);
}

std::optional<QImage> MenuBarIcon::menuBarIcon(const std::optional<QColor>& panel, const std::optional<QColor>& ink)
{
    ensureMenuBarResources();
    return renderTemplate(templateColor(panel, ink));
}

QColor MenuBarIcon::badgeColor(const QString& name) { return FocusColor::color(name); }

namespace {

// The dot sits 0.5 point in from the right and bottom edges: an 8-point disc in the panel's
// background colour with a 6-point disc of the scene colour inside it. The image's device-pixel
// ratio already maps points to its pixels.
void drawBadge(QImage& image, const SceneConfig& scene, const std::optional<QColor>& panel)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double x = MenuBarIcon::points - 8 - 0.5;
    const double y = MenuBarIcon::points - 8 - 0.5;
    const QColor ring = panel ? *panel
        : qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::palette().color(QPalette::Window)
                                                                       : QColor(0x33, 0x33, 0x33);
    painter.setBrush(ring);
    painter.drawEllipse(QRectF(x, y, 8, 8));
    painter.setBrush(MenuBarIcon::badgeColor(scene.colorName));
    painter.drawEllipse(QRectF(x + 1, y + 1, 6, 6));
}

} // namespace

std::optional<QImage> MenuBarIcon::badgedMenuBarIcon(const std::optional<SceneConfig>& scene, const std::optional<QColor>& panel,
                                                     const std::optional<QColor>& ink)
{
    auto base = menuBarIcon(panel, ink);
    if (!base || !scene)
        return base;
    QImage image = *base;
    drawBadge(image, *scene, panel);
    return image;
}

QImage MenuBarIcon::badgeOverlay(const std::optional<SceneConfig>& scene, const std::optional<QColor>& panel, QSize pixelSize)
{
    if (!scene || pixelSize.isEmpty())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(pixelSize.width() / double(points));
    drawBadge(image, *scene, panel);
    return image;
}

} // namespace orvo
