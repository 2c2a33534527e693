/*
 * Shows a tray icon and its menu to the desktop's panel over D-Bus, as a StatusNotifierItem object
 * and a dbusmenu object that share one state. Setters store the image, tip and menu source and
 * send change signals; hosts then call back, and Exported answers them from that state. The icon
 * is announced to the watcher once there is an image, a watcher and an owned bus name, and again
 * when the watcher changes owner. Menu ids are positions in the list last taken from the menu
 * source, so that list is refreshed before a layout is served. Clicks are answered first and acted
 * on later from the event loop.
 */
#include "platform/freedesktop/StatusNotifierItem.h"

#include "platform/Logging.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QtEndian>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>

namespace orvo {

namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");
const QString kItemPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

StatusNotifierPixmaps pixmapsOf(const QImage& source)
{
    // A null image becomes an empty list, which still marshals as a(iiay), so a missing overlay
    // needs no special case.
    if (source.isNull())
        return {};
    // The conversion fixes four bytes per pixel with alpha not premultiplied, which the loop below
    // and the byte count rely on.
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierPixmap pixmap{image.width(), image.height(), {}};
    // Rows are packed without padding: a 24 x 24 image gives 24 * 24 * 4 = 2304 bytes. The source
    // is read through constScanLine because its own rows may be laid out differently.
    pixmap.bytes.resize(qsizetype(image.width()) * image.height() * 4);
    auto* out = reinterpret_cast<quint32*>(pixmap.bytes.data());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        // The protocol wants ARGB in network byte order whatever the machine: pixel 0x80FF0000
        // must go out as the bytes 80 FF 00 00, while a little-endian host holds it as 00 00 FF
        // 80.
        for (int x = 0; x < image.width(); ++x)
            *out++ = qToBigEndian(quint32(line[x]));
    }
    return {pixmap};
}

// Outside text (scene names) must not turn into mnemonics or break the line.
QString menuLabel(QString title)
{
    // In a dbusmenu label a single underscore marks the access key and a double one stands for
    // itself, so "my_scene" is sent as "my__scene".
    title.replace(QLatin1Char('_'), QStringLiteral("__"));
    return TrayIcon::oneLineTitle(std::move(title));
}

// Compares only what a host can see. Actions are left out, since functions cannot be compared;
// refreshEntries replaces the served list even when this returns true, so a new action still takes
// effect. Lists of different length are unequal.
bool sameEntries(const std::vector<TrayIcon::MenuEntry>& a, const std::vector<TrayIcon::MenuEntry>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.title == y.title && x.checked == y.checked && x.icon == y.icon;
    });
}

QVariantMap filtered(const QVariantMap& properties, const QStringList& names)
{
    // In dbusmenu an empty name list asks for all properties. Names the entry does not have are
    // passed over without an error.
    if (names.isEmpty())
        return properties;
    QVariantMap out;
    for (const QString& name : names)
        if (properties.contains(name))
            out.insert(name, properties.value(name));
    return out;
}

// Numbers the items of this process so that each gets its own bus name; the constructor increments
// first, so the first item is number 1.
std::atomic<int> itemCount{0};

} // namespace

// Writes the structure (iiay). The field order here, in the reading operator and in the
// introspection text must stay the same, or hosts will reject or misread the icon.
QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierPixmap& pixmap)
{
    out.beginStructure();
    out << pixmap.width << pixmap.height << pixmap.bytes;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierPixmap& pixmap)
{
    in.beginStructure();
    in >> pixmap.width >> pixmap.height >> pixmap.bytes;
    in.endStructure();
    return in;
}

// Writes (sa(iiay)ss): icon name, pixmaps, title, text. The nested pixmaps go through the operator
// above, so both types have to be registered before a tip is sent.
QDBusArgument& operator<<(QDBusArgument& out, const StatusNotifierToolTip& tip)
{
    out.beginStructure();
    out << tip.iconName << tip.pixmaps << tip.title << tip.text;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, StatusNotifierToolTip& tip)
{
    in.beginStructure();
    in >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    in.endStructure();
    return in;
}

