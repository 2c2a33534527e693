pragma Singleton
import QtQuick
import Orvo.Style.Text
import "Style.js" as Style

// What every view body draws and words with, one per window (the engine's singleton): the host
// sets `dark`; a body reads the palette, the units and tr() from here and declares none of its own.
QtObject {
    id: theme

    // Drawn light or dark; the window's host sets it from the desktop.
    property bool dark: false

    // The text of a string-table key in the interface language. A binding that calls it follows a
    // language change.
    function tr(key) {
        void ViewText.revision
        return ViewText.text(key)
    }
    // How wide the widest of `texts` is drawn in `font` (each text is measured once per process).
    function widestText(font, texts) {
        return ViewText.widestAdvance(font, texts)
    }

    // --- Palette of opaque windows.
    readonly property color background: Style.background(dark)
    readonly property color panelBackground: Style.panelBackground(dark)
    readonly property color sidebarBackground: Style.sidebarBackground(dark)
    readonly property color sectionBackground: Style.sectionBackground(dark)
    readonly property color fieldBackground: Style.fieldBackground(dark)
    // A section (a card) under the pointer.
    readonly property color hoveredSectionBackground: Qt.darker(sectionBackground, dark ? 0.85 : 1.04)
    readonly property color separator: Style.separator(dark)
    readonly property color text: Style.text(dark)
    readonly property color secondaryText: Style.secondaryText(dark)
    readonly property color tertiaryText: Style.tertiaryText(dark)
    readonly property color selection: Style.selection(dark)
    readonly property color selectedText: Style.selectedText
    readonly property color destructive: Style.destructive(dark)
    readonly property color caution: Style.caution(dark)
    readonly property color clear: "transparent"
    // Over a translucent surface (the popover, the switcher's panel).
    readonly property color primary: Style.primary(dark)
    readonly property color secondary: Style.secondary(dark)
    readonly property color hudBackground: Style.hudBackground(dark)
    readonly property color menuBackground: Style.menuBackground(dark)
    readonly property color menuBorder: Style.menuBorder(dark)
    readonly property color menuSurface: Style.menuSurface(dark)
    readonly property color tabSelection: Style.tabSelection
    function glassFill(opacity) { return Style.glassFill(dark, opacity) }

    // A named system colour ("blue", "mint", ...) at an opacity; unknown names are grey.
    function systemColor(name, opacity) { return Style.systemColor(name, dark, opacity) }
    // A named colour in the shade that reads as text on an opaque window.
    function readableColor(name) { return Style.readableColor(name, dark) }
    function primaryAt(opacity) { return Style.primary(dark, opacity) }
    function secondaryAt(opacity) { return Style.secondary(dark, opacity) }
    // Black or white at an opacity, for shades over the palette.
    function white(opacity) { return Style.white(opacity) }
    function black(opacity) { return Qt.rgba(0, 0, 0, opacity) }
    // A wash over the palette: white at `onDark` on a dark window, black at `onLight` on a light one
    // (fills and borders of cards and buttons).
    function wash(onDark, onLight) { return dark ? Style.white(onDark) : black(onLight) }
    function withOpacity(color, opacity) { return Style.withOpacity(color, opacity) }
    // A lighter shade of a colour the view was given (a tile's gradient).
    function lighter(color, factor) { return Qt.lighter(color, factor) }
    function countdownColor(progress) { return Style.countdownColor(progress) }
    // The colours of the fixed control style (Fusion) on a control that has a palette. Filled on a
    // palette of its own first and copied in three writes, one a colour group: each write reaches
    // every control under that one, and fifteen of them (one a role) made the settings window's
    // first open a third longer.
    readonly property Item paletteSource: Item {}
    function applyPalette(palette) {
        Style.applyPalette(paletteSource.palette, dark)
        palette.active = paletteSource.palette.active
        palette.inactive = paletteSource.palette.inactive
        palette.disabled = paletteSource.palette.disabled
    }

    // --- Units. Font sizes in pixels, by role.
    readonly property int tinySize: 9
    readonly property int footnoteSize: 10
    readonly property int captionSize: 11
    readonly property int smallSize: 12
    readonly property int bodySize: 13
    readonly property int calloutSize: 14
    readonly property int subheadlineSize: 15
    readonly property int largeSize: 16
    readonly property int headlineSize: 17
    readonly property int title3Size: 20
    readonly property int title2Size: 22
    readonly property int titleSize: 28
    readonly property int largeTitleSize: 30
    // Font sizes in points, for the controls that follow the desktop's font.
    readonly property real smallPointSize: 7
    readonly property real compactPointSize: 8
    readonly property real notePointSize: 9
    readonly property real symbolPointSize: 13
    // Symbols drawn larger than any text beside them (a row's "more" button, an empty state).
    readonly property real largeSymbolSize: 18
    readonly property real hugeSymbolSize: 24

    // Spacings.
    readonly property int hairline: 1
    readonly property int spacingTiny: 2
    readonly property int spacingSmall: 4
    readonly property int spacingCompact: 6
    readonly property int spacing: 8
    readonly property int spacingMedium: 10
    readonly property int spacingLarge: 12
    readonly property int spacingWide: 16
    readonly property int spacingHuge: 24
    readonly property int pagePadding: Style.pagePadding

    // Corner radii.
    readonly property int radiusSmall: 4
    readonly property int radius: 6
    readonly property int radiusMedium: 8
    readonly property int radiusLarge: 10
    readonly property int radiusHuge: 12

    // Sizes of the settings window.
    readonly property int windowWidth: Style.windowWidth
    readonly property int windowHeight: Style.windowHeight
    readonly property int toolbarHeight: Style.toolbarHeight
    readonly property int sidebarMinimumWidth: Style.sidebarMinimumWidth
    readonly property int rowHeight: Style.rowHeight
    readonly property int sectionRadius: Style.sectionRadius

    // --- Symbols and outside text.
    function symbol(name) { return Style.symbol(name) }
    function oneLine(value) { return Style.oneLine(value) }
    function buttonText(value) { return Style.buttonText(value) }
}
