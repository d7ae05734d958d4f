#include "app/lab_link.h"
#include "app/wired_run.h"

// The program without the MQTT client: no command line asks for the lab, so none of this runs.

namespace pasteurizer {

struct LabLink::Parts {};

LabLink::LabLink(const lab::LabSettings& /*settings*/, WiredRun& /*wired*/) {}

LabLink::~LabLink() = default;

bool LabLink::start(RunCommands& /*commands*/, std::function<void(bool)> /*connection*/) {
    printProblem("this build has no MQTT client: --lab is not available");
    return false;
}

void LabLink::stop() {}

} // namespace pasteurizer
