#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace orvo {

// The palette of scene colours. A scene stores a case's raw value (its name); every place that draws
// a scene's colour, the menu-bar badge included, resolves it here. Header-only, so the views' style
// module and the tray icon share the one table without sharing a library.
struct FocusColor {
    struct Case {
        const char* name;
        QRgb light;
        QRgb dark;
    };

    // In the order the appearance editor lays out its swatches. Brown, red and yellow follow the
    // light or dark appearance; the others are fixed.
    static const std::array<Case, 14>& allCases()
    {
        static const std::array<Case, 14> cases{{
            {"blue", qRgb(12, 140, 252), qRgb(12, 140, 252)},
            {"brown", qRgb(162, 132, 94), qRgb(172, 142, 104)},
            {"cyan", qRgb(105, 93, 244), qRgb(105, 93, 244)},
            {"gray", qRgb(142, 142, 147), qRgb(142, 142, 147)},
            {"green", qRgb(53, 200, 91), qRgb(53, 200, 91)},
            {"indigo", qRgb(97, 86, 245), qRgb(97, 86, 245)},
            {"mint", qRgb(2, 199, 179), qRgb(2, 199, 179)},
            {"orange", qRgb(255, 142, 40), qRgb(255, 142, 40)},
            {"pink", qRgb(211, 61, 231), qRgb(211, 61, 231)},
            {"purple", qRgb(175, 82, 222), qRgb(175, 82, 222)},
            {"red", qRgb(255, 59, 48), qRgb(255, 69, 58)},
            {"teal", qRgb(11, 195, 208), qRgb(11, 195, 208)},
            {"yellow", qRgb(255, 204, 0), qRgb(255, 214, 10)},
            // A dark grey of white level 0.15, not pure black.
            {"black", qRgb(38, 38, 38), qRgb(38, 38, 38)},
        }};
        return cases;
    }

    // The case whose raw value is exactly `name` (case-sensitive, untrimmed).
    static std::optional<Case> fromRawValue(const QString& name)
    {
        for (const Case& c : allCases())
            if (name == QLatin1String(c.name))
                return c;
        return std::nullopt;
    }

    // The colour drawn for a stored name: a name outside the palette is blue.
    static QColor color(const QString& name, bool dark = false)
    {
        const Case c = fromRawValue(name).value_or(allCases().front());
        return QColor::fromRgb(dark ? c.dark : c.light);
    }
};

} // namespace orvo