// Writes (ia{sv}av). D-Bus signatures cannot be recursive, so each child is wrapped in a variant,
// and marshalling that variant comes back to this operator for the child's own structure.
QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayoutItem& item)
{
    out.beginStructure();
    out << item.id << item.properties;
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayoutItem& item)
{
    in.beginStructure();
    in >> item.id >> item.properties;
    // The target may be reused, so old children are dropped before the new ones are appended; the
    // cast below unwraps each variant and recurses into this operator.
    item.children.clear();
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        item.children.push_back(qdbus_cast<DBusMenuLayoutItem>(child.variant()));
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItemProperties& item)
{
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItemProperties& item)
{
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

// QtDBus can only marshal custom types it knows, so this has to run before any of them is sent.
// The constructor calls it first; the once flag makes repeated calls, from further items or other
// threads, harmless.
void StatusNotifierItem::registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qDBusRegisterMetaType<StatusNotifierPixmap>();
        qDBusRegisterMetaType<StatusNotifierPixmaps>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<QList<DBusMenuLayoutItem>>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
    });
}

// The item's and the menu's objects on the bus: every call is answered from the item's state.
class StatusNotifierItem::Exported final : public QDBusVirtualObject {
public:
    // One class serves both objects; the flag picks the interface, property map and method table.
    // The item is held by reference and owns both objects, so they must not be used beyond its
    // life.
    Exported(StatusNotifierItem& item, bool menu) : item_(item), menu_(menu) {}

