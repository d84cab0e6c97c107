/*
 * Asks for a star rating after a connected call and swaps the question for a thank-you card once a
 * rating is sent. present() resets the per-call state, builds the widgets and arms the closing
 * timer; the widgets then call back into hoverStar(), chooseStar(), send() and skip(). The raw
 * widget pointers point into the current panel, so close() clears them before the old panel starts
 * to fade. By then m_panel is empty too, which lets a new panel open while the old one is still
 * fading.
 */
#include "VornixAppCore/feedback/PostCallRatingPanel.h"

#include "VornixAppCore/ui/Appearance.h"

#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/events/VUru.h"

#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVariantAnimation>

namespace vornix::feedback {

namespace theme = ui::theme;

namespace {

// A widget fading in from transparent, for the look only.
void fadeWidgetIn(QWidget* widget, double seconds)
{
    // Opacity is zero before the effect is installed, so the widget is not painted opaque for a
    // frame before the animation begins.
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.0);
    widget->setGraphicsEffect(effect);
    auto* animation = new QVariantAnimation(widget);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(int(seconds * 1000));
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The effect is the connection's context object, so if it is destroyed early the lambda is
    // disconnected and never touches a dead pointer.
    QObject::connect(animation, &QVariantAnimation::valueChanged, effect,
                     [effect](const QVariant& v) { effect->setOpacity(v.toDouble()); });
    // Passing nullptr makes the widget delete its effect, so from then on it paints directly
    // again, without the detour through the effect.
    QObject::connect(animation, &QVariantAnimation::finished, widget, [widget] { widget->setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace

// The clock is read from m_deps because deps has already been moved from. This relies on m_deps
// being declared before m_clock in the class, since members are initialised in declaration order.
PostCallRatingPanel::PostCallRatingPanel(Dependencies deps, QObject* parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_clock(m_deps.clock ? *m_deps.clock : platform::Clock::system())
{
}

PostCallRatingPanel::~PostCallRatingPanel()
{
    // The panel is not given this object as parent, so it is deleted here, at once and without a
    // fade. A panel that close() already handed to its fade is no longer in m_panel and removes
    // itself.
    delete m_panel.data();
}

void PostCallRatingPanel::present(const session::RatingContext& context)
{
    // A group call with no one person to name is asked about "them".
    if (!context.wasConnected)
        return;
    // Must come before the fields are filled: close() resets m_sessionId, so calling it later
    // would wipe the new call's id.
    close();
    m_peerName = context.peerName;
    m_sessionId = context.sessionId;
    m_callDuration = context.callDuration;
    m_callStats = context.callStats;
    // Zero means no star; send() refuses to submit while m_selectedRating is below 1.
    m_hoveredRating = 0;
    m_selectedRating = 0;
    m_confirming = false;

    auto* panel =
        new FloatingPanel(QSize(panelWidth, panelHeight), theme::scheme::windowBackground(false), false, m_clock);
    panel->setObjectName(QStringLiteral("postCallRatingPanel"));
    ui::Appearance::keepLight(panel); // the rating panel has the light look on every desktop
    panel->setWindowTitle(QStringLiteral("Rate your call"));
    // makeContent() reads m_peerName for the question, so the call's fields have to be set by now.
    m_content = makeContent(panel);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        panel->move(centre.x() - panelWidth / 2, centre.y() - panelHeight / 2);
    }
    // Set before scheduleClose(), which ties its timer to m_panel.
    m_panel = panel;
    panel->fadeIn(crossFadeSeconds);
    scheduleClose(autoDismissSeconds);
    VUru::log(QStringLiteral("[E2E] ratingPanelShown sessionId=") + m_sessionId.value_or(QStringLiteral("nil")));
}

QWidget* PostCallRatingPanel::makeContent(FloatingPanel* panel)
{
    // Positions are fixed, with y counted up from the panel's bottom edge: the buttons sit at 24
    // and the logo at 248.
    const int h = panelHeight;
    auto* content = new QWidget(panel);
    content->setGeometry(0, 0, panelWidth, h);

    flameLogo(content)->setGeometry(frameFromBottom(h, 130, 248, 80, 80));
    // The label starts empty because the text is shortened with the label's own font metrics. 268
    // is the label's width, and the tooltip keeps the full question when a long name is cut.
    QLabel* question = centredLabel(QString(), theme::font(15, QFont::DemiBold), theme::scheme::textPrimary(false),
                                    content, frameFromBottom(h, 36, 214, 268, 20), "ratingQuestion");
    const QString full = QStringLiteral("How was your call with ") + m_peerName.value_or(QStringLiteral("them")) + u'?';
    question->setText(question->fontMetrics().elidedText(full, Qt::ElideRight, 268));
    question->setToolTip(full);
    centredLabel(QStringLiteral("Your feedback helps us improve Vornix"), theme::font(12),
                 theme::scheme::textSecondary(false), content, frameFromBottom(h, 36, 194, 268, 16), "ratingSubtitle");

    m_stars = new StarRow(content);
    m_stars->move(frameFromBottom(h, 80, 138, 180, 36).topLeft());
    m_stars->onHover = [this](int star) { hoverStar(star); };
    m_stars->onChoose = [this](int star) { chooseStar(star); };

    m_comment = new PaddedTextField(content);
    m_comment->setObjectName(QStringLiteral("ratingComment"));
    m_comment->setPlaceholderText(QStringLiteral("What could be better? (optional)"));
    m_comment->setGeometry(frameFromBottom(h, 36, 78, 268, 40));
    // Once the user has typed, the panel waits for them.
    m_comment->onTextChange = [this] { cancelAutoDismiss(); };

    // Fits the gap between the buttons and the comment field: the buttons end at 24 + 38 = 62, the
    // notice covers 63 to 77 and the field begins at 78.
    m_signInNotice =
        ui::plainLabel(QStringLiteral("Sign in to send feedback."), theme::font(11), theme::danger(), content);
    m_signInNotice->setObjectName(QStringLiteral("ratingSignInNotice"));
    m_signInNotice->setGeometry(frameFromBottom(h, 36, 63, 268, 14));
    m_signInNotice->hide();

    auto* notNow = new QPushButton(QStringLiteral("Not now"), content);
    notNow->setObjectName(QStringLiteral("ratingNotNow"));
    notNow->setFlat(true);
    notNow->setFont(theme::font(13));
    notNow->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: %1; }").arg(theme::scheme::textSecondary(false).name()));
    notNow->setGeometry(frameFromBottom(h, 36, 24, 129, 38));
    connect(notNow, &QPushButton::clicked, this, &PostCallRatingPanel::skip);

    m_sendButton = new SendButton(QStringLiteral("Send"), content);
    m_sendButton->setObjectName(QStringLiteral("ratingSend"));
    m_sendButton->setGeometry(frameFromBottom(h, 175, 24, 129, 38));
    connect(m_sendButton, &QPushButton::clicked, this, &PostCallRatingPanel::send);
    return content;
}

void PostCallRatingPanel::hoverStar(int star)
{
    // Hover and choice are stored apart, so moving over the stars changes what is lit but not the
    // rating that send() submits.
    m_hoveredRating = star;
    updateStars();
}

void PostCallRatingPanel::chooseStar(int star)
{
    m_selectedRating = star;
    updateStars();
    if (m_sendButton)
        m_sendButton->setReady(true);
    // A chosen star means the user is at it: the panel no longer closes by itself.
    cancelAutoDismiss();
}

void PostCallRatingPanel::updateStars()
{
    // After close() the row can still be on screen, fading, while m_stars is already null; a late
    // hover then ends here.
    if (m_stars)
        m_stars->setLit(litStars(m_hoveredRating, m_selectedRating));
}

void PostCallRatingPanel::send()
{
    // m_confirming is set once a rating has gone out, so a second call cannot submit the same
    // rating twice.
    if (!m_panel || m_confirming)
        return;
    if (m_comment)
        m_comment->clearFocus();
    if (m_selectedRating < 1) {
        shakeStars();
        return;
    }
    // A rating sent without an account is dropped by the client: say so instead of thanking.
    if (m_deps.service.isSignedIn && !m_deps.service.isSignedIn()) {
        // The panel stays open with the rating and comment kept, so Send can be pressed again
        // after signing in. When no isSignedIn function is set, this check is skipped.
        m_signInNotice->show();
        return;
    }
    // A comment of nothing but spaces trims to empty, and the note's body is then left unset.
    const QString comment = m_comment ? m_comment->text().trimmed() : QString();
    // The comment is the user's own words: only the ids and the rating are logged.
    VUru::log(QStringLiteral("[E2E] ratingSubmitSent sessionId=") + m_sessionId.value_or(QStringLiteral("nil"))
              + QStringLiteral(" rating=") + QString::number(m_selectedRating));
    FeedbackSubmission note;
    note.kind = QStringLiteral("rating");
    if (!comment.isEmpty())
        note.body = comment;
    note.rating = m_selectedRating;
    note.sessionId = m_sessionId;
    note.metadata = ratingMetadata(m_deps.app, m_callDuration, m_callStats.get());
    if (m_deps.service.submit)
        m_deps.service.submit(note);
    showConfirmation();
}

void PostCallRatingPanel::shakeStars()
{
    if (!m_stars)
        return;
    // Created once and reused by later panels, as it belongs to this object. The lambda therefore
    // looks up m_stars on each step instead of capturing one row.
    if (!m_shake) {
        m_shake = new QVariantAnimation(this);
        m_shake->setDuration(400);
        m_shake->setStartValue(0);
        m_shake->setEndValue(0);
        // The first and last zeros are the start and end values set above; the loop places the six
        // between them at sevenths of 400 ms. For k = 2, the row is 6 pixels to the positive side
        // after about 114 ms.
        const int offsets[] = {0, -6, 6, -4, 4, -2, 2, 0};
        for (int k = 1; k < 7; ++k)
            m_shake->setKeyValueAt(k / 7.0, offsets[k]);
        connect(m_shake, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            if (m_stars)
                m_stars->setShakeOffset(v.toInt());
        });
    }
    // start() does nothing on a running animation, so stopping first lets a repeated click shake
    // from the beginning.
    m_shake->stop();
    m_shake->start();
}

void PostCallRatingPanel::showConfirmation()
{
    cancelAutoDismiss();
    if (!m_panel)
        return;
    m_confirming = true;
    // Hidden, not deleted: the click being handled may come from the Send button inside it, and
    // m_stars and m_comment still point there.
    if (m_content)
        m_content->hide();
    QWidget* card = makeConfirmation(m_panel);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    card->show();
    fadeWidgetIn(card, crossFadeSeconds + cardFadeInSeconds);
    // The card closes a while after it has fully appeared.
    m_cardShown = m_clock.singleShot(
        platform::fromSeconds(crossFadeSeconds + cardFadeInSeconds), [this] { scheduleClose(confirmationSeconds); },
        m_panel);
}

QWidget* PostCallRatingPanel::makeConfirmation(QWidget* parent)
{
    const int h = panelHeight;
    auto* card = new QWidget(parent);
    card->setObjectName(QStringLiteral("ratingThanks"));
    card->setGeometry(0, 0, panelWidth, h);
    // With a height of 356 the gap is 82 / 2 + 18 = 59, above the minimum of 56, so y0 is 356 - 59
    // - 64 = 233. The stars, title and subtitle hang below it at 171, 129 and 101.
    const int topGap = std::max((h - 28 - 34 - 16 - 196) / 2 + 18, 56);
    const int y0 = h - topGap - 64;

    auto* glow = new QWidget(card);
    glow->setGeometry(frameFromBottom(h, 120, y0 - 18, 100, 100));
    glow->setStyleSheet(QStringLiteral("background: rgba(52,199,89,23); border-radius: 50px;"));
    auto* check = new ui::SymbolView(QStringLiteral("check-circle"), 64, theme::success(), card);
    check->setGeometry(frameFromBottom(h, 138, y0, 64, 64));

    constexpr int starSize = 18;
    constexpr int spacing = 6;
    // Five stars and four gaps make 5 * 18 + 4 * 6 = 114, so the row starts at x = (340 - 114) / 2
    // = 113.
    const int rowWidth = 5 * starSize + 4 * spacing;
    auto* row = new QWidget(card);
    row->setObjectName(QStringLiteral("ratingMiniStars"));
    row->setGeometry(frameFromBottom(h, (panelWidth - rowWidth) / 2, y0 - 62, rowWidth, 24));
    for (int i = 0; i < 5; ++i) {
        // The index starts at zero, so a rating of 3 lights stars 0, 1 and 2.
        const bool lit = m_selectedRating > i;
        auto* star =
            new ui::SymbolView(QStringLiteral("star"), starSize, lit ? StarRow::litColor() : theme::white(0.85), row);
        star->setGeometry(i * (starSize + spacing), (24 - starSize) / 2, starSize, starSize);
    }

    const auto [title, subtitle] = confirmationCopy(m_selectedRating);
    centredLabel(title, theme::font(20, QFont::DemiBold), theme::scheme::textPrimary(false), card,
                 frameFromBottom(h, 28, y0 - 104, 284, 28), "ratingThanksTitle");
    centredLabel(subtitle, theme::font(13), theme::scheme::textSecondary(false), card,
                 frameFromBottom(h, 28, y0 - 132, 284, 20), "ratingThanksSubtitle");
    auto* closeButton = new SubtleButton(QStringLiteral("Close"), card);
    closeButton->setObjectName(QStringLiteral("ratingClose"));
    closeButton->setGeometry(frameFromBottom(h, 114, 28, 112, 34));
    connect(closeButton, &QPushButton::clicked, this, &PostCallRatingPanel::skip);
    return card;
}

void PostCallRatingPanel::scheduleClose(double seconds)
{
    m_autoDismiss = m_clock.singleShot(
        platform::fromSeconds(seconds), [this] { close(); }, m_panel);
}

void PostCallRatingPanel::close()
{
    // Both timers go: a fade-in timer left running would call scheduleClose() and could arm a
    // close for the next panel.
    m_autoDismiss.cancel();
    m_cardShown.cancel();
    m_stars = nullptr;
    m_comment = nullptr;
    m_sendButton = nullptr;
    m_signInNotice = nullptr;
    m_sessionId.reset();
    if (m_shake)
        m_shake->stop();
    // Cleared before the fade starts, so a second close() finds nothing to do.
    if (FloatingPanel* panel = m_panel) {
        m_panel = nullptr;
        m_content = nullptr;
        // The callback holds a guarded pointer and not this object, so it copes with the panel
        // being destroyed before the fade ends.
        QPointer<FloatingPanel> fading = panel;
        panel->fadeOut(fadeOutSeconds, [fading] {
            if (fading) {
                fading->close();
                // Deletion waits for the event loop because this callback is started by the
                // panel's own fade.
                fading->deleteLater();
            }
        });
    }
}

} // namespace vornix::feedback
