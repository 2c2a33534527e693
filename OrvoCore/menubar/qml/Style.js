.pragma library
.import "qrc:/Orvo/Style/qml/Style.js" as Shared

// Kept while views written against the popover's old style file are merged: it forwards to the one
// style module (qrc:/Orvo/Style/qml/Style.js), which views import directly.

const systemColors = Shared.systemColors
function systemColor(name, dark, opacity) { return Shared.systemColor(name, dark, opacity) }
function primary(dark, opacity) { return Shared.primary(dark, opacity) }
function secondary(dark, opacity) { return Shared.secondary(dark, opacity) }
function white(opacity) { return Shared.white(opacity) }
function countdownColor(progress) { return Shared.countdownColor(progress) }
function withOpacity(color, opacity) { return Shared.withOpacity(color, opacity) }
function symbol(name) { return Shared.symbol(name) }
function oneLine(text) { return Shared.oneLine(text) }

// The translation of a key in a table ({English text: translation}); the key when there is none.
function text(table, key) {
    const value = table ? table[key] : undefined
    return (typeof value === "string" && value.length > 0) ? value : key
}

// A translated text with its one integer placeholder filled in.
function count(table, key, n) {
    return text(table, key).replace("%lld", String(Math.trunc(n)))
}
