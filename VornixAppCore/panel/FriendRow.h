#pragma once
// One contact of the panel's list: avatar with presence dot, name, status line, the one trailing
// control its call situation calls for, and the Accept/Decline line while the contact rings us.
// The row is kept across refreshes and told its new inputs (setInputs), so hover, the calling
// dots and the ringing pulse run on. A click on the row outside its buttons starts a call only
// while the tap rule holds; the pointer is a hand exactly then.
#include "Platform/Clock.h"
#include "VornixAppCore/panel/PanelPlans.h"

#include <QAbstractButton>

#include <functional>

class QGraphicsOpacityEffect;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
class QWidget;

namespace vornix::avatars {
class AvatarSource;
}

namespace vornix::panel {

class PaintedButton;

// Orange text followed by "..." of which one, two, then three dots show, changing every 0.4 s; the
// width never changes. A new text keeps the dots running.
class CallingDotsLabel final : public QWidget {
    Q_OBJECT
public:
    explicit CallingDotsLabel(platform::Clock& clock, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    platform::Clock& m_clock;
    platform::Timer m_timer;
    QString m_text;
    int m_dotCount = 0;
};

// "Calling you…" in green, pulsing between full and 0.45 opacity every second.
class RingingLabel final : public QWidget {
    Q_OBJECT
public:
    explicit RingingLabel(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    double opacity() const { return m_opacity; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_pulse;
    double m_opacity = 1.0;
};

class FriendRow final : public QAbstractButton {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onTap;
        std::function<void()> onAdd;
        std::function<void()> onAccept;
        std::function<void()> onDecline;
        std::function<void()> onDismissMissed;
        std::function<void()> onCallBackMissed;
        std::function<void()> onCancel; // the ringing outgoing call
    };

    // The contact's picture comes from `avatars`, which outlives the row.
    FriendRow(avatars::AvatarSource& avatars, platform::Clock& clock, QWidget* parent = nullptr);

    void setInputs(const RowInputs& inputs, Actions actions);
    const FriendRowLook& look() const { return m_look; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateAvatar();
    void applyCursor();
    void tapped();

    avatars::AvatarSource& m_avatars;
    RowInputs m_inputs;
    FriendRowLook m_look;
    Actions m_actions;
    bool m_hovered = false;

    QLabel* m_avatar;
    QWidget* m_dot;
    QLabel* m_name;
    RingingLabel* m_ringing;
    QWidget* m_missedLine;
    QLabel* m_missedText;
    QWidget* m_dotsPill;
    CallingDotsLabel* m_dots;
    PaintedButton* m_cancel;
    PaintedButton* m_add;
    PaintedButton* m_call;
    PaintedButton* m_callBack;
    PaintedButton* m_dismiss;
    QLabel* m_stateText;
    QWidget* m_answerLine;
    PaintedButton* m_accept;
    PaintedButton* m_decline;
    QGraphicsOpacityEffect* m_opacity;
    QString m_avatarKey;
};

} // namespace vornix::panel
