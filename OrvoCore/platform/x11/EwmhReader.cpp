/*
 * Reads what an X window manager and its clients publish about their windows, and sends back the
 * client messages that ask for changes. The constructor resolves the atoms once, and the methods
 * after it index that table instead of looking names up. Batch reads work in two passes: requests
 * go out for each window first, and their replies are then taken by the cookies kept from the
 * first pass. The pid of a client comes either from XRes, which needs the version test made at
 * construction, or from a property the client wrote itself. Results are plain values, so a window
 * that vanishes during a read shows up as unset fields and not as an error.
 */
#include "platform/x11/EwmhReader.h"

#include <xcb/res.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace orvo {

namespace {

// Entry i is the name of enum value i in EwmhReader::Atom, so both lists must change together and
// in the same order. A surplus name does not compile, but a forgotten one leaves a null pointer in
// the last place, and one put in the wrong place gives its neighbours each other's atoms.
constexpr const char* kAtomNames[EwmhReader::AtomCount] = {
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_ACTIVE_WINDOW",
    "_NET_WM_PID",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",
    "_NET_WM_WINDOW_TYPE_UTILITY",
    "_NET_WM_WINDOW_TYPE_TOOLBAR",
    "_NET_WM_WINDOW_TYPE_MENU",
    "_NET_WM_WINDOW_TYPE_SPLASH",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_NOTIFICATION",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_STICKY",
    "_GTK_APPLICATION_ID",
    "_GTK_WINDOW_OBJECT_PATH",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_CHANGE_STATE",
    "_NET_CLOSE_WINDOW",
    "_NET_SUPPORTED",
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_WM_DESKTOP",
    "_NET_CURRENT_DESKTOP",
    "_NET_NUMBER_OF_DESKTOPS",
    "_NET_WM_ICON",
    "_NET_DESKTOP_NAMES",
};

// The local pid of the client that owns a window, from the XRes reply asked for it.
std::optional<pid_t> takeClientPid(xcb_connection_t* c, xcb_res_query_client_ids_cookie_t cookie)
{
    // Stays unset when the request fails or when the reply carries no usable local pid, so callers
    // need not tell the two apart.
    std::optional<pid_t> pid;
    xcb_generic_error_t* error = nullptr;
    if (auto* reply = xcb_res_query_client_ids_reply(c, cookie, &error)) {
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem; xcb_res_client_id_value_next(&it)) {
            // The reply may hold ids of another kind or an entry without a value, so both the mask
            // and the length are tested before the value is read.
            if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) && xcb_res_client_id_value_value_length(it.data) >= 1) {
                const std::uint32_t value = *xcb_res_client_id_value_value(it.data);
                if (value > 0 && value <= std::uint32_t(INT_MAX))
                    pid = pid_t(value);
            }
        }
        std::free(reply);
    }
    // Null after a success, which free() accepts; after a failure the error belongs to the caller
    // of the reply function.
    std::free(error);
    return pid;
}

// Only sends the question; each cookie must later go to takeClientPid(), which waits for the
// answer. Keeping the halves apart lets callers send many questions before the first wait. Any
// window of a client serves to identify it.
xcb_res_query_client_ids_cookie_t askClientPid(xcb_connection_t* c, xcb_window_t window)
{
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    return xcb_res_query_client_ids(c, 1, &spec);
}

// Turns a raw property word into a pid only if it lies in 1 to INT_MAX. For example 0x80000000
// would become negative as a pid_t, and 0 names no process; both give an unset result.
std::optional<pid_t> asPid(std::optional<std::uint32_t> word)
{
    if (word && *word > 0 && *word <= std::uint32_t(INT_MAX))
        return pid_t(*word);
    return std::nullopt;
}

// The smallest picture that is big enough, else the biggest: the least scaling, and downwards.
bool betterIcon(QSize candidate, QSize current, int pixels)
{
    // The shorter side counts, so a 64 by 32 picture is treated as 32. With pixels at 48 and sizes
    // 32, 128 and 64 in turn, 128 beats 32 because it fits, then 64 beats 128 because it fits with
    // less to spare. With pixels at 256 none fits, and 128 wins as the largest.
    const int side = std::min(candidate.width(), candidate.height());
    const int currentSide = std::min(current.width(), current.height());
    const bool fits = side >= pixels;
    if (fits != (currentSide >= pixels))
        return fits;
    return fits ? side < currentSide : side > currentSide;
}

} // namespace

