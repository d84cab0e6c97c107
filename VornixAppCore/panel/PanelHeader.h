#pragma once
// The panel's header: the user's avatar opening the account menu (name, Settings, Send Feedback,
// Log Out, Quit), the application's name centred across the row, and the invite button.
#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QToolButton;

namespace vornix::panel {

class PaintedButton;

// "Vornix", or the build variant's name.
QString appDisplayName();

class PanelHeader final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onShowPreferences;
        std::function<void()> onSendFeedback; // none: the entry does nothing
        std::function<void()> onLogout;       // none: the entry does nothing
        std::function<void()> onQuit;
        std::function<void()> onInvite; // none: the button does nothing
    };

    explicit PanelHeader(Actions actions, QWidget* parent = nullptr);

    // The user's display name and id (the letter avatar's colours).
    void setUser(const QString& displayName, const QString& userId);
    QMenu* accountMenu() const { return m_menu; }

private:
    Actions m_actions;
    QToolButton* m_avatar;
    QMenu* m_menu;
    QLabel* m_menuName;
    PaintedButton* m_plus;
    QString m_key;
};

} // namespace vornix::panel
