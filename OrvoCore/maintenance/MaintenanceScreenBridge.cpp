#include "maintenance/MaintenanceScreenBridge.h"

#include "platform/StringTables.h"
#include "platform/NotificationCenter.h"
#include "settings/AppNotifications.h"

#include <QFileInfo>

namespace orvo {

namespace {

using Type = MaintenanceProcess::ProcessType;

QString typeText(Type type)
{
    switch (type) {
    case Type::zombie:
        return localizedString(QStringLiteral("Zombie"));
    case Type::orphan:
        return localizedString(QStringLiteral("Orphan"));
    case Type::parent:
        return localizedString(QStringLiteral("Active"));
    case Type::running:
        return {};
    }
    return {};
}

// A "%d" format filled with a number.
QString withNumber(const QString& key, qint64 number)
{
    QString format = localizedString(key);
    const QString value = QString::number(number);
    if (format.contains(QLatin1String("%lld")))
        return format.replace(QLatin1String("%lld"), value);
    return format.replace(QLatin1String("%d"), value);
}

} // namespace

MaintenanceScreenBridge::MaintenanceScreenBridge(std::shared_ptr<MaintenanceScreenModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model))
{
    changed_ = model_->changed.subscribe([this] {
        rebuild();
        Q_EMIT stateChanged();
    });
    // A new interface language: every text, the built ones included, in it at once.
    language_ = NotificationCenter::defaultCenter().addObserver(AppNotifications::appLanguageDidChange, [this](const Notification&) {
        ++languageRevision_;
        rebuild();
        Q_EMIT languageRevisionChanged();
        Q_EMIT stateChanged();
    });
    rebuild();
}

MaintenanceScreenBridge::~MaintenanceScreenBridge() = default;

QString MaintenanceScreenBridge::text(const QString& key) { return localizedString(key); }

QStringList MaintenanceScreenBridge::filterTitles()
{
    QStringList titles;
    for (auto mode : {MaintenanceScreenModel::FilterMode::all, MaintenanceScreenModel::FilterMode::zombie, MaintenanceScreenModel::FilterMode::orphan})
        titles << localizedString(MaintenanceScreenModel::rawValue(mode));
    return titles;
}

QStringList MaintenanceScreenBridge::viewTitles()
{
    return {localizedString(MaintenanceScreenModel::rawValue(MaintenanceScreenModel::ViewMode::tree)),
            localizedString(MaintenanceScreenModel::rawValue(MaintenanceScreenModel::ViewMode::list))};
}