// c_ and root_ are taken from conn_, which works because the class declares conn_ before them. The
// shared pointer also keeps the connection alive for as long as the raw c_ is used.
EwmhReader::EwmhReader(std::shared_ptr<X11Connection> connection)
    : conn_(std::move(connection)), c_(conn_->xcb()), root_(conn_->root())
{
    conn_->internAtoms(std::vector<const char*>(std::begin(kAtomNames), std::end(kAtomNames)));
    for (int i = 0; i < AtomCount; ++i)
        atoms_[i] = conn_->atom(kAtomNames[i]);
    // The extension must be known to be present before any XRes request is sent, because xcb shuts
    // down the whole connection on a request for an extension the server lacks.
    if (conn_->hasExtension(&xcb_res_id)) {
        // Client ids (and so the pid of a window's connection) came with XRes 1.2.
        if (auto* reply = xcb_res_query_version_reply(c_, xcb_res_query_version(c_, 1, 2), nullptr)) {
            // Version 2.0 passes by its major number and 1.2 by its minor; 1.1 fails both tests,
            // and no client pid is then asked for anywhere.
            hasXRes_ = reply->server_major > 1 || (reply->server_major == 1 && reply->server_minor >= 2);
            std::free(reply);
        }
    }
}

namespace {
// The properties read of every window, and at most how much of each.
enum WindowField { pidField, classField, netNameField, nameField, typeField, stateField, gtkIdField, gtkPathField,
                   protocolsField, transientField, machineField, desktopField, WindowFieldCount };

using WindowFields = std::array<std::pair<xcb_atom_t, std::uint32_t>, WindowFieldCount>;

// The rows must follow the order of WindowField, since readWindows() uses one index for the enum,
// this table and the replies. The second value is a limit in 32-bit words, so a text of 4096 words
// ends at 16384 bytes.
WindowFields windowFields(const xcb_atom_t* atoms)
{
    return {{
        {atoms[EwmhReader::NET_WM_PID], 1},
        {XCB_ATOM_WM_CLASS, EwmhReader::kMaxTextWords},
        {atoms[EwmhReader::NET_WM_NAME], EwmhReader::kMaxTextWords},
        {XCB_ATOM_WM_NAME, EwmhReader::kMaxTextWords},
        {atoms[EwmhReader::NET_WM_WINDOW_TYPE], 64},
        {atoms[EwmhReader::NET_WM_STATE], 64},
        {atoms[EwmhReader::GTK_APPLICATION_ID], EwmhReader::kMaxTextWords},
        {atoms[EwmhReader::GTK_WINDOW_OBJECT_PATH], EwmhReader::kMaxTextWords},
        {atoms[EwmhReader::WM_PROTOCOLS], 64},
        {XCB_ATOM_WM_TRANSIENT_FOR, 1},
        {XCB_ATOM_WM_CLIENT_MACHINE, EwmhReader::kMaxTextWords},
        {atoms[EwmhReader::NET_WM_DESKTOP], 1},
    }};
}
} // namespace

// Searches the same table that readWindows() asks from, so a property added there is recognised
// here without further work.
bool EwmhReader::isReadProperty(xcb_atom_t property) const
{
    // An atom in the table can itself be XCB_NONE, and a lookup for XCB_NONE would then match it.
    if (property == XCB_NONE)
        return false;
    for (const auto& [atom, words] : windowFields(atoms_))
        if (atom == property)
            return true;
    return false;
}

