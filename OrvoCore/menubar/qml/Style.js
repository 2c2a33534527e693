.pragma library

// Colours, symbols and small text helpers shared by the popover's views.

// The system colours the views name, in their light and dark forms.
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

function withOpacity(color, opacity) {
    const c = Qt.color(color)
    return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
}

// Where the symbol of that name is drawn; our own set, keyed by the symbol names.
function symbol(name) {
    return "qrc:/orvo/icons/" + name + ".svg"
}

// Outside text on one line: line and paragraph breaks and other control characters become spaces.
function oneLine(text) {
    return String(text === undefined || text === null ? "" : text).replace(/[\u0000-\u001f\u007f\u2028\u2029]+/g, " ")
}

// The translation of a key in a table ({English text: translation}); the key when there is none.
function text(table, key) {
    const value = table ? table[key] : undefined
    return (typeof value === "string" && value.length > 0) ? value : key
}

// A translated text with its one integer placeholder filled in.
function count(table, key, n) {
    return text(table, key).replace("%lld", String(Math.trunc(n)))
}
