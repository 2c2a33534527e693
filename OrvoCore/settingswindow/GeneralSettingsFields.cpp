/*
 * Builds the table that links a General tab setting to its stored member, its presented member and
 * a codec. A codec turns the setting into a QML value, checks a value coming back and writes the
 * text of an action. field() wraps these into the closures of one row, and the settings macro
 * picks which settings become rows. The live bridge and the presentation adapter reach the rows by
 * key or by walking the table.
 */
#include "settingswindow/GeneralSettingsFields.h"

#include "platform/AppLanguage.h"
#include "settings/SettingsEnums.h"
#include "settings/UserSettings.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orvo {

namespace {

struct BoolCodec {
    using Type = bool;
    static QVariant toVariant(bool value) { return value; }
    static std::optional<bool> fromVariant(const QVariant& value)
    {
        // No conversion from other types: the number 1 or the text "true" is refused.
        if (value.typeId() != QMetaType::Bool)
            return std::nullopt;
        return value.toBool();
    }
    static QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }
};

std::optional<double> finiteNumber(const QVariant& value)
{
    bool ok = false;
    const double number = value.typeId() == QMetaType::QString ? 0 : value.toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return std::nullopt;
    return number;
}

struct DoubleCodec {
    using Type = double;
    static QVariant toVariant(double value) { return value; }
    static std::optional<double> fromVariant(const QVariant& value) { return finiteNumber(value); }
    static QString text(double value) { return presentationDoubleText(value); }
};

// Seconds of a timeout: whole seconds in the action text, clamped into a signed 64-bit count.
struct SecondsCodec : DoubleCodec {
    // Refuses negative values but keeps fractions. A stored 90.7 stays 90.7, and only the action
    // text cuts it to "90".
    static std::optional<double> fromVariant(const QVariant& value)
    {
        const auto number = finiteNumber(value);
        if (!number || *number < 0)
            return std::nullopt;
        return number;
    }
    static QString text(double value)
    {
        constexpr double limit = 9.2e18; // below 2^63, so the conversion is defined
        // Positive infinity becomes the upper limit; NaN and negative infinity become 0.
        const double clamped = std::isfinite(value) ? std::clamp(std::trunc(value), -limit, limit) : (value > 0 ? limit : 0.0);
        return QString::number(qlonglong(clamped));
    }
};

struct BytesCodec {
    using Type = std::uint64_t;
    // A double holds byte counts exactly up to 2^53; larger ones may be rounded.
    static QVariant toVariant(std::uint64_t value) { return double(value); }
    static std::optional<std::uint64_t> fromVariant(const QVariant& value)
    {
        const auto number = finiteNumber(value);
        // The upper bound is 2^64. Converting that or more, or a negative number such as -5, would
        // be undefined, so it is refused first.
        if (!number || *number < 0 || *number >= 18446744073709551616.0 || std::trunc(*number) != *number)
            return std::nullopt;
        return std::uint64_t(*number);
    }
    static QString text(std::uint64_t value) { return QString::number(qulonglong(value)); }
};

template <RawEnum E>
struct RawCodec {
    using Type = E;
    static QVariant toVariant(E value) { return rawValue(value); }
    static std::optional<E> fromVariant(const QVariant& value)
    {
        if (value.typeId() != QMetaType::QString)
            return std::nullopt;
        return fromRawValue<E>(value.toString());
    }
    static QString text(E value) { return rawValue(value); }
};

// The stored policy keeps its stored raw values; QML and the actions use the presentation's names.
struct PolicyCodec {
    using Type = DefaultAppPolicy;
    // A stored policy other than keepRunning is shown as checkAndQuit.
    static OrvoGeneralDefaultAppPolicy presented(DefaultAppPolicy value)
    {
        return value == DefaultAppPolicy::keepRunning ? OrvoGeneralDefaultAppPolicy::keepRunning : OrvoGeneralDefaultAppPolicy::checkAndQuit;
    }
    static QVariant toVariant(DefaultAppPolicy value) { return rawValue(presented(value)); }
    static std::optional<DefaultAppPolicy> fromVariant(const QVariant& value)
    {
        const auto presentedValue = RawCodec<OrvoGeneralDefaultAppPolicy>::fromVariant(value);
        if (!presentedValue)
            return std::nullopt;
        return *presentedValue == OrvoGeneralDefaultAppPolicy::keepRunning ? DefaultAppPolicy::keepRunning : DefaultAppPolicy::checkAndQuit;
    }
    static QString text(DefaultAppPolicy value) { return rawValue(presented(value)); }
};

