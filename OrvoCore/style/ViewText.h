#pragma once

#include "platform/Signal.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

// The string tables as the style's Theme reads them (import Orvo.Style.Text): the text of a key in
// the interface language, and the one language revision (orvo::languageRevision), which Theme.tr
// reads so that every binding calling it follows a change. One per engine, all reading the same
// count.
// It also measures texts for the views that size themselves to their longest one.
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
    // How wide the widest of `texts` is drawn in `font`, for a control sized to its longest choice.
    Q_INVOKABLE qreal widestAdvance(const QFont& font, const QStringList& texts) const;

Q_SIGNALS:
    void revisionChanged();

private:
    orvo::Subscription languageChanges_;
};
