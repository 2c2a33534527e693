#include "menubar/OrvoMenuBarPresentationAdapter.h"

#include "presentation/AppIconSources.h"
#include "menubar/MenuBarRowPresenter.h"

namespace orvo {

OrvoMenuBarPresentationAdapter::OrvoMenuBarPresentationAdapter(OrvoPresentationContext<OrvoMenuBarPresentationState> context,
                                                               std::shared_ptr<OrvoPresentationActionSink> actions, QObject* parent)
    : QObject(parent), context_(std::move(context)), emitter_(new MenuBarActionEmitter(std::move(actions), this)),
      apps_(new MenuBarAppListModel(this))
{
    std::vector<MenuBarRow> rows;
    for (const auto& app : context_.state.applications)
        rows.push_back(row(app, context_.state.resourceDisplayMode));
    apps_->setRows(std::move(rows));
}

QVariantList OrvoMenuBarPresentationAdapter::footerEntries() const
{
    // Drawn from values alone: every window and the update check are there.
    const auto& state = context_.state;
    const auto windows = allShellWindows();
    return menuBarFooterEntriesForView(menuBarFooterEntries({.helperInstalled = state.helperInstalled,
                                                             .showHiddenApps = state.showHiddenApps,
                                                             .showBackgroundApps = state.showBackgroundApps,
                                                             .canCheckForUpdates = true,
                                                             .windows = {windows.begin(), windows.end()}}));
}

void OrvoMenuBarPresentationAdapter::setSearchText(const QString& text)
{
    if (searchText_ == text)
        return;
    searchText_ = text; // filters nothing
    Q_EMIT searchTextChanged();
}

MenuBarRow OrvoMenuBarPresentationAdapter::row(const OrvoPresentedApplication& app, OrvoMenuBarResourceMode mode)
{
    MenuBarRow row;
    row.key = app.id;
    row.name = app.displayName;
    if (!app.icon.isNull())
        row.iconSource = AppIconSources::registerFixedImage(app.id, app.icon);
    row.iconOpacity = app.isHidden ? 0.4 : 1.0;
    row.iconGrayscale = app.isHidden ? 1.0 : 0.0;
    row.isHidden = app.isHidden;
    const bool kept = app.protection != OrvoPresentedProtection::none;
    row.showBaseRing = app.countdownSeconds.has_value() || kept;
    CountdownRingDisplayState ring;
    if (app.countdownSeconds) {
        ring.progress = 0.7;
        ring.remaining = *app.countdownSeconds;
        ring.isProtected = true;
    } else {
        ring.isProtected = kept;
    }
    MenuBarRowPresenter::applyRing(row, ring);
    using C = AppProtectionBadgeResolver::Color;
    using E = AppProtectionBadgeResolver::Emphasis;
    const auto badge = [&](const char* icon, C::Name color, E emphasis) {
        row.badgeIcon = QString::fromLatin1(icon);
        row.badgeColor = MenuBarRowPresenter::badgeColor(C{color, 1.0});
        row.badgeEmphasis = MenuBarRowPresenter::emphasisName(emphasis);
    };
    switch (app.protection) {
    case OrvoPresentedProtection::whitelist:
    case OrvoPresentedProtection::scene: badge("checkmark.shield.fill", C::Name::blue, E::normal); break;
    case OrvoPresentedProtection::blacklist: badge("xmark.octagon.fill", C::Name::red, E::normal); break;
    case OrvoPresentedProtection::instantTask: badge("bolt.fill", C::Name::yellow, E::normal); break;
    case OrvoPresentedProtection::aiProtected: badge("sparkles", C::Name::mint, E::strong); break;
    case OrvoPresentedProtection::none:
    case OrvoPresentedProtection::countdownProtected: break;
    }
    row.resourceText = mode == OrvoMenuBarResourceMode::cpu ? MenuBarRowPresenter::formattedCPU(app.cpuPercent)
                                                            : MenuBarRowPresenter::formattedMemory(app.memoryMB);
    return row;
}

} // namespace orvo

#include "moc_OrvoMenuBarPresentationAdapter.cpp"