    QString introspect(const QString&) const override
    {
        // These texts are written by hand and nothing checks them against the code: a changed
        // method or property must also be changed in expectedSignature, in the property maps and
        // in the streaming operators.
        if (menu_)
            return QStringLiteral(
                "<interface name=\"com.canonical.dbusmenu\">"
                "<property name=\"Version\" type=\"u\" access=\"read\"/>"
                "<property name=\"TextDirection\" type=\"s\" access=\"read\"/>"
                "<property name=\"Status\" type=\"s\" access=\"read\"/>"
                "<property name=\"IconThemePath\" type=\"as\" access=\"read\"/>"
                "<method name=\"GetLayout\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/>"
                "<arg type=\"as\" direction=\"in\"/><arg type=\"u\" direction=\"out\"/><arg type=\"(ia{sv}av)\" direction=\"out\"/></method>"
                "<method name=\"GetGroupProperties\"><arg type=\"ai\" direction=\"in\"/><arg type=\"as\" direction=\"in\"/>"
                "<arg type=\"a(ia{sv})\" direction=\"out\"/></method>"
                "<method name=\"GetProperty\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"v\" direction=\"out\"/></method>"
                "<method name=\"Event\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
                "<arg type=\"v\" direction=\"in\"/><arg type=\"u\" direction=\"in\"/></method>"
                "<method name=\"EventGroup\"><arg type=\"a(isvu)\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/></method>"
                "<method name=\"AboutToShow\"><arg type=\"i\" direction=\"in\"/><arg type=\"b\" direction=\"out\"/></method>"
                "<method name=\"AboutToShowGroup\"><arg type=\"ai\" direction=\"in\"/><arg type=\"ai\" direction=\"out\"/>"
                "<arg type=\"ai\" direction=\"out\"/></method>"
                "<signal name=\"ItemsPropertiesUpdated\"><arg type=\"a(ia{sv})\"/><arg type=\"a(ias)\"/></signal>"
                "<signal name=\"LayoutUpdated\"><arg type=\"u\"/><arg type=\"i\"/></signal>"
                "<signal name=\"ItemActivationRequested\"><arg type=\"i\"/><arg type=\"u\"/></signal>"
                "</interface>");
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierItem\">"
            "<property name=\"Category\" type=\"s\" access=\"read\"/>"
            "<property name=\"Id\" type=\"s\" access=\"read\"/>"
            "<property name=\"Title\" type=\"s\" access=\"read\"/>"
            "<property name=\"Status\" type=\"s\" access=\"read\"/>"
            "<property name=\"WindowId\" type=\"i\" access=\"read\"/>"
            "<property name=\"IconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconThemePath\" type=\"s\" access=\"read\"/>"
            "<property name=\"IconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"OverlayIconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"OverlayIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"AttentionIconName\" type=\"s\" access=\"read\"/>"
            "<property name=\"AttentionIconPixmap\" type=\"a(iiay)\" access=\"read\"/>"
            "<property name=\"AttentionMovieName\" type=\"s\" access=\"read\"/>"
            "<property name=\"ToolTip\" type=\"(sa(iiay)ss)\" access=\"read\"/>"
            "<property name=\"ItemIsMenu\" type=\"b\" access=\"read\"/>"
            "<property name=\"Menu\" type=\"o\" access=\"read\"/>"
            "<method name=\"ContextMenu\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
            "<method name=\"Activate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
            "<method name=\"SecondaryActivate\"><arg type=\"i\" direction=\"in\"/><arg type=\"i\" direction=\"in\"/></method>"
            "<method name=\"Scroll\"><arg type=\"i\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/></method>"
            "<signal name=\"NewTitle\"/><signal name=\"NewIcon\"/><signal name=\"NewAttentionIcon\"/>"
            "<signal name=\"NewOverlayIcon\"/><signal name=\"NewToolTip\"/>"
            "<signal name=\"NewStatus\"><arg type=\"s\"/></signal>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        // The menu's entries switch scenes and quit Orvo: another user's call is answered as the
        // rest of Orvo's bus face answers it.
        if (!item_.callers_.admit(message, connection))
            return true;
        // Returning false leaves the message to QtDBus, which answers Introspect itself with the
        // text from introspect().
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable"))
            return false;
        const QVariantList args = message.arguments();
        const QString member = message.member();
        // The signature check comes before any argument is used, so the handlers below can convert
        // by position. A call to Activate with two strings gets the error "Activate takes (ii)".
        // Names missing from the table pass this check and are refused further down.
        const QString ownInterface = menu_ ? kMenuInterface : kItemInterface;
        // A call is taken only with the arguments its method declares: "(ss)" is no click at (x, y).
        if (const auto wanted = expectedSignature(message.interface() == kItemPropertiesInterface, member);
            wanted && message.signature() != QLatin1String(*wanted))
            return connection.send(message.createErrorReply(QDBusError::InvalidArgs, member + QStringLiteral(" takes (")
                                                                                          + QLatin1String(*wanted) + QLatin1Char(')')));
        if (message.interface() == kItemPropertiesInterface) {
            // The map is built anew for every property call, so a host that reads after a change
            // signal gets the current state.
            const QVariantMap properties = menu_ ? item_.menuProperties() : item_.itemProperties();
            if (member == QLatin1String("GetAll") && args.size() == 1 && args[0].toString() == ownInterface)
                return connection.send(message.createReply(QVariant::fromValue(properties)));
            // Get is declared to return a variant, hence the QDBusVariant around the value;
            // without it the reply would carry the bare type. A wrong interface name or an unknown
            // property falls through to the error below.
            if (member == QLatin1String("Get") && args.size() == 2 && args[0].toString() == ownInterface
                && properties.contains(args[1].toString()))
                return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(args[1].toString())))));
            return connection.send(message.createErrorReply(QDBusError::UnknownProperty, member));
        }
        // D-Bus lets a caller leave the interface out; such a call is matched by its method name
        // alone.
        if (!message.interface().isEmpty() && message.interface() != ownInterface)
            return connection.send(message.createErrorReply(QDBusError::UnknownInterface, message.interface()));
        if (menu_)
            return menuCall(message, args, connection);
        // Both clicks are answered, but only Activate emits a signal. The reply goes out before
        // the work is queued, so a slow slot cannot keep the panel waiting.
        if (member == QLatin1String("Activate") || member == QLatin1String("SecondaryActivate")) {
            connection.send(message.createReply());
            if (member == QLatin1String("Activate"))
                later([](StatusNotifierItem& item) { item.activated.emit(); });
            return true;
        }
        if (member == QLatin1String("ContextMenu") && args.size() == 2) {
            connection.send(message.createReply());
            const QPoint at(args[0].toInt(), args[1].toInt());
            later([at](StatusNotifierItem& item) { item.contextMenuRequested.emit(at); });
            return true;
        }
        // Scrolling is acknowledged without effect, so hosts that send it do not get an error for
        // each wheel step.
        if (member == QLatin1String("Scroll"))
            return connection.send(message.createReply());
        return connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    }

