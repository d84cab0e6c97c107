#pragma once
// The process's own command line and environment, captured first thing in main()
// so that nothing reads them before the automated-run switches are settled.
#include <QString>
#include <QStringList>

#include <map>
#include <string>

namespace vornix::platform {

class ProcessInfo {
public:
    // Call once from main() before anything else; later calls are ignored.
    static void capture(int argc, char** argv);

    // Program name first, as given to main(). Empty when capture() was never called.
    static QStringList arguments();
    // The environment at capture time (or now, when capture() was never called).
    static std::map<std::string, std::string> environment();
    static qint64 processId();
    // Milliseconds since the kernel started this process (10 ms steps): start-up timelines.
    static double millisecondsSinceStart();
};

} // namespace vornix::platform
