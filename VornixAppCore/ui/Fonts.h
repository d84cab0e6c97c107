#pragma once
// The interface typeface. The display font the design names is not packaged here; Inter is, and
// it is registered for this process from its installed files before any window is drawn. Where
// it is missing the desktop's sans serif stands in and start-up goes on.
#include <QString>
#include <QStringList>

namespace vornix::ui {

struct FontRegistration {
    QString family;         // the family windows use from now on
    QStringList registered; // files registered for this process
    bool fellBack = false;  // true when no Inter file could be registered
};

// Folder of the installed Inter files (Debian's fonts-inter).
QString defaultInterFolder();

// Registers the Inter weights the interface uses from `folder` and makes the family the
// application's default font. Logs one line saying which family is in use. Files registered by an
// earlier call are not registered twice; the latest call decides the family.
FontRegistration registerInterfaceFonts(const QString& folder = defaultInterFolder());

// The family chosen by registerInterfaceFonts(), or the desktop's sans before it ran.
QString interfaceFamily();

} // namespace vornix::ui
