/*
 * Describes one user action in the settings view as a plain value: a variant holds one of several
 * small structs, so a receiver branches on the alternative held and two actions can be compared.
 */
#pragma once

#include <QString>

#include <variant>

namespace orvo {

// An edit or click of a value-rendered settings view. `SetValue::id` is "<section>.<field>"
// ("general.enableAutoQuit"); its value is the new value as text ("true", "false", "900").
struct OrvoSettingsAction {
    struct SetValue { QString id; QString value; bool operator==(const SetValue&) const = default; };
    struct AddApplication { QString list; QString bundleIdentifier; bool operator==(const AddApplication&) const = default; };
    struct RemoveApplication { QString list; QString bundleIdentifier; bool operator==(const RemoveApplication&) const = default; };
    struct ChooseApplication { QString list; bool operator==(const ChooseApplication&) const = default; };
    struct OpenSystemSettings { QString pane; bool operator==(const OpenSystemSettings&) const = default; };
    struct OpenExternalDestination { QString destination; bool operator==(const OpenExternalDestination&) const = default; };
    struct RestoreBackup { QString name; bool operator==(const RestoreBackup&) const = default; };
    struct CheckForUpdates { bool operator==(const CheckForUpdates&) const = default; };

    using Value = std::variant<SetValue, AddApplication, RemoveApplication, ChooseApplication, OpenSystemSettings,
                               OpenExternalDestination, RestoreBackup, CheckForUpdates>;
    // A default-constructed action holds the first alternative, a SetValue with empty strings, so
    // reordering the list above changes that default.
    Value value;

    // Compares the alternative first, then its fields: AddApplication and RemoveApplication with
    // the same list and identifier are not equal.
    bool operator==(const OrvoSettingsAction&) const = default;
};

} // namespace orvo
