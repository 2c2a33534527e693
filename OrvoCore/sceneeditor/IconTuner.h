#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

namespace orvo {

// The developer's tool for two-layer scene icons: the symbols it suggests, where a symbol is
// found, and the source of a composed icon for the views (a tile, a background symbol and a
// foreground symbol cut out of it).
struct IconTuner {
    // The suggested names, in plain string order.
    static const QStringList& commonSymbols();
    // The first `limit` suggestions that contain `text` ignoring case; all of them for no text.
    static QStringList suggestions(const QString& text, int limit = 20);
    // Where the set holds the symbol, or nothing.
    static QString resolvedPath(const QString& name);

    struct Layers {
        QString background;
        QString foreground;
        double backgroundScale = 0.655;
        double backgroundOffset = 0;
        double foregroundScale = 0.4;
        double foregroundOffset = 0.11;
        QColor tile;
    };
    // A view of the composed icon, `size` on a side, in the style module's terms.
    static QString snippet(const Layers& layers);
};

} // namespace orvo
