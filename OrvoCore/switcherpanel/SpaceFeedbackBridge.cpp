/*
 * Holds what the desktop-switch panel's view reads: a label fixed at construction, a fade length,
 * and a fading flag that goes from false to true once.
 */
#include "switcherpanel/SpaceFeedbackBridge.h"

#include "platform/StringTables.h"

namespace orvo {

SpaceFeedbackBridge::SpaceFeedbackBridge(const QString& label, QObject* parent)
    : FieldTable(parent), label_(label.trimmed().isEmpty() ? localizedString(QStringLiteral("Desktop")) : label)
{
    declareFields({
        {QStringLiteral("label"), [this] { return QVariant(label_); }, {}},
        {QStringLiteral("fading"), [this] { return QVariant(fading_); }, {}},
        {QStringLiteral("fadeMilliseconds"), [] { return QVariant(kFadeMilliseconds); }, {}},
    });
}

void SpaceFeedbackBridge::startFading()
{
    // Set before refreshValues(), because the field's getter reads this member.
    fading_ = true;
    refreshValues();
}

} // namespace orvo

#include "moc_SpaceFeedbackBridge.cpp"
