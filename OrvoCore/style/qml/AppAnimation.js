.pragma library

// The named animation presets: a duration in milliseconds and a QEasingCurve type (OutQuad = 2,
// Linear = 0, OutBack = 34). Springs become an eased, slightly overshooting curve whose length
// follows the spring's response and whose overshoot follows its damping.

var easeOut = 2
var linear = 0
var outBack = 34

function curve(ms, type) {
    return { duration: ms, type: type, overshoot: 0 }
}

// A spring of the given response (seconds) and damping fraction (0..1).
function spring(response, damping) {
    return { duration: Math.round(response * 1000 * 1.25), type: damping >= 0.9 ? easeOut : outBack,
             overshoot: Math.max(0, (1 - damping) * 2.2) }
}

var hoverIn = curve(120, easeOut)
var hoverOut = curve(200, easeOut)
var press = curve(160, easeOut)
var reveal = curve(120, easeOut)
var page = spring(0.4, 0.92)
var dismiss = curve(200, easeOut)
var expand = spring(0.28, 0.78)
var shake = curve(100, linear)
var textSwitch = curve(200, easeOut)

function marquee(seconds) {
    return curve(Math.round(seconds * 1000), linear)
}

// Eases out from the start to the end value and jumps back, forever.
function pulse(seconds) {
    const c = curve(Math.round(seconds * 1000), easeOut)
    c.loops = -1
    return c
}
