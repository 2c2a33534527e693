#include "platform/x11/X11Connection.h"

#include "platform/Logging.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>

// The XKB protocol header names a field `explicit`, which C++ reserves.
#define explicit xkb_explicit
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace orvo {

namespace {

constexpr std::uint32_t kNumLockKeysym = 0xff7f;
constexpr std::uint8_t kBadAccess = 10;
// The modifier bits of a key event's state; the rest are pointer buttons.
constexpr X11Connection::Modifiers kModifierBits = 0xff;
// The parts of the keyboard's state that choose its layout group: all a key's symbol depends on
// beyond the modifiers a grab names.
constexpr std::uint16_t kLayoutGroupParts =
    XCB_XKB_STATE_PART_GROUP_STATE | XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH | XCB_XKB_STATE_PART_GROUP_LOCK;

bool onMainThread()
{
    auto* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

} // namespace

std::vector<std::uint32_t> X11Property::words() const
{
    std::vector<std::uint32_t> out;
    if (format != 32)
        return out;
    out.resize(std::size_t(data.size()) / 4);
    if (!out.empty())
        std::memcpy(out.data(), data.constData(), out.size() * 4);
    return out;
}

std::optional<std::uint32_t> X11Property::word() const
{
    if (format != 32 || data.size() < 4)
        return std::nullopt;
    std::uint32_t value = 0;
    std::memcpy(&value, data.constData(), 4);
    return value;
}

QString X11Property::text(xcb_atom_t utf8) const
{
    if (format != 8)
        return {};
    QByteArray bytes = data;
    if (const auto nul = bytes.indexOf('\0'); nul >= 0)
        bytes.truncate(nul);
    return type == utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
}

struct X11Connection::Impl {
    struct Subscriber {
        std::function<void(const xcb_generic_event_t&)> event;
        std::function<bool()> settled;
        bool alive = true;
    };

    std::mutex atomsLock;
    std::map<std::string, xcb_atom_t, std::less<>> atoms;

    std::mutex subscribersLock;
    std::vector<std::shared_ptr<Subscriber>> subscribers;

    // The keyboard as xkbcommon reads it from the server: the keymap and the state that says which
    // layout is in use. Rebuilt on the next lookup after the server says the keyboard changed.
    std::mutex keysLock;
    xkb_context* xkbContext = nullptr;
    xkb_keymap* keymap = nullptr;
    xkb_state* keyState = nullptr;
    std::int32_t keyboardDevice = -1;
    bool xkbTried = false;
    bool keymapStale = true;
    std::atomic<std::uint64_t> keymapReads{0};
    std::optional<Modifiers> numLock;
    // The first event code of the XKB extension once it is set up; -1 before.
    std::atomic<int> xkbEventBase{-1};
    bool keyboardChangePosted = false;

    bool loadKeymap(xcb_connection_t* c);
    void dropKeymap();

    std::mutex rootMaskLock;
    std::uint32_t rootMask = 0;

    std::unique_ptr<QSocketNotifier> notifier;
    bool reading = false;
    bool readAgain = false;
    bool readPosted = false;
    bool lost = false;
    bool lossAnnounced = false;

    std::vector<std::shared_ptr<Subscriber>> snapshot()
    {
        std::lock_guard lock(subscribersLock);
        return subscribers;
    }
};

X11Connection::X11Connection() : d(std::make_unique<Impl>()) {}

X11Connection::~X11Connection()
{
    d->notifier.reset();
    d->dropKeymap();
    if (d->xkbContext)
        xkb_context_unref(d->xkbContext);
    if (c_)
        xcb_disconnect(c_);
}

std::shared_ptr<X11Connection> X11Connection::open(const QString& displayName, QString* failure)
{
    std::shared_ptr<X11Connection> connection(new X11Connection);
    if (!connection->connect(displayName, failure))
        return nullptr;
    connection->startReading();
    return connection;
}

namespace {

struct X11KnownConnections {
    std::mutex lock;
    // Held weakly: the connection closes when its last user goes.
    std::map<QString, std::weak_ptr<X11Connection>> byDisplay;
};

X11KnownConnections& x11KnownConnections()
{
    static X11KnownConnections known;
    return known;
}

QString x11DisplayOrDefault(const QString& displayName) { return displayName.isEmpty() ? qEnvironmentVariable("DISPLAY") : displayName; }

} // namespace

std::shared_ptr<X11Connection> X11Connection::forDisplay(const QString& displayName, QString* failure)
{
    auto& known = x11KnownConnections();
    const QString name = x11DisplayOrDefault(displayName);
    std::lock_guard guard(known.lock);
    if (auto existing = known.byDisplay[name].lock(); existing && !existing->hasError())
        return existing;
    auto fresh = open(name, failure);
    known.byDisplay[name] = fresh;
    return fresh;
}

std::shared_ptr<X11Connection> X11Connection::existingForDisplay(const QString& displayName)
{
    auto& known = x11KnownConnections();
    std::lock_guard guard(known.lock);
    const auto it = known.byDisplay.find(x11DisplayOrDefault(displayName));
    return it == known.byDisplay.end() ? nullptr : it->second.lock();
}

bool X11Connection::connect(const QString& displayName, QString* failure)
{
    displayName_ = displayName;
    if (displayName.isEmpty()) {
        if (failure)
            *failure = QStringLiteral("no X11 display (DISPLAY is not set)");
        return false;
    }
    int screenNumber = 0;
    c_ = xcb_connect(displayName.toLocal8Bit().constData(), &screenNumber);
    if (!c_ || xcb_connection_has_error(c_)) {
        if (failure)
            *failure = QStringLiteral("cannot open X11 display \"%1\"").arg(displayName);
        return false;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; it.rem && i < screenNumber; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        if (failure)
            *failure = QStringLiteral("the X11 display has no screen %1").arg(screenNumber);
        return false;
    }
    screen_ = it.data;
    root_ = it.data->root;
    return true;
}

void X11Connection::startReading()
{
    if (!onMainThread()) {
        // Opened elsewhere: the main thread reads once it gets to it.
        if (auto* app = QCoreApplication::instance()) {
            std::weak_ptr<X11Connection> weak = weak_from_this();
            QMetaObject::invokeMethod(
                app, [weak] { if (auto self = weak.lock()) self->startReading(); }, Qt::QueuedConnection);
        }
        return;
    }
    if (d->notifier)
        return;
    d->notifier = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
    QObject::connect(d->notifier.get(), &QSocketNotifier::activated, d->notifier.get(), [this] { processPendingEvents(); });
    // Any reply waited for on this connection (a keymap read, a property, a grab's check) reads the
    // events that came before it into xcb's queue, where the socket notifier never sees them: a key
    // press could wait there until the server next sends something. They are handled before the
    // loop sleeps, wherever the wait happened.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread()))
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, d->notifier.get(), [this] { processQueuedEvents(); });
    postProcessEvents();
}

bool X11Connection::hasError() const
{
    return !c_ || xcb_connection_has_error(c_);
}

bool X11Connection::answers()
{
    if (hasError())
        return false;
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    return !hasError();
}

bool X11Connection::hasExtension(xcb_extension_t* extension) const
{
    const xcb_query_extension_reply_t* reply = xcb_get_extension_data(c_, extension);
    return reply && reply->present;
}

void X11Connection::internAtoms(const std::vector<const char*>& names)
{
    std::vector<std::pair<const char*, xcb_intern_atom_cookie_t>> asked;
    {
        std::lock_guard lock(d->atomsLock);
        for (const char* name : names)
            if (!d->atoms.count(name))
                asked.emplace_back(name, xcb_intern_atom(c_, 0, std::uint16_t(std::strlen(name)), name));
    }
    for (auto& [name, cookie] : asked) {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c_, cookie, nullptr));
        // A failed lookup is not remembered: the next use asks again.
        if (!reply)
            continue;
        std::lock_guard lock(d->atomsLock);
        d->atoms.emplace(name, reply->atom);
    }
}