QString MaintenanceScreenBridge::content() const
{
    if (model_->cleanedCount())
        return QStringLiteral("success");
    if (model_->error())
        return QStringLiteral("error");
    if (model_->userGroups().empty() && !model_->isScanning())
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

QString MaintenanceScreenBridge::successText() const
{
    return withNumber(QStringLiteral("Successfully cleaned %lld processes"), model_->cleanedCount().value_or(0));
}

void MaintenanceScreenBridge::setFilterMode(int mode)
{
    if (mode >= 0 && mode <= 2)
        model_->setFilterMode(MaintenanceScreenModel::FilterMode(mode));
}

void MaintenanceScreenBridge::setViewMode(int mode)
{
    if (mode == 0 || mode == 1)
        model_->setViewMode(MaintenanceScreenModel::ViewMode(mode));
}

QString MaintenanceScreenBridge::displayName(const MaintenanceProcess& process)
{
    if (!process.path.isEmpty() && QFileInfo::exists(process.path))
        return QFileInfo(process.path).fileName();
    return process.name;
}

QString MaintenanceScreenBridge::groupTitle(const MaintenanceScreenModel::UserGroup& group)
{
    if (group.uid == 0)
        return QStringLiteral("System (root)");
    if (!group.username.isEmpty())
        return group.username;
    return QStringLiteral("UID: ") + QString::number(group.uid);
}

void MaintenanceScreenBridge::rebuild()
{
    sections_.clear();
    targets_.clear();
    const bool tree = model_->viewMode() == MaintenanceScreenModel::ViewMode::tree;
    const auto& selected = model_->selectedPids();
    for (const auto& group : model_->userGroups()) {
        QVariantList rows;
        std::vector<RowTarget> targets;
        const auto addRow = [&](const MaintenanceScreenModel::ProcessNode& node, int depth) {
            const auto& p = node.process;
            rows.append(QVariantMap{
                {QStringLiteral("pid"), p.pid},
                {QStringLiteral("depth"), depth},
                {QStringLiteral("name"), displayName(p)},
                {QStringLiteral("path"), p.path},
                {QStringLiteral("args"), p.args},
                {QStringLiteral("type"), MaintenanceProcess::rawValue(p.type)},
                {QStringLiteral("typeText"), typeText(p.type)},
                {QStringLiteral("owner"), p.username()},
                {QStringLiteral("ownerIsRoot"), p.uid == 0},
                {QStringLiteral("selected"), selected.count(p.pid) > 0},
                {QStringLiteral("pidText"), withNumber(QStringLiteral("PID: %d"), p.pid)},
                {QStringLiteral("parentText"), localizedString(QStringLiteral("Parent:")) + QLatin1Char(' ') + p.pname + QStringLiteral(" (PID: ")
                                                   + QString::number(p.ppid) + QLatin1Char(')')},
                {QStringLiteral("pgidText"), localizedString(QStringLiteral("PGID:")) + QLatin1Char(' ') + QString::number(p.pgid)},
                {QStringLiteral("showNuke"), p.type == Type::orphan && p.pgid > 0},
                {QStringLiteral("nukeText"), withNumber(QStringLiteral("Nuke Group (PGID: %d)"), p.pgid)},
                {QStringLiteral("pgid"), p.pgid},
                {QStringLiteral("isZombie"), p.type == Type::zombie},
                {QStringLiteral("zombieNote"), p.type == Type::zombie ? localizedString(QStringLiteral(
                                                     "Zombies cannot be killed directly. Restart the parent process to clean them."))
                                                                      : QString()},
            });
            targets.push_back({node});
        };
        if (tree) {
            const std::function<void(const MaintenanceScreenModel::ProcessNode&, int)> walk = [&](const auto& node, int depth) {
                addRow(node, depth);
                if (node.children)
                    for (const auto& child : *node.children)
                        walk(child, depth + 1);
            };
            for (const auto& root : group.roots)
                walk(root, 0);
        } else {
            for (const auto& p : MaintenanceScreenModel::flatList(group))
                addRow({p, std::nullopt}, 0);
        }
        sections_.append(QVariantMap{
            {QStringLiteral("uid"), qint64(group.uid)},
            {QStringLiteral("title"), groupTitle(group)},
            {QStringLiteral("isRoot"), group.uid == 0},
            {QStringLiteral("toggleText"), localizedString(model_->isGroupFullySelected(group) ? QStringLiteral("Deselect All") : QStringLiteral("Select All"))},
            {QStringLiteral("rows"), rows},
        });
        targets_.push_back(std::move(targets));
    }
}

void MaintenanceScreenBridge::toggleRow(int section, int row)
{
    if (section < 0 || section >= int(targets_.size()) || row < 0 || row >= int(targets_[section].size()))
        return;
    const auto node = targets_[section][row].node;
    if (model_->viewMode() == MaintenanceScreenModel::ViewMode::tree)
        model_->toggleSubtree(node);
    else
        model_->toggleProcess(node.process);
}

void MaintenanceScreenBridge::toggleSection(int section)
{
    if (section < 0 || section >= int(model_->userGroups().size()))
        return;
    const auto group = model_->userGroups()[std::size_t(section)];
    model_->toggleGroup(group);
}

} // namespace orvo