private:
    // The argument types of each method served, as the introspection data declares them; nothing
    // for a name that is not served (answered as unknown further on).
    std::optional<const char*> expectedSignature(bool properties, const QString& member) const
    {
        static const std::map<QString, const char*> propertyMethods{{QStringLiteral("Get"), "ss"}, {QStringLiteral("GetAll"), "s"}};
        static const std::map<QString, const char*> itemMethods{{QStringLiteral("ContextMenu"), "ii"},
                                                                {QStringLiteral("Activate"), "ii"},
                                                                {QStringLiteral("SecondaryActivate"), "ii"},
                                                                {QStringLiteral("Scroll"), "is"}};
        static const std::map<QString, const char*> menuMethods{
            {QStringLiteral("GetLayout"), "iias"},      {QStringLiteral("GetGroupProperties"), "aias"},
            {QStringLiteral("GetProperty"), "is"},      {QStringLiteral("Event"), "isvu"},
            {QStringLiteral("EventGroup"), "a(isvu)"},  {QStringLiteral("AboutToShow"), "i"},
            {QStringLiteral("AboutToShowGroup"), "ai"},
        };
        // The properties interface takes precedence, since Get and GetAll are served on both
        // objects; otherwise the object's own table is used.
        const auto& table = properties ? propertyMethods : menu_ ? menuMethods : itemMethods;
        const auto it = table.find(member);
        if (it == table.end())
            return std::nullopt;
        return it->second;
    }

    bool menuCall(const QDBusMessage& message, const QVariantList& args, const QDBusConnection& connection)
    {
        const QString member = message.member();
        // Sends InvalidArgs and passes on the result of send(), so a handler can end with it in
        // one return.
        const auto invalid = [&] { return connection.send(message.createErrorReply(QDBusError::InvalidArgs, member)); };
        if (member == QLatin1String("GetLayout")) {
            if (args.size() != 3)
                return invalid();
            // Refreshing comes first because it may raise the revision: the reply must pair the
            // layout with the revision it belongs to, and later clicks are resolved against this
            // same list.
            item_.refreshEntries();
            const auto layout = item_.layout(args[0].toInt(), args[1].toInt(), args[2].toStringList());
            if (layout.id < 0)
                return invalid();
            return connection.send(message.createReply({QVariant::fromValue(item_.revision_), QVariant::fromValue(layout)}));
        }
        // Works on the list last served, without refreshing, so the ids mean what the host saw.
        // With three entries the ids 0 to 3 are answered, 0 being the root; an id of 4 is left out
        // of the reply.
        if (member == QLatin1String("GetGroupProperties")) {
            if (args.size() != 2)
                return invalid();
            const auto ids = qdbus_cast<QList<int>>(args[0]);
            const auto names = args[1].toStringList();
            DBusMenuItemPropertiesList out;
            for (int id : ids)
                if (id >= 0 && id <= int(item_.served_.size()))
                    out.push_back({id, item_.entryProperties(id, names)});
            return connection.send(message.createReply(QVariant::fromValue(out)));
        }
        if (member == QLatin1String("GetProperty")) {
            if (args.size() != 2)
                return invalid();
            // An unknown id yields an empty map, so a bad id and a bad property name both end in
            // the same InvalidArgs answer.
            const QVariantMap properties = item_.entryProperties(args[0].toInt(), {});
            if (!properties.contains(args[1].toString()))
                return invalid();
            return connection.send(message.createReply(QVariant::fromValue(QDBusVariant(properties.value(args[1].toString())))));
        }
        if (member == QLatin1String("Event")) {
            if (args.size() != 4)
                return invalid();
            connection.send(message.createReply());
            // Other kinds of event, such as hovering, are acknowledged and dropped. The id is
            // copied into the lambda because the arguments are gone by the time it runs.
            if (args[1].toString() == QLatin1String("clicked"))
                later([id = args[0].toInt()](StatusNotifierItem& item) { item.activateEntry(id); });
            return true;
        }
        if (member == QLatin1String("EventGroup")) {
            // a(isvu): each event's id and kind are read; the data and time are not needed.
            QList<int> clicked;
            // QtDBus hands over an array of structures it has no registered type for as an unread
            // QDBusArgument, so it is taken apart by hand here.
            if (args.size() == 1 && args[0].canConvert<QDBusArgument>()) {
                const auto events = args[0].value<QDBusArgument>();
                events.beginArray();
                while (!events.atEnd()) {
                    int id = 0;
                    QString kind;
                    QDBusVariant data;
                    uint time = 0;
                    events.beginStructure();
                    // All four fields have to be read, in this order, to bring the stream to the
                    // end of the structure, even though only two are used.
                    events >> id >> kind >> data >> time;
                    events.endStructure();
                    if (kind == QLatin1String("clicked"))
                        clicked.push_back(id);
                }
                events.endArray();
            }
            connection.send(message.createReply(QVariant::fromValue(QList<int>{})));
            // Each click is queued on its own, in the order of the request, and checks for itself
            // whether the item still exists.
            for (int id : clicked)
                later([id](StatusNotifierItem& item) { item.activateEntry(id); });
            return true;
        }
        if (member == QLatin1String("AboutToShow")) {
            // The answer tells the host whether to fetch the layout again. On the very first
            // reading it is false, as refreshEntries has no earlier list to differ from.
            const bool changed = item_.refreshEntries();
            return connection.send(message.createReply(QVariant::fromValue(changed)));
        }
        if (member == QLatin1String("AboutToShowGroup")) {
            const bool changed = item_.refreshEntries();
            // The menu is flat, so the root, id 0, is the only submenu that can need an update,
            // whichever ids were asked about.
            const QList<int> updated = changed ? QList<int>{0} : QList<int>{};
            return connection.send(message.createReply({QVariant::fromValue(updated), QVariant::fromValue(QList<int>{})}));
        }
        return connection.send(message.createErrorReply(QDBusError::UnknownMethod, member));
    }

    // What a call sets off runs after its reply, on the item's own turn of the loop.
    template <typename F>
    void later(F work)
    {
        // Queued on the application object, so the work starts only after the current handler has
        // returned. It holds the item by plain pointer and the life flag weakly: if the item is
        // destroyed before its turn, lock() gives null and the pointer is never touched.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [alive = std::weak_ptr<bool>(item_.alive_), item = &item_, work] {
            if (alive.lock())
                work(*item);
        }, Qt::QueuedConnection);
    }

    StatusNotifierItem& item_;
    bool menu_;
};