// The first loop only sends and the later ones only take replies, so the server works through the
// whole batch while we wait once. A wait moved into the first loop would cost a round trip per
// window.
std::vector<EwmhReader::Window> EwmhReader::readWindows(const std::vector<xcb_window_t>& ids, bool watch,
                                                        const std::function<bool(xcb_window_t)>& ownerKnown)
{
    const WindowFields fields = windowFields(atoms_);
    struct Cookies {
        xcb_void_cookie_t watch;
        xcb_get_property_cookie_t properties[WindowFieldCount];
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
    };
    // The owner is asked once per client: every window of a client carries its resource-id base.
    const std::uint32_t clientMask = ~xcb_get_setup(c_)->resource_id_mask;
    // Keyed by the client's part of the window id. With a resource mask of 0x001fffff, windows
    // 0x02400007 and 0x02400010 both give 0x02400000 and share one question.
    std::map<std::uint32_t, xcb_res_query_client_ids_cookie_t> ownerCookies;
    std::vector<Cookies> cookies;
    cookies.reserve(ids.size());
    // Structure events tell when a window is destroyed: the server may give its id to a window
    // of another client before the window manager's list shows either change.
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    for (xcb_window_t id : ids) {
        Cookies k{};
        // Sent ahead of this window's reads because the server handles a connection's requests in
        // order: a change is then either in the replies or reported as an event. The mask replaces
        // whatever this connection had selected on the window before.
        if (watch)
            k.watch = xcb_change_window_attributes_checked(c_, id, XCB_CW_EVENT_MASK, &mask);
        for (int f = 0; f < WindowFieldCount; ++f)
            k.properties[f] = conn_->askProperty(id, fields[f].first, fields[f].second);
        k.geometry = xcb_get_geometry(c_, id);
        // A window's own x and y are relative to its parent, which may be a window manager's
        // frame. Translating its corner 0,0 gives the place on the root instead, so the geometry
        // reply is used for the size alone.
        k.origin = xcb_translate_coordinates(c_, id, root_, 0, 0);
        // One window not yet known to the caller is enough to have its client asked, and the
        // answer then reaches each window of that client in the batch.
        if (hasXRes_ && !ownerCookies.count(id & clientMask) && !(ownerKnown && ownerKnown(id)))
            ownerCookies.emplace(id & clientMask, askClientPid(c_, id));
        cookies.push_back(k);
    }

    std::map<std::uint32_t, std::optional<pid_t>> owners;
    for (const auto& [base, cookie] : ownerCookies)
        owners[base] = takeClientPid(c_, cookie);

    const xcb_atom_t utf8 = atoms_[UTF8_STRING];
    std::vector<Window> out;
    out.reserve(ids.size());
    // Runs over the same index as the first loop, so cookies[i] belongs to ids[i]. An entry is
    // added for each id, even for a window that has gone, and the result lines up with the ids
    // passed in.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const Cookies& k = cookies[i];
        Window w;
        w.id = ids[i];
        X11Property read[WindowFieldCount];
        for (int f = 0; f < WindowFieldCount; ++f)
            read[f] = conn_->takeProperty(k.properties[f]);

        xcb_generic_error_t* error = nullptr;
        auto* size = xcb_get_geometry_reply(c_, k.geometry, &error);
        std::free(error);
        error = nullptr;
        auto* origin = xcb_translate_coordinates_reply(c_, k.origin, &error);
        std::free(error);
        // Size and position come from separate requests, and the window can vanish between them,
        // so a rectangle is made only when both succeeded.
        if (size && origin)
            w.geometry = QRect(origin->dst_x, origin->dst_y, size->width, size->height);
        std::free(size);
        std::free(origin);
        // A window already gone when the watch was asked for counts as gone, even when another
        // client's window has taken its id since: nothing would tell of that one's end. (Its
        // answer came before the replies just read: no extra wait.)
        if (watch) {
            if (xcb_generic_error_t* failed = xcb_request_check(c_, k.watch)) {
                std::free(failed);
                // Only the geometry is cleared; the other fields keep what was read. Callers must
                // therefore look at the geometry to learn that the window is gone.
                w.geometry.reset();
            }
        }

        if (const auto owner = owners.find(w.id & clientMask); owner != owners.end())
            w.connectionPid = owner->second;
        w.claimedPid = asPid(read[pidField].word());
        w.clientMachine = read[machineField].text(utf8);
        // WM_CLASS holds two NUL-terminated strings, instance then class: "term", NUL, "Term", NUL
        // splits into "term", "Term" and an empty rest. Empty parts leave their hint unset.
        if (read[classField].format == 8) {
            const QList<QByteArray> parts = read[classField].data.split('\0');
            if (!parts.isEmpty() && !parts[0].isEmpty())
                w.hints.wmClassInstance = QString::fromLatin1(parts[0]);
            if (parts.size() > 1 && !parts[1].isEmpty())
                w.hints.wmClassName = QString::fromLatin1(parts[1]);
        }
        if (read[gtkIdField].format == 8) {
            const QString id = read[gtkIdField].text(utf8);
            if (!id.isEmpty())
                w.hints.gtkApplicationId = id;
        }
        w.title = read[netNameField].exists() ? read[netNameField].text(utf8) : read[nameField].text(utf8);
        w.gtkObjectPath = read[gtkPathField].text(utf8);
        // Desktops are shifted by one so that 0 can mean not known: index 0 becomes space 1. The
        // all-desktops value must be caught first, or it would become a huge space number.
        if (const auto index = read[desktopField].word()) {
            if (*index == kAllDesktops)
                w.onAllDesktops = true;
            else
                w.space = std::uint64_t(*index) + 1;
        }
        w.transient = read[transientField].word().value_or(0) != 0;
        // The first type the window names that we know of decides.
        for (std::uint32_t t : read[typeField].words()) {
            // Walks the run of type atoms in the enum and ends one past it when nothing matches. A
            // window naming an unknown type and then the dialog type becomes a dialog; one naming
            // only unknown types stays untyped, and described() decides by its transient flag.
            int known = NET_WM_WINDOW_TYPE_NORMAL;
            while (known <= NET_WM_WINDOW_TYPE_NOTIFICATION && atoms_[known] != t)
                ++known;
            if (known > NET_WM_WINDOW_TYPE_NOTIFICATION)
                continue;
            using Type = Window::Type;
            w.type = known == NET_WM_WINDOW_TYPE_NORMAL ? Type::normal
                : known == NET_WM_WINDOW_TYPE_DIALOG    ? Type::dialog
                : known == NET_WM_WINDOW_TYPE_DOCK      ? Type::dock
                : known == NET_WM_WINDOW_TYPE_DESKTOP   ? Type::desktop
                                                        : Type::other;
            break;
        }
        // States are independent of each other, so the whole list is scanned and several flags may
        // be set.
        for (std::uint32_t s : read[stateField].words()) {
            if (s == atoms_[NET_WM_STATE_HIDDEN])
                w.hidden = true;
            else if (s == atoms_[NET_WM_STATE_SKIP_TASKBAR])
                w.skipTaskbar = true;
            else if (s == atoms_[NET_WM_STATE_FULLSCREEN])
                w.fullScreen = true;
            else if (s == atoms_[NET_WM_STATE_STICKY])
                w.sticky = true;
        }
        // Recorded for the caller to consult: sendDeleteWindow() sends its message without testing
        // this.
        for (std::uint32_t p : read[protocolsField].words())
            if (p == atoms_[WM_DELETE_WINDOW])
                w.closeProtocol = true;
        out.push_back(std::move(w));
    }
    return out;
}

