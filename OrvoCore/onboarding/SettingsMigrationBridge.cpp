/*
 * Supplies the settings import prompt with its rows and carries the user's answer back. The bridge
 * owns the list model, remembers the selected id and a failure flag, and publishes them as fields;
 * after changing either it calls refreshValues() so that QML reads them again. Import and decline
 * go out through the two callbacks, and a language change reaches the model through a
 * subscription.
 */
#include "onboarding/SettingsMigrationBridge.h"

#include "platform/StringTables.h"
#include "platform/LanguageChanges.h"

#include <QLocale>

#include <algorithm>

namespace orvo {

SettingsMigrationCandidateModel::SettingsMigrationCandidateModel(std::vector<SettingsMigrationCandidate> candidates, QObject* parent)
    : QAbstractListModel(parent), candidates_(std::move(candidates))
{
}

int SettingsMigrationCandidateModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(candidates_.size());
}

QVariant SettingsMigrationCandidateModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(candidates_.size()))
        return {};
    const auto& candidate = candidates_[std::size_t(index.row())];
    switch (role) {
    case candidateIdRole:
        return candidate.id;
    case nameKeyRole:
        return userFacingName(candidate.source);
    case dateTextRole: {
        // A date only, in the interface language and the local time zone.
        const QLocale locale(StringTables::localizedCore().languageCode());
        return locale.toString(candidate.profile.updatedAt.toQDateTime().toLocalTime().date(), QLocale::LongFormat);
    }
    case recommendedRole:
        // Row 0 is the default candidate, because rows() puts it first.
        return index.row() == 0;
    default:
        return {};
    }
}

QHash<int, QByteArray> SettingsMigrationCandidateModel::roleNames() const
{
    return {{candidateIdRole, "candidateId"}, {nameKeyRole, "nameKey"}, {dateTextRole, "dateText"}, {recommendedRole, "recommended"}};
}

void SettingsMigrationCandidateModel::languageChanged()
{
    // The last row would be -1 for an empty list, so nothing is emitted then. Only the date text
    // is formatted here by language, so only that role is announced.
    if (!candidates_.empty())
        Q_EMIT dataChanged(index(0), index(int(candidates_.size()) - 1), {dateTextRole});
}

std::vector<SettingsMigrationCandidate> SettingsMigrationBridge::rows(SettingsMigrationCandidate first, std::vector<SettingsMigrationCandidate> rest)
{
    rest.insert(rest.begin(), std::move(first));
    return rest;
}

SettingsMigrationBridge::SettingsMigrationBridge(SettingsMigrationCandidate defaultCandidate, std::vector<SettingsMigrationCandidate> alternatives,
                                                 std::function<bool(const QString&)> onImport, std::function<void()> onDecline,
                                                 QObject* parent)
    : FieldTable(parent), model_(rows(defaultCandidate, alternatives), this), defaultCandidateId_(defaultCandidate.id),
      selectedId_(defaultCandidate.id), onImport_(std::move(onImport)), onDecline_(std::move(onDecline))
{
    // Holds the ids of all rows, the default included; select() accepts nothing else.
    ids_.push_back(defaultCandidate.id);
    for (const auto& candidate : alternatives)
        ids_.push_back(candidate.id);
    declareFields({{QStringLiteral("defaultCandidateId"), [this] { return QVariant(defaultCandidateId_); }, {}},
                   {QStringLiteral("selectedId"), [this] { return QVariant(selectedId_); }, {}},
                   {QStringLiteral("didFail"), [this] { return QVariant(didFail_); }, {}}});
    language_ = observeLanguageChanges([this] { model_.languageChanged(); });
}

void SettingsMigrationBridge::select(const QString& id)
{
    // An unknown id changes nothing, so selectedId_ stays the id of a row.
    if (std::find(ids_.begin(), ids_.end(), id) == ids_.end())
        return;
    selectedId_ = id;
    // A failure belongs to the previous attempt, so a new choice clears it.
    didFail_ = false;
    refreshValues();
}

void SettingsMigrationBridge::importSelected()
{
    // A missing callback counts as a failed import. The selection is kept, so the user can try
    // again.
    const bool imported = onImport_ && onImport_(selectedId_);
    didFail_ = !imported;
    refreshValues();
}

void SettingsMigrationBridge::decline()
{
    if (onDecline_)
        onDecline_();
}

} // namespace orvo

#include "moc_SettingsMigrationBridge.cpp"
