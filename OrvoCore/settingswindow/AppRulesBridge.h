#pragma once

#include "platform/Observable.h"
#include "settingswindow/ApplicationListModel.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace orvo {

class UserSettings;

// The App Rules tab over the live settings: the rules sorted by name (plain, case-sensitive), the
// selected one, and its editor's values (AppRuleFields.h). Every edit stores the whole rule through
// UserSettings::updateConfig, which saves. An edit for a rule that is no longer stored writes
// nothing, so a late write never brings back a rule removed elsewhere; adding for an application
// that already has a rule changes nothing.
//
// QML: rules (ApplicationListModel; rules.bundleIdentifiers are the rules' keys), selected (the
// selected rule's key, "" for none; writable), rule (the selected rule's values by field key plus
// bundleIdentifier, name, iconSource, strategies (raw values the application supports) and
// has.<capability>; empty when no stored rule is selected), thresholdOptions, presetOptions,
// addRule(id, name, preset), removeRule(id), setValue(key, value), addCapability(name),
// removeCapability(name).
class AppRulesBridge final : public QObject {
    Q_OBJECT
    Q_PROPERTY(ApplicationListModel* rules READ rules CONSTANT)
    Q_PROPERTY(QString selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(QVariantMap rule READ rule NOTIFY ruleChanged)
    Q_PROPERTY(QVariantList thresholdOptions READ thresholdOptions CONSTANT)
    Q_PROPERTY(QVariantList presetOptions READ presetOptions CONSTANT)

public:
    // Follows AppState::shared().settings.
    explicit AppRulesBridge(QObject* parent = nullptr);
    // Follows the given field, which must outlive the bridge.
    explicit AppRulesBridge(Published<std::shared_ptr<UserSettings>>& settings, QObject* parent = nullptr);
    ~AppRulesBridge() override;

    ApplicationListModel* rules() const { return rules_; }
    QString selected() const { return selected_; }
    void setSelected(const QString& key);
    QVariantMap rule() const { return rule_; }
    static QVariantList thresholdOptions();
    static QVariantList presetOptions();

    Q_INVOKABLE void addRule(const QString& bundleIdentifier, const QString& displayName, const QString& preset);
    Q_INVOKABLE void removeRule(const QString& bundleIdentifier);
    Q_INVOKABLE void setValue(const QString& key, const QVariant& value);
    Q_INVOKABLE void addCapability(const QString& capability);
    Q_INVOKABLE void removeCapability(const QString& capability);

Q_SIGNALS:
    void selectedChanged();
    void ruleChanged();

private:
    void bind();
    void refresh();
    void refreshRule();
    // Applies an edit to the selected stored rule and stores it when the edit changed something.
    template <class Edit>
    void editSelected(Edit&& edit);

    Published<std::shared_ptr<UserSettings>>& settings_;
    Subscription settingsReplaced_;
    Subscription configsSub_;
    Subscription iconsSub_;
    ApplicationListModel* rules_;
    QString selected_;
    QVariantMap rule_;
};

} // namespace orvo
