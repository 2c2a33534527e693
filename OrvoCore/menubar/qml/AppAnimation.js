.pragma library

// The named animation presets: a duration in milliseconds and a QEasingCurve type (OutQuad = 2,
// Linear = 0, OutBack = 34). Springs become an eased, slightly overshooting curve whose length
// follows the spring's response and whose overshoot follows its damping.

const easeOut = 2
const linear = 0
const outBack = 34

function curve(ms, type) {
    return { duration: ms, type: type, overshoot: 0 }
}

// A spring of the given response (seconds) and damping fraction (0..1).
function spring(response, damping) {
    return { duration: Math.round(response * 1000 * 1.25), type: damping >= 0.9 ? easeOut : outBack,
             overshoot: Math.max(0, (1 - damping) * 2.2) }
}

const hoverIn = curve(120, easeOut)
const hoverOut = curve(200, easeOut)
const press = curve(160, easeOut)
const reveal = curve(120, easeOut)
const page = spring(0.4, 0.92)
const dismiss = curve(200, easeOut)
const expand = spring(0.28, 0.78)
const shake = curve(100, linear)
const textSwitch = curve(200, easeOut)

function marquee(seconds) {
    return curve(Math.round(seconds * 1000), linear)
}

// Eases out from the start to the end value and jumps back, forever.
function pulse(seconds) {
    const c = curve(Math.round(seconds * 1000), easeOut)
    c.loops = -1
    return c
}
