#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "platform/Observable.h"
#include "platform/Signal.h"
#include "settings/FocusDistributionBoundary.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/SceneConfig.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace orvo {

class UserDefaults;

// Owns the scenes and the active scene, keeps both in a defaults store, and follows the Focus
// filter: the filter writes the chosen scene's name into the app-group suite and then posts a
// distributed notification; the manager activates that scene, or clears the active one when the
// name is gone. Main thread only.
class SceneConfigManager final : public ObservableObject {
public:
    static constexpr const char* scenesKey = "savedScenes";
    static constexpr const char* activeKey = "activeSceneId";
    static constexpr const char* focusKey = "activeFocusSceneName";
    // The Focus scene name the last check acted on: only a change of the shared name switches, so
    // a scene the user turned on is not ended by a Focus that merely stayed as it was.
    static constexpr const char* focusSeenKey = "lastSeenFocusSceneName";
    static constexpr const char* linkedKey = "focusLinkedSceneId";
    // Saved with the list: the repairs it has had. The load's repair of built-in scenes runs once,
    // for a list stored before it, so what the user gives them later survives restarts.
    static constexpr const char* scenesVersionKey = "savedScenesVersion";
    static constexpr int scenesVersion = 1;
    // Saved in the same write as the list: each scene's revision, with a digest of the content it
    // stamps, so that the list and its revisions never part, whatever stops a write half-way.
    static constexpr const char* scenesRevisionsKey = "savedScenesRevisions";

    // The revision of one scene as the store last recorded it; the digest is that of the content
    // it stamps (empty for a deletion). A scene whose content does not match its digest, or that
    // has none, was changed here (or by another program) after it was last stamped.
    struct SceneStamp {
        PortableSettingsProfile::ItemRevision revision;
        QString digest;
        bool operator==(const SceneStamp&) const = default;
    };
    // By the identifier's canonical text.
    using SceneStamps = std::map<QString, SceneStamp>;
    using LocalStamp = std::function<PortableSettingsProfile::FieldRevision()>;

    // Loads the scenes from the standard defaults.
    explicit SceneConfigManager(FocusDistributionBoundary boundary = FocusDistributionBoundary::current());
    // Keeps the scenes in the given store alone, never the user's (an in-memory one for samples).
    explicit SceneConfigManager(std::shared_ptr<UserDefaults> ownStore);
    ~SceneConfigManager();
    SceneConfigManager(const SceneConfigManager&) = delete;
    SceneConfigManager& operator=(const SceneConfigManager&) = delete;

    // Assigning either does not save; whoever edits them calls save().
    Published<std::vector<SceneConfig>> scenes{*this, {}, [](std::vector<SceneConfig> v) { return SceneConfig::withCheckedApplicationIds(std::move(v)); }};
    Published<std::optional<QUuid>> activeSceneId{*this, std::nullopt};
    // The scene linked with the desktop's do-not-disturb ("System Focus"): it turns on when
    // do-not-disturb does. At most one; cleared when that scene is deleted. Saved by save().
    Published<std::optional<QUuid>> linkedSceneId{*this, std::nullopt};

    // Receives the history entry of each scene switch.
    std::function<void(const ActivityHistoryEvent&)> activityHistoryRecorder;

    const FocusDistributionBoundary boundary;
    bool useAppGroupContext() const { return useAppGroupContext_; }

    // The first scene whose identifier is the active one.
    std::optional<SceneConfig> activeScene() const;
    std::optional<SceneConfig> linkedScene() const;
    // The first scene with that identifier.
    std::optional<SceneConfig> sceneWithId(const std::optional<QUuid>& id) const;

    // Moves to the app-group suite (once): reloads from it, migrating the standard copy when the
    // suite holds none, checks the Focus state, and from then on checks it whenever the suite changes.
    void connectToAppGroup();
    // Observes the Focus filter's distributed notification. Each call adds one more observer.
    void startListening();

