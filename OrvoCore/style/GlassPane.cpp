/*
 * Paints a rounded translucent box into one image on the CPU and shows it through the scene graph
 * as a column of image nodes sharing one texture. The setters and a change of size only request an
 * update. The next updatePaintNode compares the look flag, pixel size and ratio with what its node
 * was made for, and redraws only when one differs. Both the painting and the nodes take their
 * bands from strips().
 */
#include "GlassPane.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGTexture>
#include <QtMath>

#include <algorithm>
#include <memory>

namespace {

// The strips and the one texture they all show, which lives as long as they do.
class PaneNode final : public QSGNode {
public:
    // The strips go in the body, while the texture still exists: members are destroyed before the
    // base class would delete any remaining children.
    ~PaneNode() override { clearStrips(); }

    void clearStrips()
    {
        while (QSGNode* strip = firstChild()) {
            removeChildNode(strip);
            delete strip;
        }
    }

    // What the texture was drawn for. The defaults match no pane that can be shown, so a new node
    // is drawn even when the look flag is clear.
    QSize pixels;
    qreal ratio = 0;
    std::unique_ptr<QSGTexture> texture;
};

// A disc of `radius` points in `color`, or with `ring` only its outer point of width: what the
// four corners of a rounded box are cut from.
QImage cornerTile(qreal radius, qreal ratio, const QColor& color, bool ring)
{
    // In device pixels: radius 12 at ratio 1.5 gives a tile of 36 by 36.
    const int side = qRound(2 * radius * ratio);
    QImage tile(side, side, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    tile.setDevicePixelRatio(ratio);
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    // Source replaces pixels instead of blending, which lets the transparent brush below cut the
    // ring's inside out; blended over, it would change nothing.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(0, 0, 2 * radius, 2 * radius), radius, radius);
    if (ring) {
        painter.setBrush(Qt::transparent);
        painter.drawRoundedRect(QRectF(1, 1, 2 * radius - 2, 2 * radius - 2), radius - 1, radius - 1);
    }
    return tile;
}

// The tile's four quarters at the corners of `box`.
void drawCorners(QPainter& painter, const QRectF& box, qreal radius, const QImage& tile)
{
    // Source quarters are in the tile's own pixels, targets in points: the 36-pixel tile gives
    // quarters of 18, each drawn 12 points wide.
    const qreal half = tile.width() / 2.0;
    const QRectF quarters[] = {{0, 0, half, half}, {half, 0, half, half}, {0, half, half, half}, {half, half, half, half}};
    const QPointF corners[] = {box.topLeft(), {box.right() - radius, box.top()}, {box.left(), box.bottom() - radius},
                               {box.right() - radius, box.bottom() - radius}};
    for (int i = 0; i < 4; ++i)
        painter.drawImage(QRectF(corners[i], QSizeF(radius, radius)), tile, quarters[i]);
}

} // namespace

GlassPane::GlassPane(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

template <typename Value>
void GlassPane::setPart(Value Look::*part, const Value& value)
{
    // An unchanged value neither redraws the pane nor emits the signal, so bindings that write the
    // same value again settle.
    if (look_.*part == value)
        return;
    look_.*part = value;
    lookDirty_ = true;
    update();
    Q_EMIT lookChanged();
}

void GlassPane::setRadius(qreal radius) { setPart(&Look::radius, radius); }
void GlassPane::setFill(const QColor& color) { setPart(&Look::fill, color); }
void GlassPane::setGlazeStart(const QColor& color) { setPart(&Look::glazeStart, color); }
void GlassPane::setGlazeMiddle(const QColor& color) { setPart(&Look::glazeMiddle, color); }
void GlassPane::setGlazeEnd(const QColor& color) { setPart(&Look::glazeEnd, color); }
void GlassPane::setEdge(const QColor& color) { setPart(&Look::edge, color); }

void GlassPane::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    // A move alone needs no new image: the scene graph shifts the item's nodes.
    if (newGeometry.size() != oldGeometry.size())
        update();
}

std::vector<QRect> GlassPane::strips(QSize pixels)
{
    std::vector<QRect> strips;
    // 100 rows give tops 0, 31, 62 and 93, the last strip 7 rows high; no height gives no strips.
    for (int top = 0; top < pixels.height(); top += kStripRows)
        strips.emplace_back(0, top, pixels.width(), std::min(kStripRows, pixels.height() - top));
    return strips;
}

QImage GlassPane::draw(const Look& look, QSize pixels, qreal ratio)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Returns before the divisions by ratio below.
    if (pixels.isEmpty() || ratio <= 0)
        return image;
    image.setDevicePixelRatio(ratio);
    const QRectF box(0, 0, pixels.width() / ratio, pixels.height() / ratio);
    // Whole points, as a rounded rectangle of Qt Quick draws its corners.
    const qreal radius = qFloor(std::clamp(look.radius, 0.0, std::min(box.width(), box.height()) / 2));

