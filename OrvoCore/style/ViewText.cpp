#include "ViewText.h"

#include "platform/StringTables.h"
#include "platform/LanguageChanges.h"

ViewText::ViewText(QObject* parent) : QObject(parent)
{
    languageChanges_ = orvo::observeLanguageChanges([this] { Q_EMIT revisionChanged(); });
}

int ViewText::revision() const { return orvo::languageRevision(); }

QString ViewText::text(const QString& key) const { return orvo::localizedString(key); }
