#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace orvo {

struct SceneConfig;

// What the appearance editor offers and checks: the icons a scene can take, the colour that goes
// with an icon, and the rules a scene's name keeps.
struct SceneAppearance {
    // The icon names offered, in the editor's order; each has a symbol in the set.
    static const QStringList& symbols();
    // The palette colour that suits an icon, or none (the colour then stays as it is).
    static std::optional<QString> suggestedColorName(const QString& iconName);

    // The longest name a scene takes, in characters.
    static constexpr int nameLimit = 40;
    enum class NameProblem { none, empty, taken };
    struct Name {
        QString text;
        NameProblem problem = NameProblem::none;
    };
    // The name as it is stored: line breaks and other control characters become spaces, blanks
    // at either end go, and what is longer than the limit is cut (never inside a character).
    // Refused as empty when nothing is left, and as taken when another scene (not `self`) has it.
    static Name checkedName(const QString& typed, const std::vector<SceneConfig>& scenes, const QString& selfId);
    // The user-visible key of a refusal ("" for none).
    static QString problemKey(NameProblem problem);
    // A name for a new custom scene: `base`, else `base` with the first free number after it.
    static QString freeName(const QString& base, const std::vector<SceneConfig>& scenes);
};

} // namespace orvo
