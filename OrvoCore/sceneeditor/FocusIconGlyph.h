#pragma once

#include <QString>

namespace orvo {

// What a scene's icon shows on its coloured tile, chosen from the icon name alone: four families of
// names get a fixed glyph and any other name the symbol of that name, at a size that is a fraction
// of the tile's side. "custom.work.composite" is a symbol of the set of its own: the card with the
// person cut out of it, through which the tile shows. Header-only: the views' style module and the
// tray icon's menu draw the same glyphs.
struct FocusIconGlyph {
    QString symbol;
    double scale = 0.5;

    // The tile's corner radius.
    static constexpr double cornerRadius = 0.23;

    static FocusIconGlyph of(const QString& iconName)
    {
        const QString lower = iconName.toLower();
        const auto has = [&](const char* word) { return lower.contains(QLatin1String(word)); };
        const auto is = [&](const char* name) { return iconName == QLatin1String(name); };
        const bool game = has("game") || has("rocket") || is("custom.game.composite") || is("custom_rocket_fill")
            || iconName.contains(QString::fromUtf8("\u6e38\u620f"));
        const bool reading = has("read") || is("book") || is("book.fill") || is("book.circle")
            || iconName.contains(QString::fromUtf8("\u9605\u8bfb"));
        const bool mindfulness = has("mind") || has("medit") || is("mindfulness") || is("custom_mindfulness")
            || iconName.contains(QString::fromUtf8("\u6b63\u5ff5")) || is("leaf") || is("leaf.fill");
        const bool intelligence = has("interruption") || has("intel") || is("circle.hexagongrid") || iconName.contains(QLatin1String("apple.intelligence"));
        // The rocket and lotus images are not part of this program's set: their families draw the
        // symbols that stand in for them.
        if (game)
            return {QStringLiteral("rocket.fill"), 0.5};
        if (mindfulness)
            return {QStringLiteral("mindfulness.fill"), 0.6};
        if (intelligence)
            return {QStringLiteral("apple.intelligence"), 0.645};
        if (reading)
            return {QStringLiteral("book.closed.fill"), 0.55};
        if (is("custom.work.composite"))
            return {iconName, 0.655};
        return {iconName.isEmpty() ? QStringLiteral("sparkles") : iconName, 0.5};
    }
};

} // namespace orvo