    void save();
    void activate(const QUuid& id);
    // Turns the active scene off: recorded, announced and saved; nothing when none is active.
    void deactivate();
    void activateByName(const QString& name);
    // The scene activateByName would activate: the first with that name (canonically equivalent
    // texts are the same name).
    std::optional<SceneConfig> sceneNamed(const QString& name) const;
    // Appends the template unchanged, fixed identifier included. Refused (false) when a scene with
    // that identifier is already there: identifiers stay unique.
    bool addScene(const SceneConfig& sceneTemplate);
    // The built-in templates that addScene would accept now, in template order.
    std::vector<SceneConfig> availableTemplates() const;
    // Returns the new scene's identifier.
    QUuid addCustomScene(const QString& name, const QString& icon, const QString& colorName);
    void deleteScene(const QUuid& id);
    // Replaces the whole list (an import, a restore) and saves: a change made here. An active scene
    // that is not in the new list is turned off as deactivate() does, so no identifier of a deleted
    // scene stays active.
    void replaceScenes(std::vector<SceneConfig> list);
    // Replaces the whole list with scenes merged from other devices, with their revisions (item
    // revisions keyed "scenes:<identifier>"): nothing of it counts as a change made here.
    void adoptScenes(std::vector<SceneConfig> list, const std::map<QString, PortableSettingsProfile::ItemRevision>& revisions);

    // Stamps the changes made on this device: from then on every change of the scenes is recorded
    // as it is saved, and those made before (by this manager or another program) at once. Without
    // it changes wait unrecorded. `deviceID` is the identifier the stamps carry.
    void setLocalStamp(LocalStamp stamp, QString deviceID = {});
    const SceneStamps& stamps() const { return stamps_; }
    // The scenes with those this version cannot decode, which travel on unchanged.
    std::vector<SceneConfig> scenesForSync() const;
    // The list was read from a store that holds no revisions (written by an earlier version); the
    // sync layer gives them from what it kept then.
    bool hasUnmigratedStamps() const { return unmigratedStamps_; }
    void migrateStamps(SceneStamps stamps);
    // The store lost its revisions rather than never having them: its scenes are not known here,
    // as at a start that found them unreadable.
    void takeStampsAsLost();
    // Stamps past a bound counted as this device's changes made now; stores them, true when one moved.
    bool restampStamps(const portableRevisions::Restamp& restamp);

    // The store every read and write uses, chosen afresh each time: the suite once connected
    // (the standard defaults when it cannot be opened), else the standard defaults.
    std::shared_ptr<UserDefaults> currentDefaults() const;
    void loadScenes();
    void checkFocusState();

private:
    // Takes in the scenes and the active scene after another program changed them in the store.
    void followChangesElsewhere(const std::shared_ptr<UserDefaults>& store);
    void takeInStoredScenes(const std::vector<QString>& keys, const UserDefaults* source);
    void postSceneDidSwitch();
    void recordSwitch(const SceneConfig& scene, bool ended = false);
    void scheduleFocusCheck();
    // Turns off the scene `ending` when it was active and the list no longer holds it.
    bool endActiveSceneIfGone(const std::optional<SceneConfig>& ending);
    // Takes a list as the scenes and those carried unread; `normalize`: a stored list, whose
    // built-in scenes get their template's identity.
    void takeList(const std::vector<SceneConfig>& list, bool normalize);
    // One entry for each identifier stored: of several, the one that changed the scene; `normalize`
    // as for `takeList`.
    std::vector<SceneConfig> oneEntryEach(const std::vector<SceneConfig>& list, bool normalize) const;
    // Gives every change since the last stamp (a scene edited, added or removed here or by another
    // program) one stamp of the local clock; true when something was stamped.
    bool stampUnrecordedChanges();
    // Writes the list, the revisions and the identifiers in one write; `announce`: a changed list
    // is uploaded at once.
    void saveStore(bool announce);

    bool useAppGroupContext_ = false;
    std::shared_ptr<UserDefaults> ownStore_;
    // Dropped with the manager: work posted earlier sees it gone and leaves the manager alone.
    std::shared_ptr<int> aliveToken_ = std::make_shared<int>(0);
    // The suite object whose changes are followed; kept so it (and its file watcher) stays alive.
    std::shared_ptr<UserDefaults> observedSuite_;
    std::vector<Subscription> cancellables_;
    // Our own writes and the re-read inside a check need no further check.
    bool ignoringStoreChanges_ = false;
    bool focusCheckPending_ = false;
    // The scene list as last saved: a save that changes only the active scene (a switch, which
    // stays on this device) starts no upload of the whole profile.
    std::optional<QByteArray> savedScenes_;
    std::vector<SceneConfig> carried_;
    SceneStamps stamps_;
    LocalStamp localStamp_;
    QString localDevice_;
    bool unmigratedStamps_ = false;
    // Scenes whose stored revisions could not be read: the folder's version of each wins, and one the
    // folder has nothing of is this device's own, stamped once the folder has been taken in.
    std::set<QString> undated_;
};

} // namespace orvo
