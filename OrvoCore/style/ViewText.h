#pragma once

#include "platform/Signal.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The string tables as the style's Theme reads them (import Orvo.Style.Text): the text of a key in
// the interface language, and the one language revision (orvo::languageRevision), which Theme.tr
// reads so that every binding calling it follows a change. One per engine, all reading the same
// count.
class ViewText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    explicit ViewText(QObject* parent = nullptr);

    int revision() const;
    // The text of `key` in the interface language; the key itself when no table has it.
    Q_INVOKABLE QString text(const QString& key) const;

Q_SIGNALS:
    void revisionChanged();

private:
    orvo::Subscription languageChanges_;
};