// The second list is asked for only if the first does not exist, at the price of another round
// trip.
std::vector<xcb_window_t> EwmhReader::clientList()
{
    X11Property list = conn_->property(root_, atoms_[NET_CLIENT_LIST_STACKING], kMaxListWords);
    if (!list.exists())
        list = conn_->property(root_, atoms_[NET_CLIENT_LIST], kMaxListWords);
    std::vector<xcb_window_t> order;
    std::set<xcb_window_t> seen;
    // Keeps the first occurrence of each window and drops zeros: 5, 7, 5, 0 becomes 5, 7.
    for (std::uint32_t w : list.words())
        if (w != XCB_NONE && seen.insert(w).second)
            order.push_back(w);
    return order;
}

std::optional<QImage> EwmhReader::icon(xcb_window_t window, int pixels)
{
    // Enough for a 512-pixel picture beside the smaller ones an application usually sends.
    constexpr std::uint32_t kMaxIconWords = 512 * 512 + 256 * 256 + 128 * 128 + 64 * 64 + 64;
    // The limit comes to 348224 words, about 1.4 MB. A longer property arrives cut off, and the
    // length test below then ends the search at the incomplete picture.
    const std::vector<std::uint32_t> words = conn_->property(window, atoms_[NET_WM_ICON], kMaxIconWords).words();
    // Each picture: width, height, then width x height ARGB pixels, rows from the top.
    std::optional<std::pair<std::size_t, QSize>> best;
    // A 16 by 16 picture at 0 has its pixels at 2 to 257, and the next header is at 258.
    for (std::size_t at = 0; at + 2 <= words.size();) {
        const std::uint32_t width = words[at];
        const std::uint32_t height = words[at + 1];
        // The loop condition guarantees two words from here, so the subtraction cannot wrap, and
        // the product is taken in 64 bits. A bad header ends the search because the next one's
        // place depends on it; pictures already accepted still count.
        if (width == 0 || height == 0 || width > 1024 || height > 1024 || std::uint64_t(width) * height > words.size() - at - 2)
            break;
        const QSize size{int(width), int(height)};
        if (!best || betterIcon(size, best->second, pixels))
            best = std::pair(at + 2, size);
        at += 2 + std::size_t(width) * height;
    }
    if (!best)
        return std::nullopt;
    QImage image(best->second, QImage::Format_ARGB32);
    // The stored offset is already past the two header words, and the length was checked when the
    // picture was accepted, so the copy stays inside the array.
    const std::uint32_t* pixel = words.data() + best->first;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = *pixel++;
    }
    // The aspect ratio is kept, so the result need not be square: a 64 by 32 picture asked for at
    // 48 comes out 48 by 24.
    if (image.width() != pixels || image.height() != pixels)
        // Scaled by a painter, whose engine the image would keep for as long as it is cached.
        image = image.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation).copy();
    return image;
}

