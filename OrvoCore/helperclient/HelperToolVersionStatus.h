#pragma once

#include <QString>

namespace orvo {

// How the installed helper's version stands against the one this build wants.
struct HelperToolVersionStatus {
    enum class Kind { available, updateRequired, notInstalled, versionUnavailable, repairRecommended };

    Kind kind = Kind::notInstalled;
    // available: the installed version; updateRequired: the installed one.
    QString current;
    // updateRequired: the wanted version.
    QString target;

    static HelperToolVersionStatus available(QString version) { return {Kind::available, std::move(version), {}}; }
    static HelperToolVersionStatus updateRequired(QString current, QString target) { return {Kind::updateRequired, std::move(current), std::move(target)}; }
    static HelperToolVersionStatus notInstalled() { return {Kind::notInstalled, {}, {}}; }
    static HelperToolVersionStatus versionUnavailable() { return {Kind::versionUnavailable, {}, {}}; }
    static HelperToolVersionStatus repairRecommended() { return {Kind::repairRecommended, {}, {}}; }

    bool operator==(const HelperToolVersionStatus&) const = default;
};

} // namespace orvo