// Without a bus connection nothing is exported and the object stays inert. Otherwise the objects
// are registered before the name is requested, so a client that sees the name finds them in place.
// The item is not announced here, since there is no image yet; the first setImage does that.
StatusNotifierItem::StatusNotifierItem(Appearance appearance, QDBusConnection bus)
    : appearance_(std::move(appearance)), bus_(std::move(bus))
{
    registerTypes();
    if (!bus_.isConnected())
        return;
    // Process id and counter make the name unique on the bus: the first item of process 4242
    // becomes org.kde.StatusNotifierItem-4242-1.
    serviceName_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++itemCount);
    itemObject_ = std::make_unique<Exported>(*this, false);
    menuObject_ = std::make_unique<Exported>(*this, true);
    bus_.registerVirtualObject(QString::fromLatin1(itemPath), itemObject_.get(), QDBusConnection::SingleNode);
    bus_.registerVirtualObject(QString::fromLatin1(menuPath), menuObject_.get(), QDBusConnection::SingleNode);
    // Kept because signals and registration are pointless without the name: both check this flag
    // and do nothing when the request failed.
    ownsName_ = bus_.registerService(serviceName_);

    // The watcher comes and goes with the panel: its owner changes are followed, never polled.
    auto* watch = new QDBusServiceWatcher(QString::fromLatin1(watcherService), bus_, QDBusServiceWatcher::WatchForOwnerChange);
    nameWatch_.reset(watch);
    QObject::connect(watch, &QDBusServiceWatcher::serviceOwnerChanged, watch,
                     [this](const QString&, const QString&, const QString& owner) { followWatcher(owner); });
    // The bus daemon answers at once; the desktop's status area is known before the first icon.
    const auto owner = bus_.interface()->serviceOwner(QString::fromLatin1(watcherService));
    // The reply is an error when no watcher is running; the owner then stays empty until
    // serviceOwnerChanged reports one.
    if (owner.isValid())
        watcherOwner_ = owner.value();
}

