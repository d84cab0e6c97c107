/*
 * Runs the feedback panel from opening to thanks. show() raises a visible panel or has build() lay
 * out a new one; each edit passes through textChanged(), which decides whether sending is
 * possible, and send() hands the trimmed text to the service and swaps the form for the thank-you
 * card. The panel can vanish by itself, so a QPointer holds it, while the widgets inside are raw
 * pointers that mean something just as long as that panel lives.
 */
#include "VornixAppCore/feedback/FeedbackFormWindow.h"

#include "Platform/Log.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace vornix::feedback {

namespace theme = ui::theme;

namespace {

// Lays out the inside for a banner of 316 by 42; the caller must set the banner's own frame. From
// the top, the title covers 8 to 22 and the detail 23 to 36.
QWidget* sessionBanner(const SessionContext& context, QWidget* parent)
{
    auto* banner = new QWidget(parent);
    banner->setObjectName(QStringLiteral("feedbackSessionBanner"));
    banner->setAttribute(Qt::WA_StyledBackground);
    // Fixed light colours: the banner reads the same in either appearance.
    banner->setStyleSheet(QStringLiteral("#feedbackSessionBanner { background: rgb(240,245,255); "
                                         "border: 1px solid rgb(209,217,240); border-radius: 8px; }"));
    auto* clip = new ui::SymbolView(QStringLiteral("link"), 14, theme::textSecondary(), banner);
    clip->setGeometry(10, 42 - 10 - 22, 22, 22);
    QLabel* title =
        ui::plainLabel(bannerHeadline(context), theme::font(11, QFont::Medium), theme::textPrimary(), banner);
    title->setObjectName(QStringLiteral("feedbackBannerTitle"));
    title->setGeometry(frameFromBottom(42, 34, 20, 300 - 30, 14));
    QLabel* detail = ui::plainLabel(bannerDetail(context), theme::font(10), theme::textSecondary(), banner);
    detail->setObjectName(QStringLiteral("feedbackBannerDetail"));
    detail->setGeometry(frameFromBottom(42, 34, 6, 300 - 30, 13));
    return banner;
}

// Answers "no call" to every question, so the code below can use m_deps.calls without a null test.
class NoCalls final : public FeedbackCallSource {
public:
    std::optional<QString> primaryPeerId() const override { return std::nullopt; }
    std::optional<QString> pendingPeerId() const override { return std::nullopt; }
    bool isSoloSharing() const override { return false; }
    std::optional<QString> contactName(const QString&) const override { return std::nullopt; }
    std::optional<QString> sessionPeerName(const QString&) const override { return std::nullopt; }
    std::shared_ptr<const stats::DetailedStats> firstSessionStats() const override { return nullptr; }
    std::optional<QDateTime> callConnectedAt() const override { return std::nullopt; }
};

} // namespace