xcb_atom_t X11Connection::atom(const char* name)
{
    {
        std::lock_guard lock(d->atomsLock);
        if (auto it = d->atoms.find(std::string_view(name)); it != d->atoms.end())
            return it->second;
    }
    internAtoms({name});
    std::lock_guard lock(d->atomsLock);
    const auto it = d->atoms.find(std::string_view(name));
    return it == d->atoms.end() ? xcb_atom_t(XCB_NONE) : it->second;
}

xcb_get_property_cookie_t X11Connection::askProperty(xcb_window_t window, xcb_atom_t atom, std::uint32_t maxWords)
{
    return xcb_get_property(c_, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maxWords);
}

X11Property X11Connection::takeProperty(xcb_get_property_cookie_t cookie)
{
    X11Property p;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c_, cookie, &error));
    std::free(error);
    if (!reply)
        return p;
    p.type = reply->type;
    p.format = reply->format;
    const int length = xcb_get_property_value_length(reply.get());
    if (length > 0)
        p.data = QByteArray(static_cast<const char*>(xcb_get_property_value(reply.get())), length);
    return p;
}

void X11Connection::selectRootEvents(std::uint32_t mask)
{
    std::lock_guard lock(d->rootMaskLock);
    if ((d->rootMask | mask) == d->rootMask)
        return;
    d->rootMask |= mask;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &d->rootMask);
    xcb_flush(c_);
}