// Callbacks are cut off before the bus objects go. Resetting the name watch also deletes the
// pending registration calls parented to it, so no late answer can reach this object through its
// captured pointer.
StatusNotifierItem::~StatusNotifierItem()
{
    *alive_ = false;
    registrationRetry_.cancel();
    nameWatch_.reset();
    if (!bus_.isConnected())
        return;
    if (ownsName_)
        bus_.unregisterService(serviceName_);
    bus_.unregisterObject(QString::fromLatin1(itemPath));
    bus_.unregisterObject(QString::fromLatin1(menuPath));
}

// Starts over for a new watcher, for example after the panel restarts, because the new one knows
// nothing of the item. An empty owner means the watcher has gone; the state is reset and nothing
// is sent until another appears.
void StatusNotifierItem::followWatcher(const QString& owner)
{
    // The constructor asks for the owner itself, so a notice may repeat what is already known;
    // without this check it would cause a second registration.
    if (owner == watcherOwner_)
        return;
    watcherOwner_ = owner;
    registered_ = false;
    // Makes answers and retries meant for the previous watcher recognisable as stale: they carry
    // the old number and are dropped.
    ++registration_;
    failedRegistrations_ = 0;
    qCInfo(log::ui(), "status-notifier watcher: %s", owner.isEmpty() ? "none" : qPrintable(owner));
    registrationRetry_.cancel();
    registrationRetry_.succeeded();
    if (hasWatcher())
        registerWithWatcher();
    watcherChanged.emit();
}

void StatusNotifierItem::registerWithWatcher()
{
    // May be called before everything is ready. A missing image is made up for by the first
    // setImage, a missing watcher by followWatcher, and both come back here.
    if (!ownsName_ || !hasWatcher() || image_.isNull())
        return;
    auto call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QStringLiteral("/StatusNotifierWatcher"),
                                               QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    // The call is asynchronous so that a hanging panel cannot block Orvo. Its parent is the name
    // watch, which ends it together with the item.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), nameWatch_.get());
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, pending, [this, attempt = registration_](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        if (attempt != registration_)
            return;
        if (done->isError()) {
            // The watcher's name is there before its object, or it is too busy to answer: asked
            // again, since a panel that never hears of the item shows no icon for the session.
            if (++failedRegistrations_ < registrationAttempts) {
                qCDebug(log::ui(), "the status-notifier watcher did not take the tray icon (%s); asking again",
                        qPrintable(done->error().message()));
                // Conditions are checked again when the retry fires, as the watcher may have
                // changed meanwhile. The count rises before it is compared, so a limit of 3 would
                // mean three calls in all: two failures that retry and a third that gives up.
                registrationRetry_.schedule([this, attempt] {
                    if (attempt == registration_ && !registered_)
                        registerWithWatcher();
                });
                return;
            }
            qCWarning(log::ui(), "the status-notifier watcher refused the tray icon: %s", qPrintable(done->error().message()));
            return;
        }
        // Reached only by an answer to the current attempt; the flag also stops a retry that is
        // still waiting.
        registered_ = true;
        registrationRetry_.cancel();
        qCInfo(log::ui(), "the tray icon is registered with the status-notifier watcher %s", qPrintable(watcherOwner_));
        registered.emit();
    });
}

