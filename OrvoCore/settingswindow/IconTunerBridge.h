#pragma once

#include <QColor>
#include "presentation/FieldTable.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace orvo {

// The icon tuner's window (a developer's tool): suggestions for its two symbol fields, where a
// symbol is found, and the composed icon's source copied to the clipboard.
//
// QML: values.commonSymbols; suggestions(text), resolvedPath(name) ("" when not found),
// copySnippet(background, foreground, backgroundScale, backgroundOffset, foregroundScale,
// foregroundOffset, tile) returns the text it copied.
class IconTunerBridge final : public FieldTable {
    Q_OBJECT

public:
    explicit IconTunerBridge(QObject* parent = nullptr);

    static QStringList commonSymbols();
    Q_INVOKABLE QStringList suggestions(const QString& text) const;
    Q_INVOKABLE QString resolvedPath(const QString& name) const;
    Q_INVOKABLE QString copySnippet(const QString& background, const QString& foreground, double backgroundScale,
                                    double backgroundOffset, double foregroundScale, double foregroundOffset, const QColor& tile) const;
};

} // namespace orvo