void X11Connection::deselectRootEvents(std::uint32_t mask)
{
    std::lock_guard lock(d->rootMaskLock);
    if ((d->rootMask & mask) == 0)
        return;
    d->rootMask &= ~mask;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &d->rootMask);
    xcb_flush(c_);
}

Subscription X11Connection::subscribe(std::function<void(const xcb_generic_event_t&)> event, std::function<bool()> settled)
{
    auto subscriber = std::make_shared<Impl::Subscriber>(Impl::Subscriber{std::move(event), std::move(settled), true});
    {
        std::lock_guard lock(d->subscribersLock);
        d->subscribers.push_back(subscriber);
    }
    std::weak_ptr<X11Connection> weak = weak_from_this();
    return Subscription([weak, subscriber] {
        subscriber->alive = false;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->d->subscribersLock);
            std::erase(self->d->subscribers, subscriber);
        }
    });
}

void X11Connection::postProcessEvents()
{
    if (!d->notifier) {
        startReading();
        return;
    }
    if (!onMainThread()) {
        std::weak_ptr<X11Connection> weak = weak_from_this();
        QMetaObject::invokeMethod(
            d->notifier.get(), [weak] { if (auto self = weak.lock()) self->postProcessEvents(); }, Qt::QueuedConnection);
        return;
    }
    if (d->readPosted)
        return;
    d->readPosted = true;
    QMetaObject::invokeMethod(
        d->notifier.get(),
        [this] {
            d->readPosted = false;
            processPendingEvents();
        },
        Qt::QueuedConnection);
}

void X11Connection::processQueuedEvents()
{
    if (d->lost || d->reading)
        return;
    if (xcb_generic_event_t* first = xcb_poll_for_queued_event(c_))
        processPendingEvents(first);
}

void X11Connection::processPendingEvents() { processPendingEvents(nullptr); }

bool X11Connection::deliversAtOnce() const { return onMainThread() && !d->reading && !d->lost; }

void X11Connection::processPendingEvents(xcb_generic_event_t* first)
{
    if (!onMainThread()) {
        std::free(first);
        postProcessEvents();
        return;
    }
    if (d->lost) {
        std::free(first);
        return;
    }
    if (d->reading) {
        std::free(first);
        d->readAgain = true;
        return;
    }
    // Keeps this connection alive while subscribers run, even if the last of them lets go.
    const auto self = shared_from_this();
    d->reading = true;
    for (;;) {
        int count = 0;
        d->readAgain = false;
        while (xcb_generic_event_t* event = first ? std::exchange(first, nullptr) : xcb_poll_for_event(c_)) {
            ++count;
            const std::uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAPPING_NOTIFY || (d->xkbEventBase >= 0 && type == d->xkbEventBase))
                keyboardEvent(*event);
            for (const auto& subscriber : d->snapshot())
                if (subscriber->alive && subscriber->event)
                    subscriber->event(*event);
            std::free(event);
        }
        if (xcb_connection_has_error(c_)) {
            d->lost = true;
            if (d->notifier)
                d->notifier->setEnabled(false);
            break;
        }
        bool requested = false;
        for (const auto& subscriber : d->snapshot())
            if (subscriber->alive && subscriber->settled)
                requested = subscriber->settled() || requested;
        if (count == 0 && !requested && !d->readAgain)
            break;
    }
    d->reading = false;
    if (d->lost && !std::exchange(d->lossAnnounced, true)) {
        qCWarning(log::workspace(), "lost the connection to the X server");
        connectionLost.emit();
    }
}

