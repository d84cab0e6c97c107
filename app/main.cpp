#include "Platform/ProcessInfo.h"

#include <QApplication>
#include <QLabel>

#include "VornixCore/events/VUru.h"

int main(int argc, char** argv)
{
    // Captured before anything logs, so the automated-run switches decide where logs go.
    vornix::platform::ProcessInfo::capture(argc, argv);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vornix"));
    vornix::VUru::log(QStringLiteral("[App] Vornix launched"));
    QLabel label(QStringLiteral("Vornix"));
    label.resize(320, 120);
    label.show();
    return QApplication::exec();
}
