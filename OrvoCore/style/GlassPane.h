#pragma once

#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

#include <vector>

// A translucent pane with rounded corners (import Orvo.Style.Glass): a fill, a diagonal glaze from
// the top-left to the bottom-right corner (glazeStart, glazeMiddle halfway, glazeEnd) over the
// same outline, and a one-pixel edge just inside it.
//
// The pane is drawn once for each size and look into one image, which the window shows as strips
// a few rows high. A pane the size of its window is drawn again under every small change above it,
// such as a countdown's second, clipped to what changed; Qt's raster engine hands any translucent
// fill or image of 96 rows or more to its thread pool and waits for it, so a pane of full-height
// fills, or one image of it, woke several threads for each such frame. A strip's part of a frame
// stays under that on every path: copied whole where one rectangle changed, and a few rows of
// spans where several did.
class GlassPane : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY lookChanged)
    Q_PROPERTY(QColor fill READ fill WRITE setFill NOTIFY lookChanged)
    Q_PROPERTY(QColor glazeStart READ glazeStart WRITE setGlazeStart NOTIFY lookChanged)
    Q_PROPERTY(QColor glazeMiddle READ glazeMiddle WRITE setGlazeMiddle NOTIFY lookChanged)
    Q_PROPERTY(QColor glazeEnd READ glazeEnd WRITE setGlazeEnd NOTIFY lookChanged)
    Q_PROPERTY(QColor edge READ edge WRITE setEdge NOTIFY lookChanged)
public:
    // The rows of one strip: even three changed areas side by side in it stay under 96 spans.
    static constexpr int kStripRows = 31;

    struct Look {
        qreal radius = 0;
        QColor fill, glazeStart, glazeMiddle, glazeEnd, edge;
        bool operator==(const Look&) const = default;
    };

    explicit GlassPane(QQuickItem* parent = nullptr);

    qreal radius() const { return look_.radius; }
    void setRadius(qreal radius);
    QColor fill() const { return look_.fill; }
    void setFill(const QColor& color);
    QColor glazeStart() const { return look_.glazeStart; }
    void setGlazeStart(const QColor& color);
    QColor glazeMiddle() const { return look_.glazeMiddle; }
    void setGlazeMiddle(const QColor& color);
    QColor glazeEnd() const { return look_.glazeEnd; }
    void setGlazeEnd(const QColor& color);
    QColor edge() const { return look_.edge; }
    void setEdge(const QColor& color);

    // The pane at `pixels` device pixels (devicePixelRatio: device pixels a point), over clear.
    static QImage draw(const Look& look, QSize pixels, qreal devicePixelRatio);
    // The strips of an image `pixels` high, top to bottom, each at most kStripRows rows.
    static std::vector<QRect> strips(QSize pixels);

Q_SIGNALS:
    void lookChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    template <typename Value>
    void setPart(Value Look::*part, const Value& value);

    Look look_;
    bool lookDirty_ = true;
};