// Item signals carry no new value of the icon or the tip, only that it changed; the host then
// reads the property again. The new state must therefore be stored before this is called.
void StatusNotifierItem::emitItemSignal(const char* member, const QVariantList& arguments)
{
    if (!ownsName_)
        return;
    auto signal = QDBusMessage::createSignal(QString::fromLatin1(itemPath), kItemInterface, QString::fromLatin1(member));
    signal.setArguments(arguments);
    bus_.send(signal);
}

void StatusNotifierItem::setImage(const QImage& image, const QImage& overlay)
{
    // Noted before the assignment. The first image triggers the registration instead of a signal,
    // since no host knows the item yet and one that learns of it reads all properties anyway.
    const bool first = image_.isNull();
    image_ = image;
    // Compared before the old overlay is overwritten. The main image is not compared, so each
    // later call sends NewIcon.
    const bool overlayChanged = overlay != overlay_;
    overlay_ = overlay;
    if (first) {
        registerWithWatcher();
        return;
    }
    emitItemSignal("NewIcon");
    if (overlayChanged)
        emitItemSignal("NewOverlayIcon");
}

void StatusNotifierItem::setToolTip(const QString& text)
{
    // Setting the same text again sends nothing, which spares hosts a needless reading of the
    // property.
    if (text == toolTip_)
        return;
    toolTip_ = text;
    emitItemSignal("NewToolTip");
}

void StatusNotifierItem::setMenu(std::function<std::vector<TrayIcon::MenuEntry>()> entries)
{
    // Stores a function, not a list: it is called at each refresh, so the menu reflects the state
    // at that moment.
    entries_ = std::move(entries);
    menuChanged();
}

void StatusNotifierItem::menuChanged()
{
    // Nothing to tell a host that has not read the menu yet.
    if (!everServed_ || !refreshEntries() || !ownsName_)
        return;
    // Sent only when the visible entries differ. The refresh in the condition above comes before
    // the name check, so the served list is renewed even when nothing can be sent.
    auto signal = QDBusMessage::createSignal(QString::fromLatin1(menuPath), kMenuInterface, QStringLiteral("LayoutUpdated"));
    // The second value is the parent whose layout changed: 0, the root, since entries have no
    // children.
    signal << revision_ << 0;
    bus_.send(signal);
}

// Takes a new list from the menu source and tells whether hosts would see a difference. The first
// list never counts as one. The revision rises only on a difference: if a title changes at
// revision 4 it becomes 5, and a refresh with equal entries leaves it at 5.
bool StatusNotifierItem::refreshEntries()
{
    auto entries = entries_ ? entries_() : std::vector<TrayIcon::MenuEntry>{};
    const bool changed = everServed_ && !sameEntries(entries, served_);
    served_ = std::move(entries);
    // Encoded icons are kept only as long as the list they belong to, which keeps the cache from
    // growing with every icon ever shown.
    iconPngs_.clear();
    everServed_ = true;
    if (changed)
        ++revision_;
    return changed;
}

// Id 0 is the root and id n stands for served_[n - 1], so the first entry has id 1. Any other id
// gives an empty map.
QVariantMap StatusNotifierItem::entryProperties(int id, const QStringList& names) const
{
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return filtered(properties, names);
    }
    if (id < 0 || id > int(served_.size()))
        return {};
    const auto& entry = served_[std::size_t(id - 1)];
    // An empty title is how the menu source asks for a separator; its other fields are ignored.
    if (entry.title.isEmpty()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return filtered(properties, names);
    }
    properties.insert(QStringLiteral("label"), menuLabel(entry.title));
    properties.insert(QStringLiteral("enabled"), true);
    properties.insert(QStringLiteral("visible"), true);
    // Three cases: unset gives a plain entry without a toggle, false an empty check mark and true
    // a set one.
    if (entry.checked) {
        properties.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), *entry.checked ? 1 : 0);
    }
    if (!entry.icon.isNull()) {
        // Hosts may ask for the same entry repeatedly, so each icon is encoded once per refresh;
        // entries that share an image, and with it a cache key, share the PNG too.
        auto [png, added] = iconPngs_.try_emplace(entry.icon.cacheKey());
        if (added) {
            QBuffer buffer(&png->second);
            buffer.open(QIODevice::WriteOnly);
            entry.icon.save(&buffer, "PNG");
        }
        properties.insert(QStringLiteral("icon-data"), png->second);
    }
    return filtered(properties, names);
}