// ---------------------------------------------------------------------------------------------
// Keys

bool X11Connection::Impl::loadKeymap(xcb_connection_t* c)
{
    if (!xkbTried) {
        xkbTried = true;
        std::uint16_t major = 0, minor = 0;
        std::uint8_t eventBase = 0, errorBase = 0;
        if (!xkb_x11_setup_xkb_extension(c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major, &minor, &eventBase, &errorBase)) {
            qCWarning(log::workspace(), "the X server has no usable XKB extension: no keys can be resolved");
            return false;
        }
        keyboardDevice = xkb_x11_get_core_keyboard_device_id(c);
        xkbContext = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (keyboardDevice < 0 || !xkbContext)
            return false;
        // Told when the layout or its keys change, and when another layout group is chosen; never of
        // a modifier or a button going down or up, which would wake the program at every press
        // anywhere on the desktop.
        const std::uint16_t keyboardEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
        const std::uint16_t events = keyboardEvents | XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
        const std::uint16_t mapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS | XCB_XKB_MAP_PART_MODIFIER_MAP |
                                       XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS | XCB_XKB_MAP_PART_KEY_ACTIONS |
                                       XCB_XKB_MAP_PART_VIRTUAL_MODS | XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
        xcb_xkb_select_events_details_t details{};
        details.affectState = kLayoutGroupParts;
        details.stateDetails = kLayoutGroupParts;
        xcb_xkb_select_events_aux(c, xcb_xkb_device_spec_t(keyboardDevice), events, 0, keyboardEvents, mapParts, mapParts, &details);
        xcb_flush(c);
        xkbEventBase = eventBase;
        keymapStale = true;
    }
    if (!xkbContext || keyboardDevice < 0)
        return false;
    if (keymapStale) {
        dropKeymap();
        ++keymapReads;
        keymap = xkb_x11_keymap_new_from_device(xkbContext, c, keyboardDevice, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (keymap)
            keyState = xkb_x11_state_new_from_device(keymap, c, keyboardDevice);
        keymapStale = !keymap || !keyState;
    }
    return keymap && keyState;
}

void X11Connection::Impl::dropKeymap()
{
    if (keyState)
        xkb_state_unref(keyState);
    if (keymap)
        xkb_keymap_unref(keymap);
    keyState = nullptr;
    keymap = nullptr;
}

void X11Connection::keyboardEvent(const xcb_generic_event_t& event)
{
    {
        std::lock_guard lock(d->keysLock);
        if ((event.response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
            d->keymapStale = true;
        } else {
            // Every XKB event carries its kind and its device in the same place.
            const auto& xkb = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
            if (xkb.deviceID != d->keyboardDevice)
                return;
            if (xkb.xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || xkb.xkbType == XCB_XKB_MAP_NOTIFY) {
                d->keymapStale = true;
            } else if (xkb.xkbType == XCB_XKB_STATE_NOTIFY) {
                // Only a switch of layout group matters here; it keeps the keymap.
                if (!d->keyState || d->keymapStale)
                    return;
                const xkb_layout_index_t before = xkb_state_serialize_layout(d->keyState, XKB_STATE_LAYOUT_EFFECTIVE);
                xkb_state_update_mask(d->keyState, xkb.baseMods, xkb.latchedMods, xkb.lockedMods, xkb_layout_index_t(xkb.baseGroup),
                                      xkb_layout_index_t(xkb.latchedGroup), xkb.lockedGroup);
                if (xkb_state_serialize_layout(d->keyState, XKB_STATE_LAYOUT_EFFECTIVE) == before)
                    return;
            } else {
                return;
            }
        }
        d->numLock.reset();
        if (std::exchange(d->keyboardChangePosted, true))
            return;
    }
    // Once per burst (setxkbmap sends several), after the events that came with it are read.
    std::weak_ptr<X11Connection> weak = weak_from_this();
    QMetaObject::invokeMethod(
        d->notifier.get(),
        [weak] {
            auto self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(self->d->keysLock);
                self->d->keyboardChangePosted = false;
            }
            self->keyboardChanged.emit();
        },
        Qt::QueuedConnection);
}

namespace {

// Where a layout of a key stands when a shortcut's key is looked for: 0 for the layout in use,
// then 1 + the index of each other layout.
xkb_layout_index_t layoutRank(xkb_layout_index_t layout, xkb_layout_index_t inUse) { return layout == inUse ? 0 : layout + 1; }

} // namespace

std::vector<xcb_keycode_t> X11Connection::keycodesFor(std::uint32_t keysym)
{
    std::lock_guard lock(d->keysLock);
    std::vector<xcb_keycode_t> out;
    if (!d->loadKeymap(c_))
        return out;
    // A shortcut named by a symbol is the key that gives it in the layout in use; where that layout
    // has none (a Latin letter while a Cyrillic layout is in use), the key that gives it in the first
    // other layout that has it, as the desktop's own shortcuts do. A key grab matches the key and the
    // modifiers, never the layout, so such a key fires in every layout. Within a layout, keys giving
    // it without Shift or AltGr come first.
    struct Found {
        xkb_layout_index_t rank;
        xkb_level_index_t level;
        xkb_keycode_t code;
    };
    std::vector<Found> found;
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(d->keymap), 255);
    for (xkb_keycode_t code = xkb_keymap_min_keycode(d->keymap); code <= last; ++code) {
        const xkb_layout_index_t inUse = xkb_state_key_get_layout(d->keyState, code);
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(d->keymap, code);
        std::optional<Found> best;
        for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
            const xkb_layout_index_t rank = layoutRank(layout, inUse);
            if (best && best->rank <= rank)
                continue;
            const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(d->keymap, code, layout);
            for (xkb_level_index_t level = 0; level < levels; ++level) {
                const xkb_keysym_t* syms = nullptr;
                const int count = std::max(xkb_keymap_key_get_syms_by_level(d->keymap, code, layout, level, &syms), 0);
                if (std::find(syms, syms + count, keysym) != syms + count) {
                    best = Found{rank, level, code};
                    break;
                }
            }
        }
        if (best)
            found.push_back(*best);
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.level < b.level;
    });
    for (const Found& key : found)
        out.push_back(xcb_keycode_t(key.code));
    return out;
}