// m_clock is bound through m_deps, not the moved-from parameter, so m_deps must stay declared
// before it. A clock or call source passed in has to outlive this object.
FeedbackFormWindow::FeedbackFormWindow(Dependencies deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_clock(m_deps.clock ? *m_deps.clock : platform::Clock::system())
{
    if (!m_deps.calls) {
        static const NoCalls none;
        m_deps.calls = &none;
    }
}

// The panel has no parent to delete it. The QPointer is null if it is already gone; one that
// close() has set fading is no longer held here and finishes by itself.
FeedbackFormWindow::~FeedbackFormWindow()
{
    delete m_panel.data();
}

void FeedbackFormWindow::show()
{
    // Visibility is tested too, because a panel closed by the window manager is hidden first and
    // deleted a little later; in between, a new one is needed.
    if (m_panel && m_panel->isVisible()) {
        m_panel->raise();
        m_panel->activateWindow();
        return;
    }
    build();
}

void FeedbackFormWindow::build()
{
    const auto context = currentSessionContext(*m_deps.calls, m_deps.app, m_clock.wallNow());
    const int h = context ? heightWithCall : heightWithoutCall;
    auto* panel = new FloatingPanel(QSize(panelWidth, h), theme::windowBackground(), true, m_clock);
    panel->setObjectName(QStringLiteral("feedbackPanel"));
    panel->setWindowTitle(QStringLiteral("Send Feedback"));
    // Closed by other means (the window manager): everything is dropped with it.
    panel->setAttribute(Qt::WA_DeleteOnClose);

    m_form = new QWidget(panel);
    m_form->setGeometry(0, 0, panelWidth, h);
    // Each y is a bottom edge counted up from the panel's foot. Without a call h is 360, so y1 is
    // 252, y4 78 and y6 24. With one h is 412, y4 is 130, the banner takes 78 and y6 is 24 again:
    // heightWithCall must exceed the other height by the banner's 42 and its gap of 10.
    const int y1 = h - 108;
    const int y2 = y1 - 34;
    const int y3 = y2 - 20;
    const int y4 = y3 - 120;
    flameLogo(m_form)->setGeometry(frameFromBottom(h, 150, y1, 80, 80));
    centredLabel(QStringLiteral("We'd love to hear from you"), theme::font(15, QFont::DemiBold), theme::textPrimary(),
                 m_form, frameFromBottom(h, 32, y2, 316, 20), "feedbackTitle");
    centredLabel(QStringLiteral("Your feedback shapes what we build next"), theme::font(12), theme::textSecondary(),
                 m_form, frameFromBottom(h, 32, y3, 316, 16), "feedbackSubtitle");

    m_text = new QPlainTextEdit(m_form);
    m_text->setObjectName(QStringLiteral("feedbackText"));
    m_text->setGeometry(frameFromBottom(h, 32, y4, 316, 100));
    m_text->setFont(theme::font(12));
    m_text->setPlaceholderText(QStringLiteral("Bug, idea, or anything on your mind..."));
    m_text->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: 10px; "
                                         "padding: 4px; }")
                              .arg(theme::cardBackground().name(), theme::separator().name()));
    // The slot uses the send button and the notice, both made further down, so no text may be put
    // in the field before they exist.
    connect(m_text, &QPlainTextEdit::textChanged, this, &FeedbackFormWindow::textChanged);

    int above = y4;
    if (context) {
        const int y5 = y4 - 10 - 42;
        sessionBanner(*context, m_form)->setGeometry(frameFromBottom(h, 32, y5, 316, 42));
        above = y5;
    }
    const int y6 = above - 54;
    m_signInNotice =
        ui::plainLabel(QStringLiteral("Sign in to send feedback."), theme::font(11), theme::danger(), m_form);
    m_signInNotice->setObjectName(QStringLiteral("feedbackSignInNotice"));
    m_signInNotice->setAlignment(Qt::AlignCenter);
    // Fits between the buttons, whose tops are at 62 from the foot, and whatever starts at 78
    // above: the notice covers 63 to 77.
    m_signInNotice->setGeometry(frameFromBottom(h, 32, y6 + 39, 316, 14));
    m_signInNotice->hide();

    auto* cancel = new QPushButton(QStringLiteral("Cancel"), m_form);
    cancel->setObjectName(QStringLiteral("feedbackCancel"));
    cancel->setFlat(true);
    cancel->setFont(theme::font(13));
    cancel->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: %1; }").arg(theme::textSecondary().name()));
    cancel->setGeometry(frameFromBottom(h, 32, y6, 153, 38));
    connect(cancel, &QPushButton::clicked, this, &FeedbackFormWindow::close);

    m_sendButton = new SendButton(QStringLiteral("Send Feedback"), m_form);
    m_sendButton->setObjectName(QStringLiteral("feedbackSend"));
    m_sendButton->setGeometry(frameFromBottom(h, 195, y6, 153, 38));
    m_sendButton->setEnabled(false);
    connect(m_sendButton, &QPushButton::clicked, this, &FeedbackFormWindow::send);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        panel->move(centre.x() - panelWidth / 2, centre.y() - h / 2);
    }
    m_panel = panel;
    panel->fadeIn(0.0);
    m_text->setFocus();
}