DBusMenuLayoutItem StatusNotifierItem::layout(int parent, int depth, const QStringList& names)
{
    // Id -1 signals an unknown parent to GetLayout, which turns it into an error; real ids are
    // never negative.
    if (parent < 0 || parent > int(served_.size()))
        return {-1, {}, {}};
    DBusMenuLayoutItem item{parent, entryProperties(parent, names), {}};
    // Only the root has children, and they are one level deep: a depth of 0 returns the root
    // alone, while 1 and -1 (no limit) give the same full list.
    if (parent == 0 && depth != 0)
        for (int id = 1; id <= int(served_.size()); ++id)
            item.children.push_back({id, entryProperties(id, names), {}});
    return item;
}

void StatusNotifierItem::activateEntry(int id)
{
    // Ids come from the host and may be stale or 0 for the root; those outside the current list
    // are ignored. With five entries, 1 to 5 are accepted.
    if (id < 1 || id > int(served_.size()))
        return;
    // A copy: the action may change what the menu holds.
    const auto action = served_[std::size_t(id - 1)].action;
    // Separators and other entries without an action do nothing when clicked.
    if (action)
        action();
}

QVariantMap StatusNotifierItem::itemProperties() const
{
    // Made once and used twice below, for the icon and for the tip.
    const auto pixmaps = pixmapsOf(image_);
    // The tip's first line is its title, the rest its body.
    const qsizetype lineEnd = toolTip_.indexOf(QLatin1Char('\n'));
    // "Orvo", a line break and "Playing" give the title "Orvo" and the text "Playing"; a tip of
    // one line becomes the title with an empty text. Further line breaks stay in the text.
    const QString tipTitle = lineEnd < 0 ? toolTip_ : toolTip_.left(lineEnd);
    const QString tipText = lineEnd < 0 ? QString() : toolTip_.mid(lineEnd + 1);
    // Every property named in the introspection text needs an entry here, with a value of the
    // declared D-Bus type: WindowId is a plain int for "i", and the pixmaps are wrapped by
    // fromValue to keep their registered type.
    return {
        {QStringLiteral("Category"), QStringLiteral("ApplicationStatus")},
        {QStringLiteral("Id"), appearance_.id},
        {QStringLiteral("Title"), appearance_.title},
        {QStringLiteral("Status"), QStringLiteral("Active")},
        {QStringLiteral("WindowId"), 0},
        {QStringLiteral("IconName"), appearance_.iconName},
        {QStringLiteral("IconThemePath"), appearance_.iconThemePath},
        {QStringLiteral("IconPixmap"), QVariant::fromValue(pixmaps)},
        {QStringLiteral("OverlayIconName"), QString()},
        {QStringLiteral("OverlayIconPixmap"), QVariant::fromValue(pixmapsOf(overlay_))},
        {QStringLiteral("AttentionIconName"), QString()},
        {QStringLiteral("AttentionIconPixmap"), QVariant::fromValue(StatusNotifierPixmaps{})},
        {QStringLiteral("AttentionMovieName"), QString()},
        {QStringLiteral("ToolTip"), QVariant::fromValue(StatusNotifierToolTip{appearance_.iconName, pixmaps, tipTitle, tipText})},
        {QStringLiteral("ItemIsMenu"), false},
        {QStringLiteral("Menu"), QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(menuPath)))},
    };
}

QVariantMap StatusNotifierItem::menuProperties() const
{
    // These values are constant. The version is written 3u because the property is declared as
    // unsigned; a plain 3 would be sent as a signed integer.
    return {
        {QStringLiteral("Version"), 3u},
        {QStringLiteral("TextDirection"), QStringLiteral("ltr")},
        {QStringLiteral("Status"), QStringLiteral("normal")},
        {QStringLiteral("IconThemePath"), QStringList{}},
    };
}

} // namespace orvo
