/*
 * Registers the installed Inter files with Qt and keeps the chosen family in one process-wide
 * state. registerInterfaceFonts() fills that state and sets the application font from it;
 * interfaceFamily() reads it back later.
 */
#include "VornixAppCore/ui/Fonts.h"

#include "VornixCore/events/VUru.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>

namespace vornix::ui {

namespace {

// The weights the interface draws with; other weights are synthesised from these.
constexpr const char* kInterFiles[] = {"Inter-Regular.otf", "Inter-Medium.otf", "Inter-SemiBold.otf", "Inter-Bold.otf"};

struct FontState {
    QHash<QString, QString> familyOfFile; // registered files and the family each holds
    QString family;
};

FontState& state()
{
    // Built on first use, so it does not depend on the order in which static objects are set up.
    static FontState s;
    return s;
}

QString desktopSans()
{
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

} // namespace

QString defaultInterFolder()
{
    return QStringLiteral("/usr/share/fonts/opentype/inter");
}

FontRegistration registerInterfaceFonts(const QString& folder)
{
    FontRegistration result;
    QString family;
    for (const char* name : kInterFiles) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(name));
        if (!QFileInfo(path).isFile())
            continue;
        auto known = state().familyOfFile.constFind(path);
        // A path already in the map skips the loading but still counts as registered in this
        // call's result.
        if (known == state().familyOfFile.constEnd()) {
            // A file that will not load is skipped, as a missing one is.
            const int id = QFontDatabase::addApplicationFont(path);
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            if (families.isEmpty())
                continue;
            known = state().familyOfFile.insert(path, families.first());
        }
        result.registered.append(path);
        // The first file that yields a family decides it; the files after it only add their
        // weights.
        if (family.isEmpty())
            family = known.value();
    }

    result.fellBack = family.isEmpty();
    result.family = result.fellBack ? desktopSans() : family;
    state().family = result.family;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Starting from the current font keeps its other attributes, such as weight and style.
        QFont appFont = QGuiApplication::font();
        appFont.setFamily(result.family);
        appFont.setPixelSize(13);
        QGuiApplication::setFont(appFont);
    }
    if (result.fellBack)
        VUru::log(QStringLiteral("[App] Interface font not found, using ") + result.family);
    else
        VUru::log(QStringLiteral("[App] Interface font registered: ") + result.family);
    return result;
}

QString interfaceFamily()
{
    // An empty family means no registration has run yet, so the desktop's is looked up afresh at
    // each call.
    return state().family.isEmpty() ? desktopSans() : state().family;
}

} // namespace vornix::ui
