/*
 * Exercises the record of which video sources exist and run, with scripted events in place of a
 * PipeWire connection. Each case replays its events in order into a fresh PipeWireVideoSources and
 * checks only the answer that stands after the last one. A separate test checks which nodes are
 * followed at all.
 */
#include "platform/pipewire/PipeWireVideoSources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace orvo;

namespace {

// One registry or node event, as the connection hands it on.
struct Event {
    // The kind decides which of the other fields count: added reads the id and media class, state
    // reads the id and the running flag, removed reads the id alone, and lost reads none of them.
    enum Kind { added, state, removed, lost } kind;
    std::uint32_t id = 0;
    std::string mediaClass = {};
    bool running = false;
};

// These helpers keep the case table readable as a sequence of events; fields they leave out keep
// the defaults of Event.
Event add(std::uint32_t id, std::string mediaClass) { return {Event::added, id, std::move(mediaClass)}; }
Event run(std::uint32_t id) { return {Event::state, id, {}, true}; }
Event stop(std::uint32_t id) { return {Event::state, id, {}, false}; }
Event remove(std::uint32_t id) { return {Event::removed, id}; }
Event lose() { return {Event::lost}; }

struct Case {
    const char* name;
    std::vector<Event> events;
    bool inUse;
};

} // namespace

TEST(PipeWireVideoSourcesTest, RunningVideoSourceMeansCameraInUse)
{
    // Several rows guard against a stale running flag. In the reused id row, 40 is added, runs, is
    // removed and is added again: the new node has told no state yet, so the answer is false.
    // Adding 40 twice without a removal must reset it in the same way. With two cameras, removing
    // idle 46 leaves 40 running and the answer true.
    const std::vector<Case> cases = {
        {"no nodes", {}, false},
        {"a camera announced, its state not yet told", {add(40, "Video/Source")}, false},
        {"a camera running", {add(40, "Video/Source"), run(40)}, true},
        {"a camera back to idle", {add(40, "Video/Source"), run(40), stop(40)}, false},
        {"a running camera unplugged", {add(40, "Video/Source"), run(40), remove(40)}, false},
        {"a running microphone", {add(41, "Audio/Source"), run(41)}, false},
        {"a running video sink and a capturing program's stream", {add(42, "Video/Sink"), run(42), add(43, "Stream/Input/Video"), run(43)}, false},
        {"a node with no media class", {add(44, ""), run(44)}, false},
        {"a state for a node never announced", {run(45)}, false},
        {"two cameras, the idle one unplugged", {add(40, "Video/Source"), add(46, "Video/Source"), run(40), remove(46)}, true},
        {"two cameras, the running one unplugged", {add(40, "Video/Source"), add(46, "Video/Source"), run(40), remove(40)}, false},
        {"an id reused by a new camera", {add(40, "Video/Source"), run(40), remove(40), add(40, "Video/Source")}, false},
        {"an id reused by a microphone", {add(40, "Video/Source"), run(40), remove(40), add(40, "Audio/Source"), run(40)}, false},
        {"a camera announced again without removal", {add(40, "Video/Source"), run(40), add(40, "Video/Source")}, false},
        {"the connection lost while a camera runs", {add(40, "Video/Source"), run(40), lose()}, false},
        {"a camera running after a reconnection", {add(40, "Video/Source"), lose(), add(47, "Video/Source"), run(47)}, true},
    };
    for (const Case& c : cases) {
        // A new object for each case, since the rows reuse ids such as 40 and would otherwise
        // inherit each other's state.
        PipeWireVideoSources sources;
        for (const Event& e : c.events) {
            switch (e.kind) {
            case Event::added: sources.nodeAdded(e.id, e.mediaClass); break;
            case Event::state: sources.nodeStateChanged(e.id, e.running); break;
            case Event::removed: sources.nodeRemoved(e.id); break;
            case Event::lost: sources.clear(); break;
            }
        }
        EXPECT_EQ(sources.isAnyRunning(), c.inUse) << c.name;
    }
}

// Only video sources are bound and followed; everything else is left alone.
TEST(PipeWireVideoSourcesTest, FollowsOnlyVideoSources)
{
    PipeWireVideoSources sources;
    // The return value tells the caller whether the node is followed, and isFollowed must agree
    // with it until the node is removed.
    EXPECT_TRUE(sources.nodeAdded(40, "Video/Source"));
    EXPECT_FALSE(sources.nodeAdded(41, "Audio/Source"));
    EXPECT_TRUE(sources.isFollowed(40));
    EXPECT_FALSE(sources.isFollowed(41));
    sources.nodeRemoved(40);
    EXPECT_FALSE(sources.isFollowed(40));
}
