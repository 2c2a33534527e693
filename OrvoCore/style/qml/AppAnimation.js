.pragma library

// The named animation presets every view takes its timing from: a duration in milliseconds and a
// QEasingCurve type. Springs become an eased, slightly overshooting curve whose length follows the
// spring's response and whose overshoot follows its damping. A view names a preset
// (`duration: AppAnimation.hoverIn.duration`), never a number of its own.

var linear = 0
var easeOut = 2 // OutQuad
var easeInOut = 3 // InOutQuad
var easeOutCubic = 6
var outBack = 34

function curve(ms, type, overshoot) {
    return { duration: ms, type: type, overshoot: overshoot === undefined ? 0 : overshoot }
}

// A spring of the given response (seconds) and damping fraction (0..1).
function spring(response, damping) {
    return { duration: Math.round(response * 1000 * 1.25), type: damping >= 0.9 ? easeOut : outBack,
             overshoot: Math.max(0, (1 - damping) * 2.2) }
}

// Eases out from the start to the end value and jumps back, forever.
function pulse(seconds) {
    const c = curve(Math.round(seconds * 1000), easeOut)
    c.loops = -1
    return c
}

// Pointer feedback.
var hoverIn = curve(120, easeOut)
var hoverOut = curve(200, easeOut)
var press = curve(160, easeOut)
// A help tip floating in over a button.
var tip = curve(150, easeOut)
// How long the pointer rests on an item before its tool tip shows.
var tipDelay = 500
// A button that pops in (the row's quit button).
var popIn = curve(180, outBack)
var reveal = curve(120, easeOut)
// A disclosure arrow turning.
var disclose = curve(180, easeOutCubic)
// A switch's knob sliding to its other end.
var toggle = curve(100, easeOut)
var page = spring(0.4, 0.92)
var dismiss = curve(200, easeOut)
var expand = spring(0.28, 0.78)
var textSwitch = curve(200, easeOut)
// A list scrolled to bring its chosen entry into view.
var scroll = curve(250, easeOutCubic)
// A step of a window fading in.
var stepFade = curve(500, easeInOut)

// Quit feedback of a popover row: the dissolve's fade and scale (or one short fade with reduced
// motion), the flash of an automatic quit, the "Quit Blocked" shake and its spring back.
var dissolveFade = curve(300, easeOut)
var dissolveScale = curve(320, outBack, 0.8)
var reducedFade = curve(200, easeOut)
var flash = curve(200, easeInOut)
var shake = curve(100, linear)
var shakeSettle = curve(250, outBack, 2.5)
// The smoke of a dissolving row keeps coming for this long after its first burst.
var smokeEmission = 1000

// Slow, repeating motions: a bolt badge turning once, the hint bubble's bounce each way, the
// onboarding's wake ring and button.
var boltTurn = curve(1500, linear)
var bounce = curve(800, easeInOut)
var wakePulse = pulse(1.5)
var wakeGrow = curve(1500, easeInOut)

// The search field's caret rests (stops blinking) after this long without a key.
var caretRest = 10000

// The marquee: a text too long for its line waits (`pause`), scrolls at `secondsPerPoint` (never
// in less than `minimumSeconds`), holds its end (`hold`), jumps back and repeats while hovered; a
// text that changed starts again after a short settle (`restart`). Milliseconds but for the two
// speeds.
var marqueeTiming = { pause: 800, hold: 4000, restart: 100, secondsPerPoint: 0.02, minimumSeconds: 1.0 }

function marquee(seconds) {
    return curve(Math.round(seconds * 1000), linear)
}
