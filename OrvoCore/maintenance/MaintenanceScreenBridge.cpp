/*
 * Turns the model's user groups into plain maps for QML and turns clicks on them back into model
 * calls. rebuild() fills two parallel lists: sections_, which the view shows, and targets_, which
 * holds the process node behind each row. The other fields read the model directly whenever the
 * values are refreshed. A model or language change therefore runs rebuild() first and
 * refreshValues() second. toggleRow() finds its node in targets_ by the section and row numbers
 * the view passes, while toggleSection() indexes the model's groups.
 */
#include "maintenance/MaintenanceScreenBridge.h"

#include "platform/LanguageChanges.h"
#include "platform/StringTables.h"

#include <QFileInfo>

namespace orvo {

namespace {

using Type = MaintenanceProcess::ProcessType;

QString typeText(Type type)
{
    // An ordinary running process gets no label. The return after the switch covers a value
    // outside the enumerators.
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
    // Tables may use either placeholder, so "%lld" is tried first and "%d" otherwise: "PID: %d"
    // with 42 gives "PID: 42". A format with neither comes back unchanged.
    if (format.contains(QLatin1String("%lld")))
        return format.replace(QLatin1String("%lld"), value);
    return format.replace(QLatin1String("%d"), value);
}

QStringList filterTitles()
{
    QStringList titles;
    // The order has to follow the numbers of filterMode, because the view picks a title by
    // position and sends that position back as the mode.
    for (auto mode : {MaintenanceScreenModel::FilterMode::all, MaintenanceScreenModel::FilterMode::zombie, MaintenanceScreenModel::FilterMode::orphan})
        titles << localizedString(MaintenanceScreenModel::rawValue(mode));
    return titles;
}

QStringList viewTitles()
{
    return {localizedString(MaintenanceScreenModel::rawValue(MaintenanceScreenModel::ViewMode::tree)),
            localizedString(MaintenanceScreenModel::rawValue(MaintenanceScreenModel::ViewMode::list))};
}

QString content(const MaintenanceScreenModel& model)
{
    // Tests whether a count is present, not its size: a cleaning that ended with 0 processes still
    // shows the success content.
    if (model.cleanedCount())
        return QStringLiteral("success");
    if (model.error())
        return QStringLiteral("error");
    // With no groups yet but a scan under way the answer is "list", so "empty" appears only once
    // scanning is over.
    if (model.userGroups().empty() && !model.isScanning())
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

} // namespace

MaintenanceScreenBridge::MaintenanceScreenBridge(std::shared_ptr<MaintenanceScreenModel> model, QObject* parent)
    : FieldTable(parent), model_(std::move(model))
{
    // The readers and writers below capture the model by reference; model_ is what keeps it alive
    // for them.
    auto& m = *model_;
    declareFields({
        shown("isScanning", [&m] { return QVariant(m.isScanning()); }),
        shown("isCleaning", [&m] { return QVariant(m.isCleaning()); }),
        shown("content", [&m] { return QVariant(content(m)); }),
        shown("successText", [&m] {
            return QVariant(withNumber(QStringLiteral("Successfully cleaned %lld processes"), m.cleanedCount().value_or(0)));
        }),
        shown("errorText", [&m] { return QVariant(m.error().value_or(QString())); }),
        {QStringLiteral("filterMode"), [&m] { return QVariant(int(m.filterMode())); },
         [&m](const QVariant& value) {
             // A value that choiceFromView() does not accept leaves the filter as it is. The 3
             // matches the three modes in filterTitles() and has to change with them.
             if (const auto mode = choiceFromView(value, 3))
                 m.setFilterMode(MaintenanceScreenModel::FilterMode(*mode));
         }},
        {QStringLiteral("viewMode"), [&m] { return QVariant(int(m.viewMode())); },
         [&m](const QVariant& value) {
             if (const auto mode = choiceFromView(value, 2))
                 m.setViewMode(MaintenanceScreenModel::ViewMode(*mode));
         }},
        {QStringLiteral("showSystemProcesses"), [&m] { return QVariant(m.showSystemProcesses()); },
         [&m](const QVariant& value) {
             if (const auto show = boolFromView(value))
                 m.setShowSystemProcesses(*show);
         }},
        shown("selectedCount", [&m] { return QVariant(int(m.selectedPids().size())); }),
        shown("canTerminate", [&m] { return QVariant(!m.selectedPids().empty() && !m.isCleaning()); }),
        shown("sections", [this] { return QVariant(sections_); }),
        shown("filterTitles", [] { return QVariant(filterTitles()); }),
        shown("viewTitles", [] { return QVariant(viewTitles()); }),
    });
    changed_ = model_->changed.subscribe([this] {
        // The "sections" field returns the cached sections_, so the cache must be new before the
        // values are read. In the other order the view would get the rows of the previous state.
        rebuild();
        refreshValues();
    });
    // A new interface language: every text, the built ones included, in it at once.
    language_ = observeLanguageChanges([this] {
        rebuild();
        refreshValues();
    });
    rebuild();
    refreshValues();
}

MaintenanceScreenBridge::~MaintenanceScreenBridge() = default;

QString MaintenanceScreenBridge::displayName(const MaintenanceProcess& process)
{
    // The disk is asked on every rebuild, for each row. "/usr/bin/foo" shows as "foo" while the
    // file exists; once it is deleted, the row falls back to the name the process reports.
    if (!process.path.isEmpty() && QFileInfo::exists(process.path))
        return QFileInfo(process.path).fileName();
    return process.name;
}

QString MaintenanceScreenBridge::groupTitle(const MaintenanceScreenModel::UserGroup& group)
{
    // Tested before the user name, so uid 0 has this title whatever name the group carries.
    if (group.uid == 0)
        return QStringLiteral("System (root)");
    if (!group.username.isEmpty())
        return group.username;
    return QStringLiteral("UID: ") + QString::number(group.uid);
}

void MaintenanceScreenBridge::rebuild()
{
    // Both lists are emptied and refilled together: row j of section i in sections_ must belong to
    // targets_[i][j], since toggleRow() relies on the two positions matching.
    sections_.clear();
    targets_.clear();
    const bool tree = model_->viewMode() == MaintenanceScreenModel::ViewMode::tree;
    const auto& selected = model_->selectedPids();
    for (const auto& group : model_->userGroups()) {
        QVariantList rows;
        std::vector<RowTarget> targets;
        // The one place that adds a row. It appends to rows and targets in the same call, which
        // keeps their indexes equal in both views.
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
            // A copy of the node with its children, so a later click can toggle the whole subtree
            // without searching the model for it.
            targets.push_back({node});
        };
        if (tree) {
            // Parents come before their children, one level deeper each time. A root A with
            // children B and D, where B has a child C, gives A 0, B 1, C 2, D 1. The lambda calls
            // itself, hence the named std::function.
            const std::function<void(const MaintenanceScreenModel::ProcessNode&, int)> walk = [&](const auto& node, int depth) {
                addRow(node, depth);
                if (node.children)
                    for (const auto& child : *node.children)
                        walk(child, depth + 1);
            };
            for (const auto& root : group.roots)
                walk(root, 0);
        } else {
            // List rows carry no children and all have depth 0, as the view mode makes a click
            // there toggle a single process.
            for (const auto& p : MaintenanceScreenModel::flatList(group))
                addRow({p, std::nullopt}, 0);
        }
        // One section per group, in the order of userGroups(); toggleSection() uses the section
        // number as an index into that list.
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
    // The numbers come from QML and may belong to rows that a rebuild has since removed, so
    // anything out of range is ignored.
    if (section < 0 || section >= int(targets_.size()) || row < 0 || row >= int(targets_[section].size()))
        return;
    // Copied, not referenced: a toggle that signals a model change runs rebuild(), which clears
    // targets_ while the call is still using the node.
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
    // Copied for the same reason: the model may replace its groups during the toggle.
    const auto group = model_->userGroups()[std::size_t(section)];
    model_->toggleGroup(group);
}

} // namespace orvo

#include "moc_MaintenanceScreenBridge.cpp"
