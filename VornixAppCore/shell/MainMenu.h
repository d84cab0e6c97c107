#pragma once
// The application menu in its Linux form. No global menu bar exists on most desktops, so the
// items live in the tray's context menu (and in the menu bar of a window that has one); their
// shortcuts use Ctrl and also work in the app's own windows once added to them.
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace vornix::shell {

// What the items do. An action left empty leaves its item disabled (the window it opens is not
// part of this build yet).
struct MainMenuActions {
    std::function<void()> showAbout;
    std::function<void()> openSettings;
    std::function<void()> checkForUpdates;
    std::function<void()> showSessionLogs;
    std::function<void()> openFeedback;
    std::function<void()> quit;
};

class MainMenu {
public:
    // Builds the menu titled `displayName`: "About <name>", "Settings…" (Ctrl+,), "Check for
    // Updates…", "Session Logs…" (Ctrl+Alt+Shift+L; hidden unless `canUploadLogs`), "Send
    // Feedback…", "Quit <name>" (Ctrl+Q), with separators between the groups. The menu owns its
    // actions; each action's objectName is its identifier.
    static QMenu* build(const QString& displayName, const MainMenuActions& actions, bool canUploadLogs,
                        QWidget* parent = nullptr);
    // The "Session Logs…" item of a menu made by build().
    static QAction* sessionLogsItem(QMenu* menu);
    // Makes the menu's shortcuts work while `window` is active.
    static void addShortcutsTo(QMenu* menu, QWidget* window);
};

} // namespace vornix::shell
