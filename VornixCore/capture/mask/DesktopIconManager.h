#pragma once
// Takes the icons off the desktop while a display is shared and puts the user's own setting back
// afterwards. The user's prior value is kept with a flag in the user defaults, so icons left hidden
// by a crash are restored, to what the user had, at the next launch. Where the desktop has no such
// setting it says so once and does nothing.
//
// Main thread only; each call that acts waits for the desktop's configuration command.
#include <QString>

#include <functional>
#include <memory>

namespace vornix::platform {
class DesktopIconSetting;
class UserDefaults;
} // namespace vornix::platform

namespace vornix::capture {

class DesktopIconManager {
public:
    using SettingFactory = std::function<std::unique_ptr<platform::DesktopIconSetting>()>;

    inline static const QString kHiddenKey = QStringLiteral("vornix.desktopIconsHidden");
    inline static const QString kPriorValueKey = QStringLiteral("vornix.desktopIconsPriorValue");
    inline static const QString kPriorDesktopKey = QStringLiteral("vornix.desktopIconsPriorDesktop");

    // The desktop's own setting and the standard user defaults.
    static DesktopIconManager& shared();

    DesktopIconManager(SettingFactory settings, platform::UserDefaults& defaults);
    // `defaults` is asked at each use (the standard defaults follow an automated run's suite).
    DesktopIconManager(SettingFactory settings, std::function<platform::UserDefaults&()> defaults);

    bool isHidden() const;
    // Hides the icons unless this application already did.
    void hide();
    // Puts the user's prior setting back if this application hid the icons.
    void restore();
    // restore() at launch, with a line saying icons left hidden are being restored.
    void restoreIfNeeded();

private:
    SettingFactory m_settings;
    platform::UserDefaults& store() const { return m_defaults(); }

    std::function<platform::UserDefaults&()> m_defaults;
    bool m_unsupportedReported = false;
};

} // namespace vornix::capture