std::optional<std::uint32_t> EwmhReader::rootWord(Atom a)
{
    return conn_->property(root_, atoms_[a], 1).word();
}

std::vector<QString> EwmhReader::desktopNames()
{
    const X11Property names = conn_->property(root_, atoms_[NET_DESKTOP_NAMES], kMaxTextWords);
    // An empty property must be turned away here, because splitting empty data would give one
    // empty name and not an empty list.
    if (names.format != 8 || names.type != atoms_[UTF8_STRING] || names.data.isEmpty())
        return {};
    // NUL-terminated names one after the other; the last one's NUL may be missing.
    QByteArray data = names.data;
    // Without this, two terminated names would split into three. Just one NUL goes, so an empty
    // last name survives: "Web", NUL, NUL gives "Web" and an empty name.
    if (data.endsWith('\0'))
        data.chop(1);
    std::vector<QString> list;
    for (const QByteArray& name : data.split('\0'))
        list.push_back(QString::fromUtf8(name));
    return list;
}

// Reads the list anew at each call, so the answer follows a change of window manager but costs a
// round trip.
bool EwmhReader::supports(Atom a)
{
    for (std::uint32_t s : conn_->property(root_, atoms_[NET_SUPPORTED], kMaxListWords).words())
        if (s == atoms_[a])
            return true;
    return false;
}

std::optional<xcb_window_t> EwmhReader::windowManagerCheck(bool watch, xcb_window_t* named)
{
    const auto check = rootWord(NET_SUPPORTING_WM_CHECK);
    // Filled in before the first return, so the caller learns the named window even when the check
    // fails.
    if (named)
        *named = check.value_or(XCB_NONE);
    if (!check || *check == XCB_NONE)
        return std::nullopt;
    if (watch) {
        // Watched before it is read, so a change or its end after the read is seen.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // Sent unchecked: if the window is gone, the error arrives among the connection's events
        // and not here.
        xcb_change_window_attributes(c_, *check, XCB_CW_EVENT_MASK, &mask);
    }
    // The check window names itself; a stale one left by a window manager that has gone does not
    // exist any more.
    if (conn_->property(*check, atoms_[NET_SUPPORTING_WM_CHECK], 1).word() != check)
        return std::nullopt;
    // Reached only if the window's own property was read and equal; an unset word also differs
    // from check and has returned above.
    return xcb_window_t(*check);
}

std::optional<pid_t> EwmhReader::connectionPidOf(xcb_window_t window)
{
    if (!hasXRes_ || window == XCB_NONE)
        return std::nullopt;
    return takeClientPid(c_, askClientPid(c_, window));
}

