#include "ViewText.h"

#include "platform/StringTables.h"
#include "platform/LanguageChanges.h"

#include <QCoreApplication>
#include <QtQml/qqml.h>

ViewText::ViewText(QObject* parent) : QObject(parent)
{
    languageChanges_ = orvo::observeLanguageChanges([this] {
        ++revision_;
        Q_EMIT revisionChanged();
    });
}

QString ViewText::text(const QString& key) const { return orvo::localizedString(key); }

QObject* ViewText::create(QQmlEngine*, QJSEngine*) { return new ViewText; }

namespace {

void registerViewText() { qmlRegisterSingletonType<ViewText>("Orvo.Style.Text", 1, 0, "ViewText", &ViewText::create); }

} // namespace

Q_COREAPP_STARTUP_FUNCTION(registerViewText)
