import "qrc:/Orvo/Style/qml" as OrvoStyle

// Kept while views written against it are merged: the style module's application icon view.
OrvoStyle.AppIconView {}
