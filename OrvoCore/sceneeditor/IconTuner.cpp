/*
 * Backs a tool that composes an icon from two symbols and gives it out as QML text. suggestions()
 * filters the sorted list of commonSymbols(), resolvedPath() looks a name up in the compiled-in
 * resources, and snippet() writes the source. These steps do not call one another to check names:
 * a suggested name or a layer's name is known to have a file only once resolvedPath() returns a
 * path. Apart from the symbol list nothing is kept between calls.
 */
#include "sceneeditor/IconTuner.h"

#include <QFile>

#include <algorithm>

namespace orvo {

namespace {

// asprintf() ignores the user's locale, so the decimal sign is a point, as QML needs; 0.11 becomes
// "0.110".
QString number(double value) { return QString::asprintf("%.3f", value); }

} // namespace

const QStringList& IconTuner::commonSymbols()
{
    // Built and sorted once, at the first call, so names may be added above in any order. Sorting
    // goes by character code: "person.2.fill" comes before "person.fill".
    static const QStringList list = [] {
        QStringList names{"custom_rocket_fill", "circle.fill", "square.fill", "triangle.fill", "star.fill", "heart.fill", "bolt.fill",
                          "moon.fill", "sun.max.fill", "cloud.fill", "drop.fill", "flame.fill", "snow", "tornado", "camera.fill",
                          "message.fill", "phone.fill", "envelope.fill", "gearshape.fill", "bag.fill", "cart.fill", "creditcard.fill",
                          "wand.and.stars", "person.fill", "person.2.fill", "person.3.fill", "person.crop.circle.fill", "figure.walk",
                          "figure.run", "house.fill", "building.fill", "building.2.fill", "lock.fill", "key.fill", "wifi",
                          "dot.radiowaves.left.and.right", "car.fill", "bus.fill", "tram.fill", "bicycle", "airplane",
                          "paperplane.fill", "gamecontroller.fill", "dpad.fill", "play.fill", "pause.fill", "stop.fill",
                          "record.circle.fill", "lanyardcard.fill", "studentdesk", "book.fill", "text.book.closed.fill",
                          "graduationcap.fill", "keyboard", "printer.fill", "scanner.fill", "faxmachine", "desktopcomputer",
                          "laptopcomputer", "command", "option", "shift", "control", "projective", "leaf.fill", "flower.fill",
                          "tree.fill", "pawprint.fill", "ant.fill", "ladybug.fill", "pencil", "paintbrush.fill", "bandage.fill",
                          "cross.case.fill", "heart.text.square.fill", "hammer.fill", "wrench.and.screwdriver.fill",
                          "lightbulb.fill", "hourglass", "alarm.fill"};
        std::sort(names.begin(), names.end());
        return names;
    }();
    return list;
}

QStringList IconTuner::suggestions(const QString& text, int limit)
{
    QStringList out;
    for (const QString& name : commonSymbols()) {
        // Tested before a name is added, so a limit of zero or less gives an empty list. With
        // "person" and a limit of 2 the result is "person.2.fill" and "person.3.fill".
        if (out.size() >= limit)
            break;
        if (text.isEmpty() || name.contains(text, Qt::CaseInsensitive))
            out << name;
    }
    return out;
}

QString IconTuner::resolvedPath(const QString& name)
{
    // An empty name would ask for a file called ".svg", and a slash would lead into another folder
    // of the resources.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QString path = QStringLiteral(":/orvo/icons/%1.svg").arg(name);
    return QFile::exists(path) ? path : QString();
}

QString IconTuner::snippet(const Layers& l)
{
    const QColor tile = l.tile.isValid() ? l.tile.toRgb() : QColor(Qt::black);
    // The radius repeats FocusIconGlyph::cornerRadius as text, so a change there has to be made
    // here by hand. An invalid tile colour, the default of Layers, becomes black, and any alpha is
    // dropped because the snippet writes 1.
    QString text = QStringLiteral("Item {\n"
                                  "    width: size\n"
                                  "    height: size\n"
                                  "    Rectangle {\n"
                                  "        anchors.fill: parent\n"
                                  "        radius: size * 0.23\n"
                                  "        color: Qt.rgba(%1, %2, %3, 1)\n"
                                  "    }\n")
                       .arg(number(tile.redF()), number(tile.greenF()), number(tile.blueF()));
    // An empty name leaves the layer out, whatever its scale and offset. The values go in through
    // a single arg() call, so a "%3" inside a name is not replaced in turn. Offsets are fractions
    // of the side and positive ones move down: 0.11 at a size of 100 is 11 below the centre.
    if (!l.background.isEmpty())
        text += QStringLiteral("    OrvoStyle.Symbol {\n"
                               "        anchors.centerIn: parent\n"
                               "        anchors.verticalCenterOffset: size * %1\n"
                               "        name: \"%2\"\n"
                               "        size: size * %3\n"
                               "        color: \"white\"\n"
                               "    }\n")
                    .arg(number(l.backgroundOffset), l.background, number(l.backgroundScale));
    // Written after the background because QML paints later siblings on top; in the other order
    // the background symbol would cover it.
    if (!l.foreground.isEmpty())
        text += QStringLiteral("    // Cut out of the background symbol: drawn in the tile's colour.\n"
                               "    OrvoStyle.Symbol {\n"
                               "        anchors.centerIn: parent\n"
                               "        anchors.verticalCenterOffset: size * %1\n"
                               "        name: \"%2\"\n"
                               "        size: size * %3\n"
                               "        color: Qt.rgba(%4, %5, %6, 1)\n"
                               "    }\n")
                    .arg(number(l.foregroundOffset), l.foreground, number(l.foregroundScale), number(tile.redF()), number(tile.greenF()),
                         number(tile.blueF()));
    return text + QStringLiteral("}\n");
}

} // namespace orvo
