#pragma once
// The people rows of the contacts page: the round contact avatar (the cached photo, else the
// letter in the person's colours; it never downloads), the small remove cross, the "Pending" pill,
// and one row with its trailing controls.
#include <QAbstractButton>
#include <QUrl>
#include <QWidget>

#include <optional>

namespace vornix::avatars {
class AvatarSource;
class AvatarView;
} // namespace vornix::avatars

namespace vornix::dashboard {

avatars::AvatarView* makeContactAvatar(avatars::AvatarSource& cache, const QString& id, const QString& name,
                                       const std::optional<QUrl>& avatarURL, int size, QWidget* parent = nullptr);

class ContactRemoveButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ContactRemoveButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }
    bool isHovered() const { return m_hovered; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_hovered = false;
};

class PendingPill : public QWidget {
    Q_OBJECT
public:
    explicit PendingPill(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

struct ContactRowContent {
    QString id;
    QString name;
    QString email;
    std::optional<QUrl> avatarURL;
    bool muted = false;
};

// Avatar (32), name over e-mail, a flexible space, then `trailing`; "contactRow_" + id.
QWidget* makeContactRow(avatars::AvatarSource& cache, const ContactRowContent& content, QWidget* trailing,
                        QWidget* parent = nullptr);

} // namespace vornix::dashboard
