.pragma library
.import "qrc:/Orvo/Style/qml/Style.js" as Shared

// Kept while views written against the settings window's old style file are merged: it forwards to
// the one style module (qrc:/Orvo/Style/qml/Style.js), which views import directly.

const windowWidth = Shared.windowWidth
const windowHeight = Shared.windowHeight
const toolbarHeight = Shared.toolbarHeight
const sidebarMinimumWidth = Shared.sidebarMinimumWidth
const rowHeight = Shared.rowHeight
const sectionRadius = Shared.sectionRadius
const pagePadding = Shared.pagePadding
const fontSize = Shared.fontSize
const captionSize = Shared.captionSize

function background(dark) { return Shared.background(dark) }
function sidebarBackground(dark) { return Shared.sidebarBackground(dark) }
function sectionBackground(dark) { return Shared.sectionBackground(dark) }
function separator(dark) { return Shared.separator(dark) }
function text(dark) { return Shared.text(dark) }
function secondaryText(dark) { return Shared.secondaryText(dark) }
function tertiaryText(dark) { return Shared.tertiaryText(dark) }
function selection(dark) { return Shared.selection(dark) }
function destructive(dark) { return Shared.destructive(dark) }
function caution(dark) { return Shared.caution(dark) }
function symbol(name) { return Shared.symbol(name) }
function oneLine(value) { return Shared.oneLine(value) }
function applyPalette(palette, dark) { Shared.applyPalette(palette, dark) }
