/*
 * Checks values that come from QML and keeps the map of field values it was last told. A write
 * goes only to the field's own function; the shown map changes when refreshValues() reads the
 * fields again.
 */
#include "presentation/FieldTable.h"

#include "platform/Logging.h"

#include <cmath>

namespace orvo {

std::optional<bool> boolFromView(const QVariant& value)
{
    if (value.typeId() != QMetaType::Bool)
        return std::nullopt;
    return value.toBool();
}

std::optional<int> choiceFromView(const QVariant& value, int count)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        break;
    default:
        return std::nullopt;
    }
    const double number = value.toDouble();
    // With a count of 3, 2.0 gives 2, while 1.5, -1 and 3 are refused. NaN differs from its own
    // floor, so it is refused too.
    if (number != std::floor(number) || number < 0 || number >= count)
        return std::nullopt;
    return int(number);
}

void FieldTable::declareFields(std::vector<ViewField> fields)
{
    fields_ = std::move(fields);
    shown_ = read();
}

QVariantMap FieldTable::read() const
{
    QVariantMap map;
    for (const auto& field : fields_)
        if (QVariant value = field.read(); value.isValid())
            map.insert(field.key, std::move(value));
    return map;
}

bool FieldTable::refreshValues()
{
    QVariantMap now = read();
    if (now == shown_)
        return false;
    // Stored before the signal, so a handler that reads values() gets the new map.
    shown_ = std::move(now);
    Q_EMIT valuesChanged();
    return true;
}

void FieldTable::setValue(const QString& key, const QVariant& value)
{
    for (const auto& field : fields_) {
        if (field.key != key)
            continue;
        if (field.write)
            field.write(value);
        return;
    }
    qCWarning(log::ui(), "%s has no field \"%s\": the view names a key its bridge does not declare", metaObject()->className(),
              qUtf8Printable(key));
}

QStringList FieldTable::keys() const
{
    QStringList keys;
    for (const auto& field : fields_)
        keys.append(field.key);
    return keys;
}

} // namespace orvo
