#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

namespace orvo {

// One field a bridge shows: its key in `values`, how its value reads now (invalid: absent from the
// map, as when there is no model yet), and how a value from QML is checked and written (none: the
// view only shows it).
struct ViewField {
    QString key;
    std::function<QVariant()> read;
    std::function<void(const QVariant&)> write;
};

// A value from QML as a field's write accepts it: a boolean only as a boolean, and a choice as a
// whole number in [0, count), so a string or a fraction changes nothing.
std::optional<bool> boolFromView(const QVariant& value);
std::optional<int> choiceFromView(const QVariant& value, int count);

// The one field table of a bridge: every field is declared once, in the list the bridge hands to
// declareFields(), and QML sees them as one `values` map (values.<key>), one valuesChanged and one
// setValue(key, value). A bridge derives from this instead of QObject and calls refreshValues()
// when its model tells it something changed; QML hears of it only when a value differs from what
// it was last told, so an echo of the shown value re-evaluates nothing.
class FieldTable : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap values READ values NOTIFY valuesChanged)
    // Every key the table declares, for the views' tests.
    Q_PROPERTY(QStringList keys READ keys CONSTANT)

public:
    using QObject::QObject;

    QVariantMap values() const { return shown_; }
    // One value as QML was last told it; invalid for a key the table does not have.
    QVariant value(const QString& key) const { return shown_.value(key); }
    // Hands the value to the field's write; a field the view only shows ignores it. A key the table
    // does not declare is a view's mistake: it is logged as a warning (the views' tests fail on it).
    Q_INVOKABLE void setValue(const QString& key, const QVariant& value);
    // Every key the table declares, in its order, whether it has a value now or not.
    QStringList keys() const;

Q_SIGNALS:
    void valuesChanged();

protected:
    // A field the view only shows.
    static ViewField shown(const char* key, std::function<QVariant()> read) { return {QString::fromLatin1(key), std::move(read), {}}; }
    // Once, in the bridge's constructor: the fields, read at once.
    void declareFields(std::vector<ViewField> fields);
    // Reads every field again; true (and valuesChanged) when anything differs from what QML was
    // last told.
    bool refreshValues();

private:
    QVariantMap read() const;

    std::vector<ViewField> fields_;
    QVariantMap shown_;
};

} // namespace orvo