std::vector<std::uint32_t> X11Connection::keysymsOf(xcb_keycode_t keycode)
{
    std::lock_guard lock(d->keysLock);
    std::vector<std::uint32_t> out;
    if (!d->loadKeymap(c_) || keycode < xkb_keymap_min_keycode(d->keymap) || keycode > xkb_keymap_max_keycode(d->keymap))
        return out;
    // The order keycodesFor() weighs a key's symbols in: the layout in use, then the others.
    const xkb_layout_index_t inUse = xkb_state_key_get_layout(d->keyState, keycode);
    std::vector<xkb_layout_index_t> layouts(xkb_keymap_num_layouts_for_key(d->keymap, keycode));
    for (xkb_layout_index_t layout = 0; layout < layouts.size(); ++layout)
        layouts[layout] = layout;
    std::stable_sort(layouts.begin(), layouts.end(),
                     [inUse](xkb_layout_index_t a, xkb_layout_index_t b) { return layoutRank(a, inUse) < layoutRank(b, inUse); });
    for (const xkb_layout_index_t layout : layouts) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(d->keymap, keycode, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = std::max(xkb_keymap_key_get_syms_by_level(d->keymap, keycode, layout, level, &syms), 0);
            out.insert(out.end(), syms, syms + count);
        }
    }
    return out;
}

std::uint64_t X11Connection::keymapReads() const { return d->keymapReads; }

X11Connection::Modifiers X11Connection::numLockMask()
{
    {
        std::lock_guard lock(d->keysLock);
        if (d->numLock)
            return *d->numLock;
    }
    const auto numLockKeys = keycodesFor(kNumLockKeysym);
    Modifiers mask = 0;
    Reply<xcb_get_modifier_mapping_reply_t> reply(xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
    if (reply) {
        const int perModifier = reply->keycodes_per_modifier;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int length = xcb_get_modifier_mapping_keycodes_length(reply.get());
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier && modifier * perModifier + i < length; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                if (code != 0 && std::find(numLockKeys.begin(), numLockKeys.end(), code) != numLockKeys.end())
                    mask |= Modifiers(1u << modifier);
            }
    }
    std::lock_guard lock(d->keysLock);
    d->numLock = mask;
    return mask;
}

