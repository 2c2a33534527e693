.pragma library

// Metrics and colours of the settings window's views, beside the shared symbol set
// (qrc:/orvo/icons/<symbol name>.svg) and the system colours of the menu bar's style.

const windowWidth = 900
const windowHeight = 520
const toolbarHeight = 40
const sidebarMinimumWidth = 180
const rowHeight = 30
const sectionRadius = 8
const pagePadding = 20
const fontSize = 13
const captionSize = 11

function background(dark) { return dark ? "#1e1e1e" : "#f2f2f4" }
function sidebarBackground(dark) { return dark ? "#262628" : "#e8e8ec" }
function sectionBackground(dark) { return dark ? "#2c2c2e" : "#ffffff" }
function separator(dark) { return dark ? "#3a3a3c" : "#dcdce0" }
function text(dark) { return dark ? "#f2f2f2" : "#1d1d1f" }
function secondaryText(dark) { return dark ? "#a1a1a6" : "#6e6e73" }
function tertiaryText(dark) { return dark ? "#7c7c80" : "#8e8e93" }
function selection(dark) { return dark ? "#0a84ff" : "#007aff" }
function destructive(dark) { return dark ? "#ff453a" : "#ff3b30" }

function symbol(name) { return "qrc:/orvo/icons/" + name + ".svg" }

// Outside text on one line: line and paragraph breaks and other control characters become spaces.
function oneLine(value) {
    return String(value === undefined || value === null ? "" : value).replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, " ")
}

// The palette the fixed control style draws with.
function applyPalette(palette, dark) {
    palette.window = background(dark)
    palette.windowText = text(dark)
    palette.base = sectionBackground(dark)
    palette.alternateBase = sidebarBackground(dark)
    palette.text = text(dark)
    palette.button = dark ? "#3a3a3c" : "#ffffff"
    palette.buttonText = text(dark)
    palette.highlight = selection(dark)
    palette.highlightedText = "#ffffff"
    palette.mid = separator(dark)
    palette.light = dark ? "#48484a" : "#ffffff"
    palette.dark = dark ? "#1c1c1e" : "#c7c7cc"
    palette.placeholderText = tertiaryText(dark)
    palette.toolTipBase = sectionBackground(dark)
    palette.toolTipText = text(dark)
}

function caution(dark) { return dark ? "#ff9f0a" : "#c45f00" }

// The named colours of the history's sections and summary cards.
function tint(name, dark) {
    switch (name) {
    case "green": return dark ? "#30d158" : "#248a3d"
    case "orange": return dark ? "#ff9f0a" : "#c45f00"
    case "red": return dark ? "#ff453a" : "#d70015"
    case "mint": return dark ? "#63e6e2" : "#0c817b"
    case "purple": return dark ? "#bf5af2" : "#8944ab"
    case "blue": return dark ? "#0a84ff" : "#0064d2"
    case "indigo": return dark ? "#5e5ce6" : "#3634a3"
    }
    return secondaryText(dark)
}
