#pragma once

// The one way the Qt Quick tests leave pictures of their views for a person to look at: PNG images
// in the test's build folder (<build>/tests/<test>/renders), each at the size the window really
// has, in every look (light and dark, and the languages asked for).
//
// QML, after `import OrvoTest`:
//   for (const look of Render.looks(["en", "de"])) {      // {dark, language, suffix: "light-en"}
//       ...apply look.dark and look.language to the view...
//       verify(Render.save(view, "SettingsWindow-general-" + look.suffix, Qt.size(900, 520)))
//   }
// A runner installs it once, in its setup's qmlEngineAvailable:
//   orvo::test::QuickRender::install(engine, QStringLiteral(ORVO_RENDER_DIR));
// A test case over real bridges makes a key a view hands its bridge, and the bridge does not
// declare, fail the test it happens in (FieldTable warns of it):
//   function init() { failOnWarning(/its bridge does not declare/) }
#include <QDeadlineTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantList>

class QQmlEngine;
class QQuickItem;

namespace orvo::test {

class QuickRender final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString directory READ directory CONSTANT)

public:
    explicit QuickRender(QString directory, QObject* parent = nullptr);

    // Makes `Render` (this type, one per engine) importable as `import OrvoTest`.
    static void install(QQmlEngine* engine, const QString& directory);

    QString directory() const { return directory_; }

    // Every look a picture is taken in: light then dark for each language in turn, as
    // {dark: bool, language: string, suffix: "<light|dark>-<language>"}. No languages: English and
    // German.
    Q_INVOKABLE QVariantList looks(const QStringList& languages = {}) const;

    // Draws `item` and saves it as <directory>/<name>.png; true when the file was written. The
    // whole window's content is drawn when the item fills its window, so menus and alerts open
    // over the view are in the picture. The picture is `size` when given (the window's real size),
    // else the item's own. It waits for the images under the item to finish loading (at most 5 s),
    // so no picture shows an icon still missing, then for the window's frame that draws the picture
    // (however long one frame takes: a wall-clock limit there made the picture fail at random).
    Q_INVOKABLE bool save(QQuickItem* item, const QString& name, QSize size = {});
    // Runs events until a layout pass of the item's window changes nothing more (at most 5 s); save
    // does this first, and a test calls it itself before reading a size for the picture.
    Q_INVOKABLE bool settle(QQuickItem* item);

    // The same file for a picture a C++ test grabbed itself (QQuickWindow::grabWindow).
    static bool saveImage(const QString& directory, const QString& name, const QImage& image);

    // What the views of a module name that their bridges do not declare, one finding a line (none:
    // every key is declared). Every QML file in `folder` (a module's qrc folder,
    // ":/Orvo/<Module>/qml") is read for literal keys: `<expression>.values.<key>`, and
    // `<expression>.setValue("<key>"`, `.value("<key>"` or `.edited("<key>"`. `bridges` names the
    // bridge of each expression ("File.qml:expression" for one file alone, before "expression"
    // for all) and the keys come from its `keys`; an expression given as null feeds no bridge (a
    // body an adapter drives). An expression `bridges` does not name is a finding too, so a new
    // view cannot go unchecked.
    Q_INVOKABLE QStringList undeclaredKeys(const QString& folder, const QVariantMap& bridges) const;

private:
    bool settle(QQuickItem* item, QDeadlineTimer deadline);

    QString directory_;
};

} // namespace orvo::test