void FeedbackFormWindow::textChanged()
{
    // Spaces and line breaks alone are no note. Enabled decides whether clicks count, ready just
    // the colour, so both are set together.
    const bool ready = m_text && !m_text->toPlainText().trimmed().isEmpty();
    m_sendButton->setEnabled(ready);
    m_sendButton->setReady(ready);
    m_signInNotice->hide();
}

void FeedbackFormWindow::send()
{
    // The panel's pointer clears itself when the window is deleted; m_text does not, so it cannot
    // be relied on alone.
    if (!m_panel || !m_text)
        return;
    const QString text = m_text->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    // Without an account the note would be dropped: keep the text and say so.
    if (m_deps.service.isSignedIn && !m_deps.service.isSignedIn()) {
        m_signInNotice->show();
        return;
    }
    // Read afresh, not kept from build(), so the note describes the call as it stands at sending.
    const auto context = currentSessionContext(*m_deps.calls, m_deps.app, m_clock.wallNow());
    FeedbackSubmission note;
    note.kind = QStringLiteral("general");
    note.body = text;
    if (context) {
        note.callId = context->callId;
        if (!context->metadata.empty())
            note.metadata = context->metadata;
    }
    if (m_deps.service.submit)
        m_deps.service.submit(note);
    showConfirmation();
}

void FeedbackFormWindow::showConfirmation()
{
    const int h = m_panel->height();
    // Hidden, not deleted: send() can be running from the click of a button inside this form,
    // which must survive until its signal returns.
    m_form->hide();
    auto* card = new QWidget(m_panel);
    card->setObjectName(QStringLiteral("feedbackThanks"));
    card->setGeometry(0, 0, panelWidth, h);
    // The bottom edge of the check mark, at the top of a centred 190 px block. With h 360 the
    // block spans 85 to 275, y0 is 211 and the Close button sits at 97.
    const int y0 = (h - 190) / 2 + 190 - 64;
    auto* check = new ui::SymbolView(QStringLiteral("check-circle"), 48, theme::success(), card);
    check->setGeometry(frameFromBottom(h, 158, y0, 64, 64));
    centredLabel(QStringLiteral("Thank you!"), theme::font(17, QFont::DemiBold), theme::textPrimary(), card,
                 frameFromBottom(h, 36, y0 - 42, 308, 22), "feedbackThanksTitle");
    centredLabel(QStringLiteral("Your feedback helps us make Vornix better."), theme::font(12), theme::textSecondary(),
                 card, frameFromBottom(h, 36, y0 - 62, 308, 16), "feedbackThanksSubtitle");
    auto* closeButton = new QPushButton(QStringLiteral("Close"), card);
    closeButton->setObjectName(QStringLiteral("feedbackClose"));
    closeButton->setFlat(true);
    closeButton->setFont(theme::font(13));
    closeButton->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: %1; }").arg(theme::textSecondary().name()));
    closeButton->setGeometry(frameFromBottom(h, 150, y0 - 114, 80, 32));
    connect(closeButton, &QPushButton::clicked, this, &FeedbackFormWindow::close);
    card->show();
}

void FeedbackFormWindow::close()
{
    m_text = nullptr;
    m_sendButton = nullptr;
    m_signInNotice = nullptr;
    m_form = nullptr;
    if (FloatingPanel* panel = m_panel) {
        // Let go before the fade, so a show() during it builds a new panel instead of raising the
        // one on its way out.
        m_panel = nullptr;
        QPointer<FloatingPanel> fading = panel;
        // The callback holds the panel by a guarded pointer and not this object, so either may be
        // gone when it runs.
        panel->fadeOut(0.2, [fading] {
            if (fading)
                fading->close(); // deletes it
        });
    }
}

} // namespace vornix::feedback
