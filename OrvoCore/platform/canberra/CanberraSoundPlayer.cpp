/*
 * Turns a sound name into a request to libcanberra in steps that can each end the attempt: look up
 * the theme event, convert the volume to decibel text, get a context, then play. The context and
 * its failure flag last across calls, so one failed opening keeps this object silent from then on.
 * The set of reported names limits repeated log lines.
 */
#include "platform/canberra/CanberraSoundPlayer.h"

#include "platform/Logging.h"

#include <canberra.h>

#include <charconv>
#include <cmath>

namespace orvo {

namespace {

// The platform's named system sounds, by what they are used for, onto sounds that the
// freedesktop theme (and themes inheriting from it) ship.
constexpr std::pair<const char*, const char*> kEventIds[] = {
    {"Hero", "complete"},              // success
    {"Pop", "audio-volume-change"},    // click
    {"Glass", "service-login"},        // wake
    {"Bottle", "message"},             // step
    {"Tink", "bell"},
};

} // namespace

CanberraSoundPlayer::CanberraSoundPlayer() = default;

CanberraSoundPlayer::~CanberraSoundPlayer()
{
    if (context_)
        ca_context_destroy(context_);
}

std::optional<QString> CanberraSoundPlayer::eventId(const QString& systemSoundName)
{
    for (const auto& [name, id] : kEventIds)
        if (systemSoundName == QLatin1String(name))
            return QString::fromLatin1(id);
    return std::nullopt;
}

std::optional<QByteArray> CanberraSoundPlayer::decibels(float volume)
{
    // Written as a negation so that NaN also counts as silence; zero must stop here because its
    // logarithm is minus infinity.
    if (!(volume > 0.0f))
        return std::nullopt;
    // Amplitudes above 1 are capped at 0 dB; 0.5 gives 20 * log10(0.5), which becomes "-6.02".
    const double dB = 20.0 * std::log10(std::min(double(volume), 1.0));
    // Independent of the process locale: libcanberra parses the text with a '.' decimal point.
    char buffer[32];
    // No terminator is written, so the length comes from the returned end pointer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, dB, std::chars_format::fixed, 2);
    return QByteArray(buffer, int(result.ptr - buffer));
}

bool CanberraSoundPlayer::ensureContext()
{
    if (context_)
        return true;
    if (contextFailed_)
        return false;
    ca_context* context = nullptr;
    int error = ca_context_create(&context);
    if (error == CA_SUCCESS)
        error = ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Orvo", CA_PROP_APPLICATION_ID,
                                        "com.brumix.Orvo", nullptr);
    if (error == CA_SUCCESS)
        error = ca_context_open(context);
    if (error != CA_SUCCESS) {
        // A context that was created but not opened is still only held locally, so the destructor
        // would not release it.
        if (context)
            ca_context_destroy(context);
        contextFailed_ = true;
        qCInfo(log::sound(), "no sound output, system sounds stay silent: %s", ca_strerror(error));
        return false;
    }
    // Stored only after a successful open, so a non-null member means a usable context.
    context_ = context;
    return true;
}

void CanberraSoundPlayer::play(const QString& systemSoundName, float volume)
{
    auto reportOnce = [this, &systemSoundName](const char* why) {
        if (reported_.contains(systemSoundName))
            return;
        reported_.insert(systemSoundName);
        qCInfo(log::sound(), "system sound %s not played: %s", qUtf8Printable(systemSoundName), why);
    };
    const auto id = eventId(systemSoundName);
    if (!id) {
        reportOnce("the sound theme has no such sound");
        return;
    }
    const auto level = decibels(volume);
    // Silence is tested first, so a muted sound never opens the connection.
    if (!level || !ensureContext())
        return;
    const QByteArray idBytes = id->toUtf8();
    const int error = ca_context_play(context_, 0, CA_PROP_EVENT_ID, idBytes.constData(), CA_PROP_CANBERRA_VOLUME,
                                      level->constData(), CA_PROP_CANBERRA_CACHE_CONTROL, "volatile", nullptr);
    if (error != CA_SUCCESS)
        reportOnce(ca_strerror(error));
}

} // namespace orvo
