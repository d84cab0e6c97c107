#pragma once
// The panel's header: the user's avatar opening the account menu (name, Settings, Send Feedback,
// Log Out, Quit), the application's name centred across the row, and the invite button.
#include <QWidget>

#include <QUrl>

#include <optional>

class QLabel;
class QMenu;
class QToolButton;

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::panel {

class PaintedButton;
class PanelAccount;

// "Vornix", or the build variant's name.
QString appDisplayName();

class PanelHeader final : public QWidget {
    Q_OBJECT
public:
    // The user's picture comes from `avatars`, the menu's entries go to `account`; both outlive the
    // header.
    PanelHeader(avatars::AvatarSource& avatars, PanelAccount& account, QWidget* parent = nullptr);

    // The user's display name, id (the letter avatar's colours) and photo address.
    void setUser(const QString& displayName, const QString& userId, const std::optional<QUrl>& avatarURL = {});

signals:
    // The invite button was pressed: the list that holds the header opens its invite field.
    void inviteRequested();

private:
    void updateAvatar();

    avatars::AvatarSource& m_avatars;
    PanelAccount& m_account;
    QToolButton* m_avatar;
    QMenu* m_menu;
    QLabel* m_menuName;
    PaintedButton* m_plus;
    QString m_key;
    QString m_displayName;
    QString m_userId;
    std::optional<QUrl> m_avatarURL;
};

} // namespace vornix::panel