    // The fill and the edge as rounded boxes of Qt Quick are drawn: each corner a quarter of one
    // antialiased tile, the rest whole rectangles, so the pane looks as those did.
    const QImage fillTile = radius > 0 ? cornerTile(radius, ratio, look.fill, false) : QImage();
    const QImage edgeTile = radius > 1 ? cornerTile(radius, ratio, look.edge, true) : QImage();
    QPainterPath outline;
    outline.addRoundedRect(box, radius, radius);
    QLinearGradient glaze(box.topLeft(), box.bottomRight());
    glaze.setColorAt(0, look.glazeStart);
    glaze.setColorAt(0.5, look.glazeMiddle);
    glaze.setColorAt(1, look.glazeEnd);

    QPainter painter(&image);
    // A band at a time: the painter hands any larger translucent fill to its thread pool.
    for (const QRect& strip : strips(pixels)) {
        // Each pass paints the whole pane's geometry and the clip keeps one band of it, so the
        // gradient and corners run on from band to band.
        painter.setClipRect(QRectF(strip.x() / ratio, strip.y() / ratio, strip.width() / ratio, strip.height() / ratio));
        painter.setRenderHint(QPainter::Antialiasing, false);
        if (radius > 0) {
            drawCorners(painter, box, radius, fillTile);
            // The three rectangles and four corners meet without overlapping, since a translucent
            // colour laid twice would show darker. For a 200 by 100 box with radius 12 they are
            // 176 by 100 in the middle and 12 by 76 at each side.
            painter.fillRect(QRectF(radius, 0, box.width() - 2 * radius, box.height()), look.fill);
            painter.fillRect(QRectF(0, radius, radius, box.height() - 2 * radius), look.fill);
            painter.fillRect(QRectF(box.width() - radius, radius, radius, box.height() - 2 * radius), look.fill);
        } else {
            painter.fillRect(box, look.fill);
        }

        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.fillPath(outline, glaze);

        painter.setRenderHint(QPainter::Antialiasing, false);
        if (radius > 1) {
            drawCorners(painter, box, radius, edgeTile);
            painter.fillRect(QRectF(radius, 0, box.width() - 2 * radius, 1), look.edge);
            painter.fillRect(QRectF(radius, box.height() - 1, box.width() - 2 * radius, 1), look.edge);
            painter.fillRect(QRectF(0, radius, 1, box.height() - 2 * radius), look.edge);
            painter.fillRect(QRectF(box.width() - 1, radius, 1, box.height() - 2 * radius), look.edge);
        } else {
            painter.setPen(QPen(look.edge, 1));
            painter.setBrush(Qt::NoBrush);
            // The one-point pen is centred on its line, so the half-point inset keeps it inside
            // the box.
            painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
            painter.setPen(Qt::NoPen);
        }
    }
    return image;
}

// Qt Quick calls this with the GUI thread blocked, so the look and its flag are read here without
// a lock.
QSGNode* GlassPane::updatePaintNode(QSGNode* old, UpdatePaintNodeData*)
{
    auto* node = static_cast<PaneNode*>(old);
    QQuickWindow* shown = window();
    const qreal ratio = shown ? shown->effectiveDevicePixelRatio() : 1;
    // Rounded up so that a fractional size still covers its last pixel: 200.5 points at 1.25 is
    // 250.6, hence 251.
    const QSize pixels(qCeil(width() * ratio), qCeil(height() * ratio));
    if (!shown || pixels.isEmpty()) {
        delete node;
        return nullptr;
    }
    if (!node)
        node = new PaneNode;
    if (!lookDirty_ && node->pixels == pixels && node->ratio == ratio)
        return node;
    lookDirty_ = false;
    // The old strips point at the old texture, so they go before it is replaced.
    node->clearStrips();
    node->texture.reset(shown->createTextureFromImage(draw(look_, pixels, ratio), QQuickWindow::TextureHasAlphaChannel));
    node->pixels = pixels;
    node->ratio = ratio;
    for (const QRect& strip : strips(pixels)) {
        QSGImageNode* image = shown->createImageNode();
        image->setTexture(node->texture.get());
        // Pixel for pixel: a smoothed image takes the painter's slow path, pooled like a large fill.
        image->setFiltering(QSGTexture::Nearest);
        // The source is in texture pixels and the target in points: 31 rows at ratio 1.25 are 24.8
        // points, which land on 31 device rows again.
        image->setSourceRect(strip);
        image->setRect(QRectF(strip.x() / ratio, strip.y() / ratio, strip.width() / ratio, strip.height() / ratio));
        node->appendChildNode(image);
    }
    return node;
}

#include "moc_GlassPane.cpp"
