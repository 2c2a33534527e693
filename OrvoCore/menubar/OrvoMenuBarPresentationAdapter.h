#pragma once

#include "menubar/MenuBarActionEmitter.h"
#include "menubar/MenuBarAppListModel.h"
#include "menubar/MenuBarFooterEntries.h"
#include "menubar/OrvoMenuBarPresentationState.h"
#include "presentation/OrvoPresentationContext.h"

#include <QObject>

#include <memory>

namespace orvo {

// The popover drawn purely from plain values (no live service): the same shell as the live popover,
// with rows and a tip line built from the state. QML: "qrc:/Orvo/MenuBar/qml/OrvoMenuBarPresentationAdapterView.qml"
// with the initial property `adapter`.
//
// Properties: apps (MenuBarAppListModel, CONSTANT; the same roles, fixed values), appCount (int),
// searchText (string, read/write; filters nothing), tip (string), showUsageTips (bool),
// helperInstalled, showHiddenApps, showBackgroundApps, updateAvailable (bool),
// showOnboardingMenuItem (bool, always false), footerEntries (list: the footer menu made from them,
// every window and the update check there), actions (MenuBarActionEmitter, CONSTANT: every footer
// click reaches the given sink unchanged), all CONSTANT but searchText.
class OrvoMenuBarPresentationAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(MenuBarAppListModel* apps READ apps CONSTANT)
    Q_PROPERTY(int appCount READ appCount CONSTANT)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString tip READ tip CONSTANT)
    Q_PROPERTY(bool showUsageTips READ showUsageTips CONSTANT)
    Q_PROPERTY(bool helperInstalled READ helperInstalled CONSTANT)
    Q_PROPERTY(bool showHiddenApps READ showHiddenApps CONSTANT)
    Q_PROPERTY(bool showBackgroundApps READ showBackgroundApps CONSTANT)
    Q_PROPERTY(bool updateAvailable READ updateAvailable CONSTANT)
    Q_PROPERTY(bool showOnboardingMenuItem READ showOnboardingMenuItem CONSTANT)
    Q_PROPERTY(QVariantList footerEntries READ footerEntries CONSTANT)
    Q_PROPERTY(MenuBarActionEmitter* actions READ actions CONSTANT)

public:
    OrvoMenuBarPresentationAdapter(OrvoPresentationContext<OrvoMenuBarPresentationState> context,
                                   std::shared_ptr<OrvoPresentationActionSink> actions, QObject* parent = nullptr);

    const OrvoPresentationContext<OrvoMenuBarPresentationState>& context() const { return context_; }
    const std::shared_ptr<OrvoPresentationActionSink>& sink() const { return emitter_->sink(); }

    MenuBarAppListModel* apps() const { return apps_; }
    int appCount() const { return apps_->count(); }
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    QString tip() const { return context_.state.tip; }
    bool showUsageTips() const { return context_.state.showUsageTips; }
    bool helperInstalled() const { return context_.state.helperInstalled; }
    bool showHiddenApps() const { return context_.state.showHiddenApps; }
    bool showBackgroundApps() const { return context_.state.showBackgroundApps; }
    bool updateAvailable() const { return context_.state.updateAvailable; }
    bool showOnboardingMenuItem() const { return false; }
    QVariantList footerEntries() const;
    MenuBarActionEmitter* actions() const { return emitter_; }

    // The row of one presented application.
    static MenuBarRow row(const OrvoPresentedApplication& app, OrvoMenuBarResourceMode mode);

Q_SIGNALS:
    void searchTextChanged();

private:
    OrvoPresentationContext<OrvoMenuBarPresentationState> context_;
    MenuBarActionEmitter* emitter_;
    MenuBarAppListModel* apps_;
    QString searchText_;
};

} // namespace orvo
