// Every program that links the style imports its plugin, so `import Orvo.Style` resolves in any
// engine without a program naming it.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Orvo_StylePlugin)
Q_IMPORT_QML_PLUGIN(Orvo_Style_TextPlugin)
Q_IMPORT_QML_PLUGIN(Orvo_Style_SymbolsPlugin)
Q_IMPORT_QML_PLUGIN(Orvo_Style_GlassPlugin)
