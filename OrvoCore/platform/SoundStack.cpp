/*
 * Chooses where sound comes from: a stack installed by a caller, else the one the sound module
 * provides, loaded at first use. If the module gives none, a stack that does nothing takes its
 * place, so callers get a usable reference either way. Playing a sound goes through a thin player
 * that looks up the stack at that moment.
 */
#include "platform/SoundStack.h"

#include "platform/AudioServer.h"
#include "platform/Logging.h"
#include "platform/ModuleLocations.h" // generated (OrvoCore/CMakeLists.txt)
#include "platform/ProgramModule.h"
#include "platform/SoundPlayer.h"

namespace orvo {

namespace {

// What a machine without a sound server shows: nothing plays, nothing records, never connected.
class AbsentAudioServer final : public AudioServer {
public:
    bool isConnected() const override { return false; }
    std::vector<AudioPlaybackStream> playbackStreams() const override { return {}; }
    std::vector<AudioRecordStream> recordStreams() const override { return {}; }
    std::vector<AudioInputDevice> inputDevices() const override { return {}; }
    bool isDefaultOutputRunning() const override { return false; }
    Subscription measureLevels(LevelHandler) override { return {}; }
};

class SilentSoundPlayer final : public SoundPlayer {
public:
    void play(const QString&, float) override {}
};

class AbsentSoundStack final : public SoundStack {
public:
    std::shared_ptr<AudioServer> audioServer() override { return std::make_shared<AbsentAudioServer>(); }
    // Null here stands for no camera monitor, so callers must check it, unlike the audio server
    // above.
    std::shared_ptr<CameraMonitor> pipeWireCameras() override { return nullptr; }
    SoundPlayer& soundPlayer() override { return player_; }

private:
    SilentSoundPlayer player_;
};

// Kept apart so that clearing the installed stack returns to the one already loaded, without
// loading again.
SoundStack* installedStack = nullptr;
SoundStack* loadedStack = nullptr;

SoundStack& loadModule()
{
    const ProgramModule module = ProgramModule::load(QStringLiteral(ORVO_SOUND_MODULE_FILE), QStringLiteral(ORVO_SOUND_MODULE_INSTALLED),
                                                     SoundStack::entryPoint);
    // The cast is unchecked: the module's entry must take no arguments and return a SoundStack
    // pointer, which may be null.
    if (module.entry)
        loadedStack = reinterpret_cast<SoundStack* (*)()>(module.entry)();
    if (loadedStack) {
        qCInfo(log::sound(), "sound module loaded: %s", qUtf8Printable(module.place));
        return *loadedStack;
    }
    // Two failures end here: an entry that returned null, logged with the module's place, and a
    // module without an entry, logged with its error.
    qCWarning(log::sound(), "no sound module, so no sound server, cameras through PipeWire or system sounds: %s",
              qUtf8Printable(module.entry ? module.place + QStringLiteral(": its entry gave no stack") : module.error));
    // Never destroyed, as the module's stack is not: what it made may outlive the statics.
    loadedStack = new AbsentSoundStack();
    // The fallback is remembered like a real stack, so a failed load is not tried again.
    return *loadedStack;
}

// Sounds through the stack, which is loaded at the first sound rather than at start.
class StackSoundPlayer final : public SoundPlayer {
public:
    // Looked up on each call, so a stack installed later serves the next sound.
    void play(const QString& systemSoundName, float volume) override { SoundStack::shared().soundPlayer().play(systemSoundName, volume); }
};

SoundPlayer* installedPlayer = nullptr;

} // namespace

SoundStack& SoundStack::shared()
{
    if (installedStack)
        return *installedStack;
    return loadedStack ? *loadedStack : loadModule();
}

void SoundStack::setShared(SoundStack* stack)
{
    // Not owned: the caller keeps the stack alive while it is installed.
    installedStack = stack;
}

SoundPlayer& SoundPlayer::shared()
{
    if (installedPlayer)
        return *installedPlayer;
    // Creating this player loads nothing; the module waits for the first play.
    static StackSoundPlayer stackPlayer;
    return stackPlayer;
}

void SoundPlayer::setShared(SoundPlayer* player)
{
    installedPlayer = player;
}

} // namespace orvo