// Builds one row from two member pointers, so the closures hold no object and work on whichever
// settings or presentation is passed in.
template <typename Codec, typename Presented>
GeneralSettingsField field(const char* key, Published<typename Codec::Type> UserSettings::*member, Presented OrvoGeneralSettingsPresentation::*presented)
{
    using T = typename Codec::Type;
    GeneralSettingsField f;
    f.key = QString::fromLatin1(key);
    f.read = [member](const UserSettings& settings) { return Codec::toVariant((settings.*member).get()); };
    f.present = [presented](const OrvoGeneralSettingsPresentation& p) {
        // The presentation already holds the presented policy, whereas the codec expects the
        // stored one, so its raw value is taken directly.
        if constexpr (std::is_same_v<Presented, OrvoGeneralDefaultAppPolicy>)
            return QVariant(rawValue(p.*presented));
        else
            return Codec::toVariant(T(p.*presented));
    };
    f.write = [member](UserSettings& settings, const QVariant& value) {
        const auto parsed = Codec::fromVariant(value);
        // Returning false for an equal value lets the bridge skip the save.
        if (!parsed || (settings.*member).get() == *parsed)
            return false;
        (settings.*member).set(*parsed);
        return true;
    };
    f.observe = [member](UserSettings& settings, std::function<void()> changed) {
        return (settings.*member).subscribeAfterChange([changed = std::move(changed)](const T&) { changed(); });
    };
    f.actionText = [](const QVariant& value) -> std::optional<QString> {
        // Policies are checked against the presented names and sent under them. Other values are
        // parsed first and written in one form, so 85 in a row of doubles becomes "85.0".
        if constexpr (std::is_same_v<T, DefaultAppPolicy>) {
            const auto parsed = RawCodec<OrvoGeneralDefaultAppPolicy>::fromVariant(value);
            return parsed ? std::optional<QString>(rawValue(*parsed)) : std::nullopt;
        } else {
            const auto parsed = Codec::fromVariant(value);
            return parsed ? std::optional<QString>(Codec::text(*parsed)) : std::nullopt;
        }
    };
    return f;
}

} // namespace

QString presentationDoubleText(double value)
{
    char buffer[64];
    // The shortest form of a double needs at most 24 characters, so the buffer cannot be too
    // small.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // Infinity and NaN stay as they are, and so does a form with an exponent such as "1e+30".
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

namespace {

// The codec of a General row follows the setting's type; a timeout row is whole seconds.
template <typename T>
struct GeneralCodec;
// The general template has no body, so a setting of a new type does not compile as a general row
// until it gets a codec here.
template <>
struct GeneralCodec<bool> : BoolCodec {};
template <>
struct GeneralCodec<double> : DoubleCodec {};
template <>
struct GeneralCodec<std::uint64_t> : BytesCodec {};
template <>
struct GeneralCodec<AppLanguage> : RawCodec<AppLanguage> {};
template <>
struct GeneralCodec<DefaultAppPolicy> : PolicyCodec {};

} // namespace

const std::vector<GeneralSettingsField>& generalSettingsFields()
{
    using P = OrvoGeneralSettingsPresentation;
    using S = UserSettings;
    // The settings the table puts on the General tab, in its order.
#define ORVO_GENERAL_ROW(T, name, key, def, check, effect, read, scope, page) ORVO_GENERAL_ROW_##page(T, name)
// The page column is pasted onto the macro name: none yields no row, general picks the codec by
// type, generalSeconds forces whole-second action text. Another page name needs its own macro
// here.
#define ORVO_GENERAL_ROW_none(T, name)
#define ORVO_GENERAL_ROW_general(T, name) field<GeneralCodec<T>>(#name, &S::name, &P::name),
#define ORVO_GENERAL_ROW_generalSeconds(T, name) field<SecondsCodec>(#name, &S::name, &P::name),
#define ORVO_GENERAL_NONE(...)
    static const std::vector<GeneralSettingsField> fields{
        ORVO_USER_SETTINGS(ORVO_GENERAL_ROW, ORVO_GENERAL_NONE, ORVO_GENERAL_NONE)
    };
#undef ORVO_GENERAL_ROW
#undef ORVO_GENERAL_ROW_none
#undef ORVO_GENERAL_ROW_general
#undef ORVO_GENERAL_ROW_generalSeconds
#undef ORVO_GENERAL_NONE
    return fields;
}

// Null for an unknown key, which callers must check.
const GeneralSettingsField* generalSettingsField(const QString& key)
{
    for (const auto& f : generalSettingsFields())
        if (f.key == key)
            return &f;
    return nullptr;
}

} // namespace orvo
