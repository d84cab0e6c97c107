#pragma once
// The card that asks whether to take the peer's offer of files, then stays for the whole receive:
// the offer (sender, file card with preview, a 30-second countdown, Accept and Decline), then the
// progress (bar, percent and speed, a cross), then the outcome, after which it goes away by itself.
// Holds no transfer logic: it shows what its owner tells it and reports the three choices.
// Main thread only.
#include "Platform/Clock.h"
#include "VornixAppCore/avatars/AvatarView.h"
#include "VornixCore/transfer/TossletMessage.h"
#include "VornixCore/transfer/TossletRecords.h"
#include "VornixCore/transfer/TossletSurfaces.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace vornix::transfer {

class TossletPromptView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 360;
    static constexpr int kHeight = 186;
    static constexpr double cornerRadius = 16;
    // The largest preview picture decoded: the sender's rule is 120 pixels.
    static constexpr int kMaxPreviewSide = 512;

    enum class State { blank, offer, progress, outcome, gone };

    // The sender's picture comes from `avatars`, which outlives the card.
    explicit TossletPromptView(avatars::AvatarSource& avatars, QWidget* parent = nullptr,
                               platform::Clock& clock = platform::Clock::system());
    ~TossletPromptView() override;

    std::function<void()> onAccept;
    std::function<void()> onDecline;
    std::function<void()> onCancel;
    // Shows a saved file in the file manager (the "Show in Folder" button).
    std::function<void(const QString& path)> onReveal;

    void configure(const TossletMessage::Request& offer, const TossletSender& sender);
    void transitionToProgress();
    void update(const TossletProgress& progress);
    void setSavedFilePath(const QString& path) { m_savedPath = path; }
    void showSuccess();
    void showFailure(const QString& reason);
    void showCancelled();
    // Stops everything and takes the card off the screen; safe to call more than once.
    void dismiss();

    // For tests and the automation probe.
    State state() const { return m_state; }
    double fillFraction() const { return m_fill; }
    QColor fillColor() const { return m_fillColor; }
    QToolButton* cancelButton() const { return m_cancel; }

    // A preview from a peer's base64 JPEG text: strict base64, JPEG only, small pictures only.
    static json::Decoded<QImage> decodeThumbnail(const QString& base64);

signals:
    // The card is done; its panel goes.
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The texts' colours for the card's look (light or dark); again on every palette change.
    void applyColours();
    void updateAvatar(avatars::AvatarFetch fetch);
    void layoutChildren();
    void tick();
    // The transfer's end, once it was accepted (else the card goes); `failed` says it in red.
    void showOutcome(const QString& status, const QColor& fill, double dismissAfter, bool failed = false);

    avatars::AvatarSource& m_avatars;
    platform::Clock& m_clock;
    State m_state = State::blank;
    QLabel* m_avatar = nullptr;
    avatars::AvatarPerson m_avatarPerson;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_countdown = nullptr;
    QLabel* m_fileName = nullptr;
    QLabel* m_fileSize = nullptr;
    QLabel* m_ext = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_accept = nullptr;
    QPushButton* m_decline = nullptr;
    QToolButton* m_cancel = nullptr;
    QPushButton* m_showInFolder = nullptr;
    QImage m_thumbnail;
    int m_remaining = 30;
    double m_fill = 0;
    QColor m_fillColor;
    bool m_statusFailed = false; // the status tells of a failure
    std::optional<QString> m_savedPath;
    platform::Timer m_countdownTimer;
};

} // namespace vornix::transfer
