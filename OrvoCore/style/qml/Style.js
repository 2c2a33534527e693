.pragma library

// The one style of Orvo's views: colours in their light and dark forms, metrics, the symbol set and
// small text helpers. Every view imports it as `Style`.

// --- The system colours the views name, in their light and dark forms.
const systemColors = {
    blue: ["#007aff", "#0a84ff"],
    red: ["#ff3b30", "#ff453a"],
    green: ["#34c759", "#30d158"],
    mint: ["#00c7be", "#63e6e2"],
    yellow: ["#ffcc00", "#ffd60a"],
    orange: ["#ff9500", "#ff9f0a"],
    purple: ["#af52de", "#bf5af2"],
    pink: ["#ff2d55", "#ff375f"],
    gray: ["#8e8e93", "#98989d"],
    grey: ["#8e8e93", "#98989d"]
}

// A named system colour ("blue", "mint", ...) at the given opacity; unknown names are grey.
function systemColor(name, dark, opacity) {
    const pair = systemColors[name] || systemColors.gray
    const c = Qt.color(pair[dark ? 1 : 0])
    return Qt.rgba(c.r, c.g, c.b, opacity === undefined ? 1 : opacity)
}

// --- Colours over a translucent surface (the popover, the switcher's panel).
function primary(dark, opacity) {
    const v = dark ? 1 : 0
    return Qt.rgba(v, v, v, opacity === undefined ? 0.88 : opacity)
}

function secondary(dark, opacity) {
    const c = dark ? 0.92 : 0.24
    return Qt.rgba(c, c, c, 0.5 * (opacity === undefined ? 1 : opacity))
}

function white(opacity) {
    return Qt.rgba(1, 1, 1, opacity)
}

function withOpacity(color, opacity) {
    const c = Qt.color(color)
    return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
}

// The idle countdown's colour: blue at the start through green and yellow to red at the end.
function countdownColor(progress) {
    let p = Number(progress)
    let h, s, v
    if (isNaN(p) || p >= 0.75) {
        const t = isNaN(p) ? 1 : Math.min(4 * (p - 0.75), 1)
        h = 0.08 - 0.08 * t; s = 0.9 + 0.1 * t; v = 0.9
    } else if (p >= 0.5) {
        const t = 4 * (p - 0.5)
        h = 0.15 - 0.07 * t; s = 0.9; v = 0.95
    } else if (p >= 0.25) {
        const t = 4 * (p - 0.25)
        h = 0.33 - 0.18 * t; s = 0.8 + 0.1 * t; v = 0.95
    } else {
        const t = 4 * p
        h = 0.6 - 0.27 * t; s = 0.7 + 0.1 * t; v = 0.9
    }
    return Qt.hsva(Math.max(0, h), Math.min(1, s), v, 1)
}

// The popover's glass, at an opacity (1 where nothing composites behind it).
function glassFill(dark, opacity) {
    return dark ? Qt.rgba(0.15, 0.15, 0.16, opacity) : Qt.rgba(0.93, 0.93, 0.94, opacity)
}
// The switcher's card.
function hudBackground(dark) {
    return dark ? Qt.rgba(0.16, 0.16, 0.17, 0.97) : Qt.rgba(0.97, 0.97, 0.97, 0.97)
}
// A menu of the popover drawn in a window of its own.
function menuBackground(dark) { return dark ? "#2c2c2e" : "#f6f6f6" }
function menuBorder(dark) { return dark ? "#48484a" : "#c7c7cc" }
// The switcher's row menu, and its selected desktop tab on a dark card.
function menuSurface(dark) { return dark ? "#2b2b2d" : "#ffffff" }
const tabSelection = Qt.rgba(0.42, 0.42, 0.45, 0.95)

// --- Colours of opaque windows (settings, maintenance, the start-up windows).
function background(dark) { return dark ? "#1e1e1e" : "#f2f2f4" }
// The start-up windows' own, a shade apart from the settings window's.
function panelBackground(dark) { return dark ? "#1c1c1e" : "#f5f5f7" }
function sidebarBackground(dark) { return dark ? "#262628" : "#e8e8ec" }
function sectionBackground(dark) { return dark ? "#2c2c2e" : "#ffffff" }
// A box that takes typing (the shortcut recorder's).
function fieldBackground(dark) { return dark ? "#1e1e1e" : "#ffffff" }
function separator(dark) { return dark ? "#3a3a3c" : "#dcdce0" }
function text(dark) { return dark ? "#f2f2f2" : "#1d1d1f" }
function secondaryText(dark) { return dark ? "#a1a1a6" : "#6e6e73" }
function tertiaryText(dark) { return dark ? "#7c7c80" : "#8e8e93" }
function selection(dark) { return dark ? "#0a84ff" : "#007aff" }
// Text on the selection colour.
const selectedText = "#ffffff"
function destructive(dark) { return dark ? "#ff453a" : "#ff3b30" }
function caution(dark) { return dark ? "#ff9f0a" : "#c45f00" }
// A named colour in the shade that reads as text or a symbol on those windows' backgrounds
// (the plain system colours are too light on white); unknown names are the secondary text colour.
const readableColors = {
    green: ["#248a3d", "#30d158"],
    orange: ["#c45f00", "#ff9f0a"],
    red: ["#d70015", "#ff453a"],
    mint: ["#0c817b", "#63e6e2"],
    purple: ["#8944ab", "#bf5af2"],
    blue: ["#0064d2", "#0a84ff"],
    indigo: ["#3634a3", "#5e5ce6"]
}
function readableColor(name, dark) {
    const pair = readableColors[name]
    return pair ? pair[dark ? 1 : 0] : secondaryText(dark)
}

// The palette the fixed control style (Fusion) draws with.
function applyPalette(palette, dark) {
    palette.window = background(dark)
    palette.windowText = text(dark)
    palette.base = sectionBackground(dark)
    palette.alternateBase = sidebarBackground(dark)
    palette.text = text(dark)
    palette.button = dark ? "#3a3a3c" : "#ffffff"
    palette.buttonText = text(dark)
    palette.highlight = selection(dark)
    palette.highlightedText = selectedText
    palette.mid = separator(dark)
    palette.light = dark ? "#48484a" : "#ffffff"
    palette.dark = dark ? "#1c1c1e" : "#c7c7cc"
    palette.placeholderText = tertiaryText(dark)
    palette.toolTipBase = sectionBackground(dark)
    palette.toolTipText = text(dark)
}

// --- Metrics of the settings window.
const windowWidth = 900
const windowHeight = 520
const toolbarHeight = 40
const sidebarMinimumWidth = 180
const rowHeight = 30
const sectionRadius = 8
const pagePadding = 20
const fontSize = 13
const captionSize = 11

// --- Symbols and text.

// Where the symbol of that name is drawn; our own set, keyed by the symbol names.
function symbol(name) {
    return "qrc:/orvo/icons/" + name + ".svg"
}

// A button reads "&" as the mark of its shortcut letter; doubled, it shows as written.
function buttonText(value) {
    return String(value === undefined || value === null ? "" : value).replace(/&/g, "&&")
}

// Outside text on one line: line and paragraph breaks and other control characters become spaces.
function oneLine(value) {
    return String(value === undefined || value === null ? "" : value).replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, " ")
}