// Sends the questions first and then takes the answers, where calling connectionPidOf() in a loop
// would wait for each one.
std::vector<std::optional<pid_t>> EwmhReader::connectionPidsOf(const std::vector<xcb_window_t>& windows)
{
    std::vector<std::optional<xcb_res_query_client_ids_cookie_t>> cookies;
    cookies.reserve(windows.size());
    // A window that cannot be asked about still gets an empty slot, which keeps the results at the
    // same indexes as the windows.
    for (const xcb_window_t window : windows)
        cookies.push_back(hasXRes_ && window != XCB_NONE ? std::optional(askClientPid(c_, window)) : std::nullopt);
    std::vector<std::optional<pid_t>> pids;
    pids.reserve(windows.size());
    for (const auto& cookie : cookies)
        pids.push_back(cookie ? takeClientPid(c_, *cookie) : std::nullopt);
    return pids;
}

// Works without XRes, but returns whatever the client wrote; only its range is checked.
std::optional<pid_t> EwmhReader::claimedPidOf(xcb_window_t window)
{
    if (window == XCB_NONE)
        return std::nullopt;
    return asPid(conn_->property(window, atoms_[NET_WM_PID], 1).word());
}

namespace {

xcb_client_message_event_t clientMessage(xcb_window_t window, xcb_atom_t type, std::uint32_t d0, std::uint32_t d1,
                                         std::uint32_t d2)
{
    // Zeroed first, so the two data words not set below go out as 0.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = type;
    event.data.data32[0] = d0;
    event.data.data32[1] = d1;
    event.data.data32[2] = d2;
    return event;
}

// xcb_send_event() takes 32 bytes from the pointer, which is the size of a client message event.
bool send(xcb_connection_t* c, xcb_window_t target, std::uint32_t mask, const xcb_client_message_event_t& event, bool wait)
{
    const char* bytes = reinterpret_cast<const char*>(&event);
    // Without a wait, true means only that the request was handed to xcb; a bad target is not
    // reported here.
    if (!wait) {
        xcb_send_event(c, 0, target, mask, bytes);
        return true;
    }
    // Costs a round trip. A null error means the server accepted the request, not that the
    // receiver acted on it.
    xcb_generic_error_t* error = xcb_request_check(c, xcb_send_event_checked(c, 0, target, mask, bytes));
    const bool ok = error == nullptr;
    std::free(error);
    return ok;
}

} // namespace

bool EwmhReader::sendToRoot(xcb_window_t window, Atom type, std::uint32_t d0, std::uint32_t d1, std::uint32_t d2, bool wait)
{
    // On a broken connection xcb_request_check() returns null as well, so send() would report
    // success with or without a wait; the connection has to be tested first.
    if (conn_->hasError() || atoms_[type] == XCB_NONE)
        return false;
    return send(c_, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                clientMessage(window, atoms_[type], d0, d1, d2), wait);
}

bool EwmhReader::sendDeleteWindow(xcb_window_t window, bool wait)
{
    if (conn_->hasError())
        return false;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events anyone selected.
    return send(c_, window, XCB_EVENT_MASK_NO_EVENT,
                clientMessage(window, atoms_[WM_PROTOCOLS], atoms_[WM_DELETE_WINDOW], XCB_CURRENT_TIME, 0), wait);
}

QString EwmhReader::oneLineTitle(QString title)
{
    // Replaces character by character, so the length stays the same and a carriage return with a
    // line feed becomes two blanks.
    for (QChar& ch : title)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7f || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return title;
}

WorkspaceWindow EwmhReader::Window::described() const
{
    WorkspaceWindow w;
    w.id = id;
    // An untyped window is a dialog when it is transient for another, else a normal one.
    using Kind = WorkspaceWindow::Kind;
    // Docks, desktops and the other known types end as Kind::other, whether transient or not; only
    // an untyped window is judged by that flag.
    w.kind = type == Type::normal || (type == Type::untyped && !transient) ? Kind::normal
        : type == Type::dialog || type == Type::untyped                     ? Kind::dialog
                                                                            : Kind::other;
    w.title = oneLineTitle(title);
    w.gtkObjectPath = gtkObjectPath;
    w.fullScreen = fullScreen;
    w.hidden = hidden;
    w.skipTaskbar = skipTaskbar;
    // A window that was gone gets a null rectangle, so the difference between gone and empty is
    // lost from here on.
    w.geometry = geometry.value_or(QRect());
    w.space = space;
    // A sticky window can still carry a desktop of its own: with index 2 it has space 3 and is
    // also on all spaces.
    w.onAllSpaces = onAllDesktops || sticky;
    w.desktopComponent = type == Type::dock || type == Type::desktop;
    return w;
}

} // namespace orvo
