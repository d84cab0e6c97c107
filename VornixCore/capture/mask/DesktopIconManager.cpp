/*
 * Switches the desktop's icon setting off and later writes the old value back, using the user
 * defaults as memory between runs. hide() stores the prior value, the desktop's name and a flag;
 * restore() acts on that flag and clears all three only once nothing is left to put back. A
 * restore that cannot be done leaves them in place, so a later call tries again. At launch,
 * restoreIfNeeded() must run before hide().
 */
#include "VornixCore/capture/mask/DesktopIconManager.h"

#include "Platform/DesktopIconSetting.h"
#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

namespace vornix::capture {

DesktopIconManager& DesktopIconManager::shared()
{
    // The lambda makes a new setting object at each use, so the desktop is looked up when needed
    // and not once at start.
    static DesktopIconManager manager([] { return platform::systemDesktopIconSetting(); },
                                      std::function<platform::UserDefaults&()>(&platform::UserDefaults::standard));
    return manager;
}

// The lambda keeps a reference to the caller's defaults, which must therefore outlive this
// manager.
DesktopIconManager::DesktopIconManager(SettingFactory settings, platform::UserDefaults& defaults)
    : DesktopIconManager(std::move(settings), [&defaults]() -> platform::UserDefaults& { return defaults; })
{
}

DesktopIconManager::DesktopIconManager(SettingFactory settings, std::function<platform::UserDefaults&()> defaults)
    : m_settings(std::move(settings))
    , m_defaults(std::move(defaults))
{
}

bool DesktopIconManager::isHidden() const
{
    return store().boolValue(kHiddenKey, false);
}

void DesktopIconManager::hide()
{
    // A second hide must not go further: if the setting had changed in between, the prior value
    // kept from the first would be overwritten.
    if (isHidden()) {
        return;
    }
    // Both an empty factory and a factory that returns null count as a desktop without the
    // setting.
    auto setting = m_settings ? m_settings() : nullptr;
    if (!setting) {
        if (!m_unsupportedReported) {
            m_unsupportedReported = true;
            platform::Log::print(QStringLiteral("[DesktopIconManager] This desktop has no setting for desktop icons; "
                                                "they stay as they are"));
        }
        return;
    }
    const auto prior = setting->read();
    if (!prior) {
        platform::Log::print(QStringLiteral("[DesktopIconManager] Could not read the ") + setting->desktop()
                             + QStringLiteral(" desktop-icon setting; icons stay as they are"));
        return;
    }
    if (*prior == setting->hiddenValue()) {
        return; // the user keeps the desktop empty already: nothing to hide, nothing to restore
    }
    if (!setting->write(setting->hiddenValue())) {
        platform::Log::print(QStringLiteral("[DesktopIconManager] The ") + setting->desktop()
                             + QStringLiteral(" desktop refused to hide its icons"));
        return;
    }
    // The prior value first: a crash between the two writes must still find what to restore.
    store().setString(kPriorValueKey, *prior);
    store().setString(kPriorDesktopKey, setting->desktop());
    // The flag goes last because isHidden() looks at nothing else: whoever finds it set can expect
    // the two values above to have been stored before it.
    store().setBool(kHiddenKey, true);
}

void DesktopIconManager::restore()
{
    if (!isHidden()) {
        return;
    }
    const auto prior = store().stringValue(kPriorValueKey);
    const auto desktop = store().stringValue(kPriorDesktopKey);
    auto setting = m_settings ? m_settings() : nullptr;
    if (!prior) {
        // Nothing known to put back: the flag alone is cleared.
        platform::Log::print(
            QStringLiteral("[DesktopIconManager] No prior desktop-icon setting was kept; nothing to restore"));
    } else if (!setting || desktop.value_or(QString()) != setting->desktop()) {
        // Another desktop runs now: the one whose icons were hidden is restored at a later launch.
        platform::Log::print(QStringLiteral("[DesktopIconManager] The desktop whose icons were hidden is not running; "
                                            "they are restored when it is"));
        // Returning here keeps the flag and both values. If desktop A was hidden and B runs now,
        // A's value is never written to B.
        return;
    } else if (!setting->write(*prior)) {
        platform::Log::print(QStringLiteral("[DesktopIconManager] Could not restore the ") + setting->desktop()
                             + QStringLiteral(" desktop-icon setting; will try again at the next launch"));
        return;
    }
    // Reached after a successful write, or when no prior value was kept; the flag is then cleared
    // so that later launches do not try again.
    store().remove(kPriorValueKey);
    store().remove(kPriorDesktopKey);
    store().setBool(kHiddenKey, false);
}

void DesktopIconManager::restoreIfNeeded()
{
    // The flag does not tell which run set it, so calling this after a hide() of the current run
    // would undo that hide.
    if (!isHidden()) {
        return;
    }
    platform::Log::print(QStringLiteral("[DesktopIconManager] Crash recovery: restoring desktop icons"));
    restore();
}

} // namespace vornix::capture
