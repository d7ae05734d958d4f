#pragma once

#include "run/command_queue.h"
#include "run/lab/lab_address.h"

#include <functional>
#include <memory>

namespace pasteurizer {

class WiredRun;

/// A run published to the lab's broker (--lab): the feed on the run's thread and the publisher on a
/// thread of its own, the commands from the broker carried out on the run's thread. Built with the MQTT
/// client (lab_link.cpp) or without it (lab_link_none.cpp, where no command line asks for it).
class LabLink {
public:
    /// Follows `wired`'s run, its checks and its faults for the lab; wired after the checks and before
    /// the run loads. `wired` must outlive it.
    LabLink(const lab::LabSettings& settings, WiredRun& wired);
    ~LabLink();
    LabLink(const LabLink&) = delete;
    LabLink& operator=(const LabLink&) = delete;

    /// Starts publishing: the broker's commands go to the run through `commands`, which must stay until
    /// stop(); `connection` hears (on the publisher's thread) when the connection comes up or goes down.
    /// False, said on standard error, when the publisher cannot start.
    [[nodiscard]] bool start(RunCommands& commands, std::function<void(bool)> connection = {});
    /// Sends what is left and "offline", and ends the publisher; after the run's end. Runs once.
    void stop();

private:
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

} // namespace pasteurizer
