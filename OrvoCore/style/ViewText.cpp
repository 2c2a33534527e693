#include "ViewText.h"

#include "platform/StringTables.h"
#include "platform/LanguageChanges.h"

ViewText::ViewText(QObject* parent) : QObject(parent)
{
    languageChanges_ = orvo::observeLanguageChanges([this] {
        ++revision_;
        Q_EMIT revisionChanged();
    });
}

QString ViewText::text(const QString& key) const { return orvo::localizedString(key); }
