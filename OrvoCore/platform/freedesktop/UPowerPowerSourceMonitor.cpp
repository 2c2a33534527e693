/*
 * Tells whether the machine runs on battery, from UPower's OnBattery property or, while UPower
 * gives no usable answer, from the power supply folder. The constructor takes a provisional folder
 * reading, then watches UPower's property changes and asks for the current value. A boolean from
 * either path makes UPower the source; a failed question hands over to the folder, which
 * isOnBattery() reads again once the last reading is too old. After construction each new value
 * goes through update(), which keeps value and source in step and emits the change signal.
 */
#include "platform/freedesktop/UPowerPowerSourceMonitor.h"

#include "platform/Logging.h"

#include <QDir>
#include <QFile>

namespace orvo {

namespace {

const QString kUPowerService = QStringLiteral("org.freedesktop.UPower");
const QString kUPowerPath = QStringLiteral("/org/freedesktop/UPower");
const QString kUPowerInterface = QStringLiteral("org.freedesktop.UPower");
const QString kOnBattery = QStringLiteral("OnBattery");

QString readAttribute(const QString& folder, const char* name)
{
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The kernel ends these values with a newline, so without trimming no comparison below would
    // match. A missing attribute gives an empty string, which matches none of them either.
    return QString::fromUtf8(file.read(256)).trimmed();
}

} // namespace

// upower_ is built from bus_, which relies on bus_ being declared before it in the class.
UPowerPowerSourceMonitor::UPowerPowerSourceMonitor(QDBusConnection systemBus, QString powerSupplyRoot)
    : bus_(std::move(systemBus))
    , upower_(bus_, kUPowerService, kUPowerPath, kUPowerInterface)
    , powerSupplyRoot_(std::move(powerSupplyRoot))
{
    const auto provisional = readPowerSupplies(powerSupplyRoot_);
    onBattery_ = provisional;
    source_ = provisional ? Source::powerSupply : Source::none;
    // Watching begins before the question is asked, so a change between the two is not lost.
    upower_.watch([this](const QVariantMap& changed, const QStringList& invalidated) { onUPowerPropertiesChanged(changed, invalidated); });
    askUPower();
}

UPowerPowerSourceMonitor::~UPowerPowerSourceMonitor()
{
    *alive_ = false;
}

std::optional<bool> UPowerPowerSourceMonitor::readPowerSupplies(const QString& root)
{
    bool mainsOnline = false;
    bool batteryDischarging = false;
    const QDir dir(root);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString folder = dir.filePath(name);
        const QString type = readAttribute(folder, "type");
        if (type == QLatin1String("Mains") || type.startsWith(QLatin1String("USB"))) {
            if (readAttribute(folder, "online") == QLatin1String("1"))
                mainsOnline = true;
        } else if (type == QLatin1String("Battery")) {
            // Mice, keyboards and headsets report batteries of their own; they say nothing of ours.
            if (readAttribute(folder, "scope") == QLatin1String("Device"))
                continue;
            if (readAttribute(folder, "status") == QLatin1String("Discharging"))
                batteryDischarging = true;
        }
    }
    // An online supply outranks the battery: online "1" beside status "Discharging" gives false. A
    // full battery with nothing online gives no answer.
    if (mainsOnline)
        return false;
    if (batteryDischarging)
        return true;
    return std::nullopt;
}

QCoro::Task<void> UPowerPowerSourceMonitor::askUPower()
{
    // The coroutine keeps its own reference to the flag, so it can still be read after the monitor
    // was destroyed during the wait; members may be touched only after that check.
    auto alive = alive_;
    DBusProperties::Reply<QVariant> reply;
    if (bus_.isConnected()) {
        reply = co_await upower_.get(kOnBattery);
        if (!*alive)
            co_return;
    }
    // Set before update() runs, which reports an unknown source only once this is true.
    settled_ = true;
    if (reply.value && reply.value->typeId() == QMetaType::Bool) {
        readsSupplies_ = false;
        update(reply.value->toBool(), Source::upower);
        co_return;
    }
    qCDebug(log::powerSource(), "no answer from UPower (%s); reading %s", qUtf8Printable(reply.error),
            qUtf8Printable(powerSupplyRoot_));
    // pollPowerSupplies() returns at once while UPower is the source, so an earlier UPower answer
    // has to give up that place first.
    if (source_ == Source::upower)
        source_ = Source::none;
    readsSupplies_ = true;
    pollPowerSupplies();
}

std::optional<bool> UPowerPowerSourceMonitor::isOnBattery() const
{
    // A reading taken at 100 s is reused until 130 s; the first call from then on reads the folder
    // and may emit the change signal before it returns.
    if (readsSupplies_ && Scheduler::main().now() - suppliesReadAt_ >= kSysfsPollInterval)
        const_cast<UPowerPowerSourceMonitor*>(this)->pollPowerSupplies(); // never a const object itself
    return onBattery_;
}

void UPowerPowerSourceMonitor::pollPowerSupplies()
{
    if (source_ == Source::upower)
        return;
    suppliesReadAt_ = Scheduler::main().now();
    update(readPowerSupplies(powerSupplyRoot_), Source::powerSupply);
}

void UPowerPowerSourceMonitor::onUPowerPropertiesChanged(const QVariantMap& changed, const QStringList& invalidated)
{
    const auto it = changed.constFind(kOnBattery);
    if (it != changed.constEnd() && it->typeId() == QMetaType::Bool) {
        // UPower came (back): it outranks the supply folder.
        readsSupplies_ = false;
        update(it->toBool(), Source::upower);
    } else if (invalidated.contains(kOnBattery)) {
        // Invalidation names the property without its new value, so it has to be asked for.
        askUPower();
    }
}

void UPowerPowerSourceMonitor::update(std::optional<bool> value, Source source)
{
    const auto previous = onBattery_;
    onBattery_ = value;
    source_ = value ? source : Source::none;
    if (!value && settled_ && !loggedUnknown_) {
        loggedUnknown_ = true;
        qCInfo(log::powerSource(), "power source is unknown: no UPower service and no readable power supply; assuming mains power");
    }
    // Only a switch between two known values is signalled: true to false emits, true to unknown
    // does not.
    if (previous && value && *previous != *value)
        onBatteryChanged.emit(*value);
}

} // namespace orvo

#include "moc_UPowerPowerSourceMonitor.cpp"
