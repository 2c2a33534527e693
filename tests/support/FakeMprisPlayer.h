/*
 * Plays the part of a media player on the bus by handing property maps to a D-Bus service it owns.
 * The constructor publishes a root map and a player map, and a copy of the latter stays here as
 * the state that later changes build on. Changes go out either announced through set() or
 * unannounced through setStatusQuietly().
 */
#pragma once

#include "support/FakeDBusService.h"

#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace orvo::test {

// An MPRIS player on the test's session bus, named org.mpris.MediaPlayer2.<suffix>. Properties are
// whatever the test gives, well-formed or not.
class FakeMprisPlayer {
public:
    static inline const QString kPath = QStringLiteral("/org/mpris/MediaPlayer2");
    static inline const QString kRoot = QStringLiteral("org.mpris.MediaPlayer2");
    static inline const QString kPlayer = QStringLiteral("org.mpris.MediaPlayer2.Player");

    // A silent player takes its name but never answers a call.
    FakeMprisPlayer(const QString& suffix, const QVariantMap& player, const QVariantMap& root = {}, bool silent = false)
        : service_(std::make_unique<FakeDBusService>(kRoot + QLatin1Char('.') + suffix)), player_(player)
    {
        service_->setSilent(silent);
        service_->setProperties(kPath, kRoot, root);
        service_->setProperties(kPath, kPlayer, player);
    }

    static QVariantMap playing(double rate = 1.0) { return {{QStringLiteral("PlaybackStatus"), QStringLiteral("Playing")}, {QStringLiteral("Rate"), rate}}; }
    static QVariantMap paused() { return {{QStringLiteral("PlaybackStatus"), QStringLiteral("Paused")}, {QStringLiteral("Rate"), 1.0}}; }
    static QVariantMap desktopEntry(const QString& id) { return {{QStringLiteral("DesktopEntry"), id}}; }
    static QVariantMap track(const QString& title)
    {
        // MPRIS types the track id as an object path, so a plain QString would go out with the
        // wrong D-Bus signature.
        return {{QStringLiteral("mpris:trackid"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/track/1")))},
                {QStringLiteral("xesam:title"), title}};
    }

    bool isValid() const { return service_->isValid(); }
    FakeDBusService& service() { return *service_; }
    void set(const QString& name, const QVariant& value)
    {
        // Keeps the copy in step with the service: after set("Rate", 2.0),
        // setStatusQuietly("Paused") republishes the whole map and must still carry 2.0, not the
        // initial rate.
        player_.insert(name, value);
        service_->changeProperty(kPath, kPlayer, name, value);
    }
    void setStatus(const QString& status) { set(QStringLiteral("PlaybackStatus"), status); }
    // Changes the status without announcing it.
    void setStatusQuietly(const QString& status)
    {
        player_.insert(QStringLiteral("PlaybackStatus"), status);
        service_->setProperties(kPath, kPlayer, player_);
    }
    // Seeked carries the new position as a signed 64-bit integer, hence the explicit qlonglong; it
    // is always 0 here.
    void seek() { service_->emitSignal(kPath, kPlayer, QStringLiteral("Seeked"), {QVariant::fromValue(qlonglong(0))}); }

private:
    std::unique_ptr<FakeDBusService> service_;
    QVariantMap player_;
};

} // namespace orvo::test
