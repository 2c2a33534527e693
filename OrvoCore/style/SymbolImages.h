#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

// The symbol set drawn in one colour. Each (symbol, colour, size) is drawn once per process and
// handed to every view that shows it: a long list used to load and recolour the same few symbols
// once per row. Views reach it through the style module's Symbol view, which asks for
// "image://orvosymbol/<name>/<aarrggbb>".
namespace SymbolImages {

inline constexpr const char* providerId = "orvosymbol";

// The symbol `name` at `size` pixels, every drawn pixel in `color` (its alpha multiplies the
// symbol's); a transparent colour leaves the symbol as drawn. A null image for an unknown name.
QImage image(const QString& name, const QColor& color, const QSize& size);

// The image's shape in one colour: every pixel keeps its coverage and takes `color`. A copy that
// keeps no painter engine, so it may be cached.
QImage tinted(QImage image, const QColor& color);

// The image URL of that symbol and colour.
QString source(const QString& name, const QColor& color);

// Symbols held at the moment (for tests and measurements).
int cachedCount();

} // namespace SymbolImages

// What Symbol.qml calls (import Orvo.Style.Symbols): one per engine; making it installs the
// image provider on that engine, so no window has to.
class SymbolImageSource : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SymbolImages)
    QML_SINGLETON
public:
    // The engine makes one through create(); making one installs the image provider on it.
    explicit SymbolImageSource(QQmlEngine* engine);
    Q_INVOKABLE QString source(const QString& name, const QColor& color) const;
    // A countdown ring with its arc over `sweep` degrees (0...360) in `color`, for a 32-point
    // square: drawn once for each step and shared, where paths would be stroked again with every
    // change drawn near them.
    Q_INVOKABLE QString ringSource(double sweep, const QColor& color) const;
    // Whether the set holds a symbol of that name.
    Q_INVOKABLE bool has(const QString& name) const;
    // A scene's icon: the glyph its tile shows ({symbol, scale}), and the colour a stored colour
    // name draws (a name outside the palette is blue).
    Q_INVOKABLE QVariantMap focusGlyph(const QString& iconName) const;
    Q_INVOKABLE QColor focusColor(const QString& colorName, bool dark) const;

    static SymbolImageSource* create(QQmlEngine* engine, QJSEngine*);
};
