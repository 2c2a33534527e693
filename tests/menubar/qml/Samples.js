.pragma library

// Fake applications for the popover: every kind of ring and badge, and names and icons that
// must not break the layout (very long, right-to-left, with line breaks or markup, missing or
// broken icons).

const icons = ["browser", "editor", "music", "chat", "terminal", "notes", "mail", "photos"]

function menu(selected) {
    return [
        { kind: "action", title: "Add to Whitelist", icon: "checkmark.shield", destructive: false, action: "whitelist" },
        { kind: "action", title: "Add to Blacklist", icon: "xmark.octagon", destructive: false, action: "blacklist" },
        { kind: "divider", title: "", icon: "", destructive: false, action: "" },
        { kind: "action", title: "Hide App", icon: "eye.slash", destructive: false, action: "visibility" },
        { kind: "divider", title: "", icon: "", destructive: false, action: "" },
        { kind: "action", title: "Force Quit", icon: "bolt.fill", destructive: true, action: "forceQuit" },
        { kind: "divider", title: "", icon: "", destructive: false, action: "" },
        { kind: "action", title: selected ? "Deselect" : "Select", icon: selected ? "checkmark.circle" : "circle", destructive: false, action: "select" }
    ]
}

// The countdown colour as the model computes it.
function countdownColor(p) {
    let h, s, v
    if (p >= 0.75) { const t = Math.min(4 * (p - 0.75), 1); h = 0.08 - 0.08 * t; s = 0.9 + 0.1 * t; v = 0.9 }
    else if (p >= 0.5) { const t = 4 * (p - 0.5); h = 0.15 - 0.07 * t; s = 0.9; v = 0.95 }
    else if (p >= 0.25) { const t = 4 * (p - 0.25); h = 0.33 - 0.18 * t; s = 0.8 + 0.1 * t; v = 0.95 }
    else { const t = 4 * p; h = 0.6 - 0.27 * t; s = 0.7 + 0.1 * t; v = 0.9 }
    return Qt.hsva(h, s, v, 1)
}

const base = [
    { name: "Firefox Web Browser", bundleIdentifier: "org.mozilla.firefox", icon: "browser", progress: 0.35, remaining: 585, resourceText: "812 MB" },
    { name: "Text Editor", bundleIdentifier: "org.gnome.TextEditor", icon: "editor", progress: 0.985, remaining: 9, resourceText: "96 MB", iconOpacity: 0.3 },
    { name: "Music", bundleIdentifier: "org.gnome.Music", icon: "music", badge: ["speaker.wave.2.fill", "pink"], status: "Playing audio", resourceText: "143 MB", protectedRing: true },
    { name: "Team Chat", bundleIdentifier: "com.example.chat", icon: "chat", badge: ["sparkles", "mint", "strong"], status: "AI protected", lease: true, resourceText: "1.2 GB", protectedRing: true },
    { name: "Terminal", bundleIdentifier: "org.gnome.Terminal", icon: "terminal", badge: ["bolt.fill", "yellow"], progress: 0.6, remaining: 12, resourceText: "38 MB" },
    { name: "A very long application name that keeps going well past the edge of the popover row", bundleIdentifier: "com.example.longname", icon: "notes", progress: 0.1, remaining: 810, resourceText: "2.5 GB" },
    { name: "محرر النصوص العربي", bundleIdentifier: "org.example.arabic", icon: "mail", badge: ["checkmark.shield.fill", "blue"], resourceText: "77 MB", protectedRing: true },
    { name: "Two\nLines\r\nName", bundleIdentifier: "com.example.newlines", icon: "photos", badge: ["xmark.octagon.fill", "red"], progress: 0.8, remaining: 180, resourceText: "12 MB" },
    { name: "<b>Bold</b> &amp; <a href=\"x\">link</a>", bundleIdentifier: "com.example.markup", icon: "missing", resourceText: "1 MB" },
    { name: "Broken Icon", bundleIdentifier: "com.example.broken", icon: "broken", badge: ["mic.fill", "red"], resourceText: "205 MB", protectedRing: true },
    { name: "Camera App", bundleIdentifier: "org.gnome.Snapshot", icon: "photos", badge: ["camera.fill", "purple"], resourceText: "310 MB", protectedRing: true },
    { name: "Video Player", bundleIdentifier: "org.gnome.Totem", icon: "music", badge: ["play.tv.fill", "blue"], resourceText: "450 MB", protectedRing: true },
    { name: "Downloader", bundleIdentifier: "com.example.dl", icon: "browser", badge: ["arrow.down.circle.fill", "green"], resourceText: "64 MB", protectedRing: true },
    { name: "Uploader", bundleIdentifier: "com.example.ul", icon: "mail", badge: ["arrow.up.circle.fill", "orange"], resourceText: "58 MB", protectedRing: true },
    { name: "Agent Grace", bundleIdentifier: "com.example.grace", icon: "chat", badge: ["sparkles", "mint", "subtle"], status: "AI grace period", lease: true, resourceText: "88 MB", protectedRing: true },
    { name: "Hidden Helper", bundleIdentifier: "com.example.hidden", icon: "terminal", hidden: true, resourceText: "5 MB" }
]

const colors = { blue: "#007aff", red: "#ff3b30", green: "#34c759", mint: "#00c7be", yellow: "#ffcc00", orange: "#ff9500", purple: "#af52de", pink: "#ff2d55" }

// `count` rows; past the base set they repeat with numbered names.
function apps(count, dataUrl) {
    const out = []
    for (let i = 0; i < count; ++i) {
        const b = base[i % base.length]
        const round = Math.floor(i / base.length)
        const row = {
            pid: 1000 + i,
            rowKey: String(1000 + i),
            name: round === 0 ? b.name : b.name + " " + (round + 1),
            bundleIdentifier: b.bundleIdentifier + (round === 0 ? "" : "#" + round),
            iconSource: dataUrl + "/icons/" + b.icon + ".svg",
            iconOpacity: b.hidden ? 0.4 : (b.iconOpacity || 1.0),
            iconGrayscale: b.hidden ? 1.0 : 0.0,
            showBaseRing: true,
            ringHasProgress: b.progress !== undefined,
            ringProgress: b.progress || 0,
            ringColor: countdownColor(b.progress || 0).toString(),
            ringLabel: b.remaining !== undefined && b.remaining < 15 ? String(Math.trunc(b.remaining)) : "",
            ringProtected: b.protectedRing === true,
            badgeIcon: b.badge ? b.badge[0] : "",
            badgeColor: b.badge ? colors[b.badge[1]] : "#007aff",
            badgeEmphasis: b.badge && b.badge[2] ? b.badge[2] : "normal",
            badgeHelpText: b.lease ? "An AI agent holds a lease on this app." : "",
            statusText: b.status || "",
            statusIsLease: b.lease === true,
            resourceText: b.resourceText,
            isHidden: b.hidden === true,
            menuItems: menu(false)
        }
        out.push(row)
    }
    return out
}