X11Connection::GrabOutcome X11Connection::grabKeysym(std::uint32_t keysym, Modifiers modifiers, std::function<void()> onPress)
{
    const auto codes = keycodesFor(keysym);
    if (codes.empty())
        return {hasError() ? GrabResult::failed : GrabResult::noSuchKey, nullptr};
    return grabKey(codes.front(), modifiers, std::move(onPress));
}

X11Connection::GrabOutcome X11Connection::grabKey(xcb_keycode_t keycode, Modifiers modifiers, std::function<void()> onPress)
{
    if (hasError())
        return {GrabResult::failed, nullptr};
    const Modifiers numLock = numLockMask();
    const Modifiers ignored = Modifiers(XCB_MOD_MASK_LOCK | numLock);
    modifiers &= Modifiers(kModifierBits & ~ignored);
    std::vector<Modifiers> variants;
    for (Modifiers extra : {Modifiers(0), Modifiers(XCB_MOD_MASK_LOCK), numLock, Modifiers(XCB_MOD_MASK_LOCK | numLock)})
        if (std::find(variants.begin(), variants.end(), Modifiers(modifiers | extra)) == variants.end())
            variants.push_back(Modifiers(modifiers | extra));

    // Checked, so that a key another client holds is told rather than lost in the event queue.
    std::vector<xcb_void_cookie_t> cookies;
    for (Modifiers variant : variants)
        cookies.push_back(xcb_grab_key_checked(c_, 1, root_, variant, keycode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    GrabResult result = GrabResult::grabbed;
    std::vector<Modifiers> held;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        if (xcb_generic_error_t* error = xcb_request_check(c_, cookies[i])) {
            if (result == GrabResult::grabbed)
                result = error->error_code == kBadAccess ? GrabResult::taken : GrabResult::failed;
            std::free(error);
        } else {
            held.push_back(variants[i]);
        }
    }
    if (result == GrabResult::grabbed && hasError())
        result = GrabResult::failed;
    if (result != GrabResult::grabbed) {
        // All or nothing: half a shortcut would work only with some locks on.
        ungrab(keycode, held);
        return {result, nullptr};
    }

    std::unique_ptr<KeyGrab> grab(new KeyGrab);
    grab->connection_ = weak_from_this();
    grab->keycode_ = keycode;
    grab->modifiers_ = modifiers;
    grab->variants_ = std::move(variants);
    const xcb_window_t root = root_;
    // A held key repeats: as a release and a press at the same moment, or (with detectable
    // repeat) as presses alone. Only the first press of a holding is the shortcut.
    struct Holding {
        bool down = false;
        bool released = false;
        xcb_timestamp_t releasedAt = 0;
    };
    grab->subscription_ = subscribe([this, root, keycode, modifiers, onPress = std::move(onPress),
                                     holding = Holding{}](const xcb_generic_event_t& event) mutable {
        const auto type = event.response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return;
        const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
        if (key.root != root || key.detail != keycode)
            return;
        if (type == XCB_KEY_RELEASE) {
            holding.released = true;
            holding.releasedAt = key.time;
            return;
        }
        const bool repeat = holding.down && (!holding.released || key.time == holding.releasedAt);
        holding.down = true;
        holding.released = false;
        if (repeat)
            return;
        const Modifiers ignoredNow = Modifiers(XCB_MOD_MASK_LOCK | numLockMask());
        if (Modifiers(key.state & kModifierBits & ~ignoredNow) == modifiers)
            onPress();
    });
    // Replies waited for above may have queued events.
    postProcessEvents();
    return {GrabResult::grabbed, std::move(grab)};
}

void X11Connection::ungrab(xcb_keycode_t keycode, const std::vector<Modifiers>& variants)
{
    if (hasError() || variants.empty())
        return;
    for (Modifiers variant : variants)
        xcb_ungrab_key(c_, keycode, root_, variant);
    xcb_flush(c_);
}

X11Connection::KeyGrab::~KeyGrab()
{
    subscription_.reset();
    if (auto connection = connection_.lock())
        connection->ungrab(keycode_, variants_);
}

} // namespace orvo
