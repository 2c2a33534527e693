#pragma once

#include "platform/PowerSourceMonitor.h"
#include "platform/DBusProperties.h"
#include "platform/Scheduler.h"
#include "platform/Signal.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace orvo {

// UPower's OnBattery on the system bus, followed through its property changes; without UPower,
// the supplies under /sys/class/power_supply, read again when asked once the last reading is
// kSysfsPollInterval seconds old. No timer of its own: the reading rides on the asker's wake-up, and
// a change is signalled when a reading finds it.
class UPowerPowerSourceMonitor final : public QObject, public PowerSourceMonitor {
    Q_OBJECT
public:
    static constexpr double kSysfsPollInterval = 30.0;
    static QString defaultPowerSupplyRoot() { return QStringLiteral("/sys/class/power_supply"); }

    // Starts at once: the supply folder gives a first answer, UPower's replaces it when it comes.
    explicit UPowerPowerSourceMonitor(QDBusConnection systemBus = QDBusConnection::systemBus(),
                                     QString powerSupplyRoot = defaultPowerSupplyRoot());
    ~UPowerPowerSourceMonitor() override;

    std::optional<bool> isOnBattery() const override;

    enum class Source { none, upower, powerSupply };
    // Where the current answer comes from; none until the first reply or while unknown.
    Source source() const { return source_; }
    // The UPower question has been answered or has failed (tests wait for this).
    bool hasSettled() const { return settled_; }

    // The rule over one power-supply folder: any mains or USB supply online means mains; otherwise
    // a system battery that discharges means battery; anything else is unknown.
    static std::optional<bool> readPowerSupplies(const QString& root);

private:
    void onUPowerPropertiesChanged(const QVariantMap& changed, const QStringList& invalidated);
    QCoro::Task<void> askUPower();
    void pollPowerSupplies();
    void update(std::optional<bool> value, Source source);

    QDBusConnection bus_;
    DBusProperties upower_;
    QString powerSupplyRoot_;
    std::optional<bool> onBattery_;
    Source source_ = Source::none;
    bool settled_ = false;
    bool loggedUnknown_ = false;
    bool readsSupplies_ = false; // UPower did not answer: the folder is the source
    double suppliesReadAt_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
