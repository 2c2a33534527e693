/*
 * Forwards symbol lookups and snippet building to IconTuner and keeps no state; the one thing it
 * adds is the copy to the clipboard.
 */
#include "settingswindow/IconTunerBridge.h"

#include "sceneeditor/IconTuner.h"

#include <QClipboard>
#include <QGuiApplication>

namespace orvo {

IconTunerBridge::IconTunerBridge(QObject* parent) : FieldTable(parent)
{
    // The empty last member leaves the field without a setter.
    declareFields({{QStringLiteral("commonSymbols"), [] { return QVariant(commonSymbols()); }, {}}});
}

QStringList IconTunerBridge::commonSymbols() { return IconTuner::commonSymbols(); }

QStringList IconTunerBridge::suggestions(const QString& text) const { return IconTuner::suggestions(text); }

QString IconTunerBridge::resolvedPath(const QString& name) const { return IconTuner::resolvedPath(name); }

QString IconTunerBridge::copySnippet(const QString& background, const QString& foreground, double backgroundScale, double backgroundOffset,
                                     double foregroundScale, double foregroundOffset, const QColor& tile) const
{
    const QString text = IconTuner::snippet({background, foreground, backgroundScale, backgroundOffset, foregroundScale, foregroundOffset, tile});
    // The clipboard needs a QGuiApplication. Under a plain QCoreApplication, or none, the cast
    // gives null and the text is only returned.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        app->clipboard()->setText(text);
    return text;
}

} // namespace orvo

#include "moc_IconTunerBridge.cpp"
