#pragma once

namespace orvo {

// The executable's entry: checks for a desktop, makes the application object, hands the launch to
// the application delegate, runs the event loop and flushes on the way out.
class OrvoApp {
public:
    static int run(int argc, char** argv);
    // Set in the environment of a process that Orvo starts to replace itself.
    static constexpr const char* kRelaunchVariable = "ORVO_RELAUNCH";
};

} // namespace orvo
