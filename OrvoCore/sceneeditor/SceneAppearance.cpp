/*
 * Offers the icons of a scene, suggests a colour for an icon and settles scene names.
 * checkedName() cleans what was typed before judging it, while freeName() searches for an unused
 * name. Both rely on nameTaken(), so they agree on what a duplicate is. The scenes are passed in
 * at each call and never changed here.
 */
#include "sceneeditor/SceneAppearance.h"

#include "platform/Json.h"
#include "settings/SceneConfig.h"

#include <algorithm>
#include <array>

namespace orvo {

namespace {

// Both the stored and the displayed name count, as a scene may show a text other than the one it
// stores. The comparison is exact, case included. `selfId` must have the form uuidString() gives,
// or a scene would clash with its own name.
bool nameTaken(const QString& name, const std::vector<SceneConfig>& scenes, const QString& selfId)
{
    return std::any_of(scenes.begin(), scenes.end(), [&](const SceneConfig& scene) {
        return uuidString(scene.id) != selfId && (scene.name == name || scene.displayName() == name);
    });
}

} // namespace

const QStringList& SceneAppearance::symbols()
{
    static const QStringList list{
        "custom.work.composite", "custom.game.composite", "heart.fill", "star.fill", "house.fill", "person.fill", "bookmark.fill",
        "tag.fill", "flag.fill", "location.fill", "phone.fill", "envelope.fill", "message.fill", "bubble.left.fill", "video.fill",
        "mic.fill", "speaker.wave.3.fill", "play.fill", "pause.fill", "stop.fill", "music.note", "headphones", "tv.fill",
        "film.fill", "camera.fill", "photo.fill", "book.fill", "gamecontroller.fill", "folder.fill", "doc.fill", "note.text",
        "calendar", "clock.fill", "alarm.fill", "timer", "bell.fill", "briefcase.fill", "paperclip", "pin.fill",
        "paperplane.fill", "desktopcomputer", "laptopcomputer", "iphone", "ipad", "applewatch", "keyboard", "printer.fill",
        "display", "battery.100", "wifi", "antenna.radiowaves.left.and.right", "checkmark.circle.fill", "xmark.circle.fill",
        "plus.circle.fill", "minus.circle.fill", "arrow.right.circle.fill", "arrow.left.circle.fill", "arrow.up.circle.fill",
        "arrow.down.circle.fill", "gear", "slider.horizontal.3", "list.bullet", "square.grid.2x2.fill", "sun.max.fill",
        "moon.fill", "moon.stars.fill", "cloud.fill", "cloud.rain.fill", "snow", "bolt.fill", "flame.fill", "leaf.fill",
        "tree.fill", "drop.fill", "wind", "car.fill", "airplane", "bicycle", "figure.walk", "tram.fill", "ferry.fill",
        "bus.fill", "scooter", "cart.fill", "bag.fill", "creditcard.fill", "giftcard.fill", "dollarsign.circle.fill",
        "heart.text.square.fill", "figure.run", "dumbbell.fill", "sportscourt.fill", "bed.double.fill", "cross.case.fill",
        "fork.knife", "cup.and.saucer.fill", "wineglass.fill", "birthday.cake.fill", "person.2.fill", "person.3.fill",
        "face.smiling.fill", "party.popper.fill", "gift.fill", "balloon.fill", "crown.fill", "sparkles", "shield.fill",
        "lock.fill", "key.fill", "magnifyingglass", "trash.fill", "archivebox.fill", "pawprint.fill", "tortoise.fill",
        "hare.fill", "ladybug.fill", "ant.fill", "popcorn.fill", "theatermasks.fill"};
    return list;
}

std::optional<QString> SceneAppearance::suggestedColorName(const QString& iconName)
{
    struct Rule {
        bool contains; // a keyword of the lower-cased name, else the exact name
        const char* text;
        const char* color;
    };
    // The first match wins, so the order is the priority. Keywords must be in lower case, and
    // colours must be names in FocusColor's palette, as any other is drawn blue. The array size
    // must equal the number of rows: a spare row would be filled with null texts.
    static constexpr std::array<Rule, 18> rules{{
        {true, "game", "cyan"}, {true, "rocket", "cyan"}, {false, "custom.game.composite", "cyan"},
        {false, "custom_rocket_fill", "cyan"}, {true, "sleep", "cyan"}, {false, "bed.double.fill", "cyan"},
        {true, "driving", "gray"}, {false, "car.fill", "gray"}, {true, "fitness", "green"}, {false, "figure.run", "green"},
        {true, "mind", "mint"}, {false, "leaf.fill", "mint"}, {false, "custom_mindfulness", "mint"},
        {true, "read", "orange"}, {false, "book.fill", "orange"}, {true, "person", "purple"}, {true, "work", "teal"},
        {false, "custom.work.composite", "teal"},
    }};
    const QString lower = iconName.toLower();
    // Keywords match anywhere and in any case, exact names only as written: "gamecontroller.fill"
    // gives cyan through "game", while "Car.fill" gives none.
    for (const Rule& rule : rules)
        if (rule.contains ? lower.contains(QLatin1String(rule.text)) : iconName == QLatin1String(rule.text))
            return QString::fromLatin1(rule.color);
    return std::nullopt;
}

SceneAppearance::Name SceneAppearance::checkedName(const QString& typed, const std::vector<SceneConfig>& scenes, const QString& selfId)
{
    QString text;
    text.reserve(typed.size());
    // Replaced by a space, not dropped, so that "Deep" and "Work" on two lines do not run
    // together. The line and paragraph separators are named because they are not in the control
    // category.
    for (const QChar c : typed)
        text.append(c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator ? QChar(u' ') : c);
    // Trimmed before measuring, so that blanks at the ends do not use up the limit.
    text = text.trimmed();
    if (text.size() > nameLimit) {
        int cut = nameLimit;
        // size() counts UTF-16 units, and an emoji outside the basic plane takes two. If the 40th
        // unit is the first half of such a pair, the cut moves to 39 and drops the whole
        // character.
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        // Trimmed again, as the cut may fall just after a blank.
        text = text.left(cut).trimmed();
    }
    if (text.isEmpty())
        return {text, NameProblem::empty};
    // Compared after cleaning and cutting: two long names that share their first 40 units clash.
    if (nameTaken(text, scenes, selfId))
        return {text, NameProblem::taken};
    return {text, NameProblem::none};
}

QString SceneAppearance::problemKey(NameProblem problem)
{
    switch (problem) {
    case NameProblem::none:
        return {};
    case NameProblem::empty:
        return QStringLiteral("A focus mode needs a name.");
    case NameProblem::taken:
        return QStringLiteral("Another focus mode has this name.");
    }
    // Reached only by a value outside the enum. The switch has no default, so compilers can warn
    // when a new problem lacks its text.
    return {};
}

QString SceneAppearance::freeName(const QString& base, const std::vector<SceneConfig>& scenes)
{
    // An empty id stands for no scene, so every existing one is compared.
    if (!nameTaken(base, scenes, {}))
        return base;
    // Counting starts at 2: with "Study" and "Study 2" taken the result is "Study 3". The loop
    // ends because each scene can block at most two candidates, its stored and its displayed name.
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 %2").arg(base).arg(n);
        if (!nameTaken(candidate, scenes, {}))
            return candidate;
    }
}

} // namespace orvo
