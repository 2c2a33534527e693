#include "QuickRender.h"

#include "../EventPump.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QEventLoop>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QQuickWindow>
#include <QSharedPointer>
#include <QTimer>
#include <QVariantMap>
#include <QtQuickTest/quicktest.h>

#include <array>

namespace orvo::test {
namespace {

constexpr int kRenderWaitMs = 5000;
// A grab completes with the window's next frame, which comes for certain once asked for; in software,
// under the sanitizers and on a busy machine one frame has taken seconds. This only ends a wait on a
// window that never draws again.
constexpr int kGrabWaitMs = 60000;

// Images under `item` still loading (an Image's status Loading is 2).
bool imagesLoading(QQuickItem* item)
{
    if (item->inherits("QQuickImageBase") && item->property("status").toInt() == 2)
        return true;
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(), [](QQuickItem* child) { return imagesLoading(child); });
}


// What a layout pass can still change: the item's size and implicit size, and its window's size.
std::array<qreal, 6> geometryOf(const QQuickItem* item)
{
    const QQuickWindow* window = item->window();
    return {item->width(), item->height(), item->implicitWidth(), item->implicitHeight(),
            window ? qreal(window->width()) : 0, window ? qreal(window->height()) : 0};
}

} // namespace

QuickRender::QuickRender(QString directory, QObject* parent) : QObject(parent), directory_(std::move(directory))
{
    QDir().mkpath(directory_);
}

void QuickRender::install(QQmlEngine* engine, const QString& directory)
{
    auto* render = new QuickRender(directory, engine);
    qmlRegisterSingletonInstance("OrvoTest", 1, 0, "Render", render);
}

QVariantList QuickRender::looks(const QStringList& languages) const
{
    const QStringList chosen = languages.isEmpty() ? QStringList{QStringLiteral("en"), QStringLiteral("de")} : languages;
    QVariantList out;
    for (const QString& language : chosen)
        for (const bool dark : {false, true})
            out.append(QVariantMap{{QStringLiteral("dark"), dark},
                                   {QStringLiteral("language"), language},
                                   {QStringLiteral("suffix"), QLatin1String(dark ? "dark-" : "light-") + language}});
    return out;
}

bool QuickRender::settle(QQuickItem* item)
{
    if (!item)
        return false;
    return settle(item, QDeadlineTimer(kRenderWaitMs));
}

// A size that follows the content (a window fitted to its view's implicit height) takes more than
// one layout pass, so "settled" is one pass that changes nothing, with no polish left to run.
bool QuickRender::settle(QQuickItem* item, QDeadlineTimer deadline)
{
    auto before = geometryOf(item);
    while (!deadline.hasExpired()) {
        if (QQuickWindow* window = item->window())
            QQuickTest::qWaitForPolish(window, int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::processEvents();
        const auto after = geometryOf(item);
        const QQuickWindow* window = item->window();
        if (after == before && !(window && QQuickTest::qIsPolishScheduled(window)))
            return true;
        before = after;
    }
    return false;
}

bool QuickRender::save(QQuickItem* item, const QString& name, QSize size)
{
    if (!item || name.isEmpty())
        return false;
    // Each wait has its own time: a slow layout pass must not leave the grab no time at all.
    settle(item, QDeadlineTimer(kRenderWaitMs));
    runEventsWithin(kRenderWaitMs / 1000.0, [item] { return !imagesLoading(item); });
    // An item that fills its window is drawn with the window's content, popups included; one
    // larger than its window is drawn alone, whole, rather than the window's content stretched.
    QQuickItem* target = item;
    if (QQuickWindow* window = item->window()) {
        QQuickItem* content = window->contentItem();
        if (content && qRound(item->width()) == qRound(content->width()) && qRound(item->height()) == qRound(content->height()))
            target = content;
    }
    const QSize pictureSize = size.isValid() ? size : QSize(qRound(item->width()), qRound(item->height()));
    QSharedPointer<QQuickItemGrabResult> grab = target->grabToImage(pictureSize);
    if (!grab)
        return false;
    bool ready = false;
    connect(grab.data(), &QQuickItemGrabResult::ready, this, [&ready] { ready = true; });
    runEventsWithin(kGrabWaitMs / 1000.0, [&ready] { return ready; });
    return ready && saveImage(directory_, name, grab->image());
}

bool QuickRender::saveImage(const QString& directory, const QString& name, const QImage& image)
{
    return !image.isNull() && QDir().mkpath(directory) && image.save(QDir(directory).filePath(name + QStringLiteral(".png")));
}

QStringList QuickRender::undeclaredKeys(const QString& folder, const QVariantMap& bridges) const
{
    static const QRegularExpression named(QStringLiteral(
        R"re(([A-Za-z_]\w*(?:\.[A-Za-z_]\w*)*)\.(?:values\.([A-Za-z_]\w*)|(?:setValue|value|edited)\(\s*"([^"]*)"))re"));
    QStringList findings;
    QStringList files;
    for (QDirIterator it(folder, {QStringLiteral("*.qml")}, QDir::Files); it.hasNext();)
        files.append(it.next());
    files.sort();
    if (files.isEmpty())
        findings.append(QStringLiteral("%1: no views to check").arg(folder));
    for (const QString& path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            findings.append(QStringLiteral("%1: unreadable").arg(path));
            continue;
        }
        const QString text = QString::fromUtf8(file.readAll());
        const QString name = QFileInfo(path).fileName();
        for (auto match = named.globalMatch(text); match.hasNext();) {
            const auto m = match.next();
            const QString expression = m.captured(1);
            const QString key = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
            const QString line = QString::number(text.left(m.capturedStart()).count(QLatin1Char('\n')) + 1);
            const QString inFile = name + QLatin1Char(':') + expression;
            const auto bridge = bridges.contains(inFile) ? bridges.value(inFile) : bridges.value(expression);
            if (!bridges.contains(inFile) && !bridges.contains(expression)) {
                findings.append(QStringLiteral("%1:%2: %3 names \"%4\" of no bridge the check knows").arg(name, line, expression, key));
                continue;
            }
            if (bridge.typeId() == QMetaType::Nullptr)
                continue;
            const QObject* object = bridge.value<QObject*>();
            if (!object) {
                findings.append(QStringLiteral("%1:%2: %3 is given no bridge").arg(name, line, expression));
                continue;
            }
            if (!object->property("keys").toStringList().contains(key))
                findings.append(QStringLiteral("%1:%2: %3 has no field \"%4\"").arg(name, line, QString::fromLatin1(object->metaObject()->className()), key));
        }
    }
    return findings;
}

} // namespace orvo::test
