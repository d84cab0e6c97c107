#pragma once
// How the application puts its session controller together, in one place: first the interface
// module's parts (call cards and knock queue, first-call celebration, consent cards, viewer
// windows and their transfers, the host's overlays and notices, webcam panels, the rating panel),
// then the process's controller made from them. A part left out stops the launch with its name
// instead of leaving its feature silently dead.
//
// Main thread, once, after the application object exists.
#include <QStringList>

namespace vornix::session {
class SessionController;
}

namespace vornix::application {

class SessionAssembly {
public:
    // Installs the interface module's parts for the process's controller (each once per process).
    static void installInterface(bool alertAtLaunch);
    // The parts the process's controller would be made without; empty when all are there.
    static QStringList missingParts();
    // The parts, checked, then the process's controller.
    static session::SessionController& assemble(bool alertAtLaunch);
};

} // namespace vornix::application
