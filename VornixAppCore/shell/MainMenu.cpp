/*
 * Turns a set of callbacks into the application menu and lends its shortcuts to other windows.
 * build() makes each row through addItem, which gives it an object name; sessionLogsItem later
 * finds its row by that name, so the two strings must stay equal. addShortcutsTo works on a
 * finished menu, since it reads the actions already in it.
 */
#include "VornixAppCore/shell/MainMenu.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

namespace vornix::shell {

namespace {

// The callback is copied into the connection, so the caller's MainMenuActions need not outlive
// build().
QAction* addItem(QMenu* menu, const QString& title, const char* identifier, const std::function<void()>& run,
                 const QKeySequence& shortcut = {})
{
    QAction* action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(identifier));
    action->setShortcut(shortcut);
    // With this context a shortcut fires just in windows the action was added to, which is why
    // addShortcutsTo exists.
    action->setShortcutContext(Qt::WindowShortcut);
    action->setEnabled(static_cast<bool>(run));
    if (run)
        QObject::connect(action, &QAction::triggered, menu, [run] { run(); });
    return action;
}

} // namespace

QMenu* MainMenu::build(const QString& displayName, const MainMenuActions& actions, bool canUploadLogs, QWidget* parent)
{
    auto* menu = new QMenu(displayName, parent);
    menu->setObjectName(QStringLiteral("applicationMenu"));
    addItem(menu, QStringLiteral("About ") + displayName, "aboutMenuItem", actions.showAbout);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Settings\u2026"), "settingsMenuItem", actions.openSettings,
            QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menu->addSeparator();
    addItem(menu, QStringLiteral("Check for Updates\u2026"), "checkForUpdatesMenuItem", actions.checkForUpdates);
    menu->addSeparator();
    QAction* logs = addItem(menu, QStringLiteral("Session Logs\u2026"), "sessionLogsMenuItem", actions.showSessionLogs,
                            QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_L));
    // Hidden rather than left out, so sessionLogsItem still finds the row.
    logs->setVisible(canUploadLogs);
    addItem(menu, QStringLiteral("Send Feedback\u2026"), "feedbackMenuItem", actions.openFeedback);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Quit ") + displayName, "quitMenuItem", actions.quit,
            QKeySequence(Qt::CTRL | Qt::Key_Q));
    return menu;
}

QAction* MainMenu::sessionLogsItem(QMenu* menu)
{
    return menu ? menu->findChild<QAction*>(QStringLiteral("sessionLogsMenuItem")) : nullptr;
}

void MainMenu::addShortcutsTo(QMenu* menu, QWidget* window)
{
    if (!menu || !window)
        return;
    for (QAction* action : menu->actions()) {
        // The window only refers to the action; the menu stays its owner.
        if (!action->isSeparator() && !action->shortcut().isEmpty())
            window->addAction(action);
    }
}

} // namespace vornix::shell
