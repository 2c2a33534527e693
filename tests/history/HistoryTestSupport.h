/*
 * Gives history tests a quick way to make events and to pin time. EventBuilder starts from a
 * complete event, its setters change single fields and return the builder, and the result is taken
 * by build() or by implicit conversion. localDate turns a wall-clock time in a named zone into an
 * absolute Date, while ScopedTimeZone changes the zone of the whole process until it is destroyed.
 */
#pragma once

#include "platform/Json.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QTimeZone>

#include <ctime>
#include <ostream>

namespace orvo {

// Failed expectations show events as their JSON.
inline void PrintTo(const ActivityHistoryEvent& event, std::ostream* os) { *os << dumpJson(encodeJson(event)).toStdString(); }

} // namespace orvo

namespace orvo::test {

// Builds history events: a successful automatic quit with a fresh identifier unless told otherwise.
class EventBuilder {
public:
    using Event = ActivityHistoryEvent;

    explicit EventBuilder(Date timestamp)
        : event_{QUuid::createUuid(), timestamp,          std::nullopt,        std::nullopt,
                 Event::Category::quit, Event::Action::quitSucceeded, Event::Outcome::success, Event::ReasonCode::idleTimeoutReached,
                 QStringLiteral("Closed"), std::nullopt,     Event::Source::autoQuit, std::nullopt}
    {
    }

    // Copies the event, its id included, so a variant that differs in one field can be made from
    // an existing event.
    explicit EventBuilder(const Event& event) : event_(event) {}

    EventBuilder& id(const QUuid& v) { event_.id = v; return *this; }
    // Text that is not a UUID gives a null id, as fromString reports no error.
    EventBuilder& id(const char* text) { event_.id = QUuid::fromString(QLatin1String(text)); return *this; }
    EventBuilder& bundle(const QString& v) { event_.bundleId = v; return *this; }
    EventBuilder& name(const QString& v) { event_.appName = v; return *this; }
    EventBuilder& category(Event::Category v) { event_.category = v; return *this; }
    EventBuilder& action(Event::Action v) { event_.action = v; return *this; }
    EventBuilder& outcome(Event::Outcome v) { event_.outcome = v; return *this; }
    EventBuilder& reason(Event::ReasonCode v) { event_.reasonCode = v; return *this; }
    EventBuilder& source(Event::Source v) { event_.source = v; return *this; }
    EventBuilder& message(const QString& v) { event_.message = v; return *this; }
    EventBuilder& attempt(const QUuid& v) { event_.quitAttemptID = v; return *this; }

    operator Event() const { return event_; }
    Event build() const { return event_; }

private:
    Event event_;
};

// A local wall-clock moment in the given zone as a Date.
inline Date localDate(const char* zone, int y, int mo, int d, int h, int mi, int s = 0)
{
    const QDateTime dt(QDate(y, mo, d), QTime(h, mi, s), QTimeZone(QByteArray(zone)));
    return Date::fromUnixSeconds(double(dt.toMSecsSinceEpoch()) / 1000.0);
}

// Sets TZ for the life of the object, as the user's time zone would be.
class ScopedTimeZone {
public:
    // Reads the old value before the body overwrites it. Nested objects must end in reverse order
    // of creation, or the wrong zone would be restored.
    explicit ScopedTimeZone(const char* zone) : hadPrevious_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (hadPrevious_)
            qputenv("TZ", previous_);
        else
            qunsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // Needed beside previous_, because qgetenv returns an empty array both for an unset variable
    // and for one set to nothing.
    bool hadPrevious_;
    QByteArray previous_;
};

} // namespace orvo::test
