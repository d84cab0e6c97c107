/*
 * Shows an incoming offer and follows it through acceptance, progress and outcome until it is
 * dismissed. m_state decides which calls still count: progress needs an accepted offer, and an
 * outcome for an offer never accepted just closes the prompt. Labels and buttons are child widgets
 * placed by hand, while the card, preview and progress bar are painted, so both sets of
 * coordinates have to agree. User choices leave through callbacks, and the end is told by the
 * dismissed signal.
 */
#include "VornixAppCore/transfer/TossletPromptView.h"

#include "VornixCore/avatars/AvatarSource.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/images/BoundedImageReader.h"

#include "VornixAppCore/transfer/TossletPromptModel.h"
#include "VornixAppCore/transfer/TossletTheme.h"

#include <QBuffer>
#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace vornix::transfer {

namespace {

// The colour goes into the palette and not into a style sheet, so setColour() can replace it
// later.
QLabel* plainLabel(QWidget* parent, const QFont& font, const QColor& color, const char* name)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText); // names and labels come from the peer or the service
    label->setFont(font);
    label->setObjectName(QString::fromLatin1(name));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

// Lightness runs from 0 to 255; a window colour in the lower half counts as dark.
bool isDark(const QWidget* w)
{
    return w->palette().color(QPalette::Window).lightness() < 128;
}

void setColour(QLabel* label, const QColor& color)
{
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
}

} // namespace

TossletPromptView::TossletPromptView(avatars::AvatarSource& avatars, QWidget* parent, platform::Clock& clock)
    : QWidget(parent)
    , m_avatars(avatars)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("tossletPrompt"));
    setFixedSize(kWidth, kHeight);
    const QColor label = isDark(this) ? theme::white(1.0, 0.85) : QColor(0, 0, 0, 217);
    const QColor secondary = isDark(this) ? theme::white(1.0, 0.5) : QColor(0, 0, 0, 128);
    const QColor tertiary = isDark(this) ? theme::white(1.0, 0.26) : QColor(0, 0, 0, 66);
    m_avatar = new QLabel(this);
    // Redraws the avatar at each revision of the source, with lookupOnly; configure() is the one
    // that passes fetchMissing.
    connect(&m_avatars, &avatars::AvatarSource::revisionChanged, this,
            [this] { updateAvatar(avatars::AvatarFetch::lookupOnly); });
    m_avatar->setTextFormat(Qt::PlainText);
    m_title = plainLabel(this, theme::font(13, QFont::DemiBold), label, "tossletPromptTitle");
    m_subtitle = plainLabel(this, theme::font(11), secondary, "tossletPromptSubtitle");
    m_countdown = plainLabel(this, theme::monospacedDigits(10), tertiary, "tossletPromptCountdown");
    m_countdown->setText(QStringLiteral("30s"));
    m_countdown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_fileName = plainLabel(this, theme::font(12, QFont::Medium), label, "tossletPromptFileName");
    m_fileSize = plainLabel(this, theme::font(10), tertiary, "tossletPromptFileSize");
    m_ext = plainLabel(this, theme::font(9, QFont::Bold), tertiary, "tossletPromptExtension");
    m_ext->setAlignment(Qt::AlignCenter);
    m_status = plainLabel(this, theme::font(11), secondary, "tossletPromptStatus");
    m_status->hide();

    m_accept = new QPushButton(QStringLiteral("Accept"), this);
    m_accept->setObjectName(QStringLiteral("tossletAcceptButton"));
    m_accept->setFont(theme::font(12, QFont::Medium));
    m_accept->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: rgb(51,199,89); border: none; border-radius: 8px; }"
                       "QPushButton:hover { background: rgb(46,184,79); }"));
    connect(m_accept, &QPushButton::clicked, this, [this] {
        if (onAccept) {
            onAccept();
        }
    });
    m_decline = new QPushButton(QStringLiteral("Decline"), this);
    m_decline->setObjectName(QStringLiteral("tossletDeclineButton"));
    m_decline->setFlat(true);
    m_decline->setFont(theme::font(12));
    connect(m_decline, &QPushButton::clicked, this, [this] {
        if (onDecline) {
            onDecline();
        }
    });
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("tossletPromptCancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel transfer"));
    m_cancel->setAutoRaise(true);
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_cancel->hide();
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (onCancel) {
            onCancel();
        }
    });
    m_showInFolder = new QPushButton(QStringLiteral("Show in Folder"), this);
    m_showInFolder->setObjectName(QStringLiteral("tossletShowInFolder"));
    m_showInFolder->setFlat(true);
    m_showInFolder->setFont(theme::font(11, QFont::Medium));
    m_showInFolder->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; color: rgb(0,122,255); }"));
    m_showInFolder->hide();
    connect(m_showInFolder, &QPushButton::clicked, this, [this] {
        // Both are needed: a path to show and someone to show it.
        if (m_savedPath && onReveal) {
            onReveal(*m_savedPath);
        }
    });
    m_fillColor = theme::amber();
    // Comes after all the children are made, because it reaches into the labels, the decline
    // button, the cross and the folder button.
    applyColours();
    layoutChildren();
}

// Works out all colours afresh from the current palette and m_statusFailed, so it can be called at
// any time after construction. The light and dark values of the main text match: 217 of 255 is
// about 0.85.
void TossletPromptView::applyColours()
{
    const bool dark = isDark(this);
    const QColor label = dark ? theme::white(1.0, 0.85) : QColor(0, 0, 0, 217);
    const QColor secondary = dark ? theme::white(1.0, 0.6) : QColor(0, 0, 0, 140);
    const QColor tertiary = dark ? theme::white(1.0, 0.45) : QColor(0, 0, 0, 115);
    for (QLabel* l : {m_title, m_fileName}) {
        setColour(l, label);
    }
    setColour(m_subtitle, secondary);
    // A failure is said in red, as the app's other failures are; the rest of the status in grey.
    setColour(m_status, m_statusFailed ? theme::red() : secondary);
    for (QLabel* l : {m_countdown, m_fileSize, m_ext}) {
        setColour(l, tertiary);
    }
    // The HexArgb form carries the alpha of this translucent grey; the folder button's colour is
    // opaque, so the plain name is enough there.
    m_decline->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                 .arg(tertiary.name(QColor::HexArgb)));
    // The colour is drawn into the icon's pixels, so the icon has to be made again for new
    // colours.
    m_cancel->setIcon(QIcon(theme::symbol(theme::Symbol::closeCircle, 16, tertiary)));
    m_showInFolder->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; }")
                                      .arg((dark ? QColor(10, 132, 255) : QColor(0, 122, 255)).name()));
}

void TossletPromptView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels carry colours of their own, which a change of the application's palette leaves.
    if (event->type() == QEvent::PaletteChange && m_title != nullptr) {
        applyColours();
        QWidget::update();
    }
}

TossletPromptView::~TossletPromptView() = default;

// Checks the preview in stages: strict Base64, then a JPEG within the side cap, then the decoding
// itself. Each failure comes back as a refusal with its own reason, which configure() writes to
// the log.
json::Decoded<QImage> TossletPromptView::decodeThumbnail(const QString& base64)
{
    // By default the decoder skips characters outside the alphabet; with this flag such input is
    // refused instead of giving altered bytes.
    const auto bytes = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || base64.contains(QChar(0xFFFD))) {
        return json::refused("thumbnail", "not Base64");
    }
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    auto read = images::readBounded(&buffer, "jpeg", {.maxSide = kMaxPreviewSide});
    switch (read.refusal) {
    case images::BoundedRead::Refusal::None: return *std::move(read.image);
    case images::BoundedRead::Refusal::NotThatFormat: return json::refused("thumbnail", "not a JPEG");
    case images::BoundedRead::Refusal::TooLarge:
        return json::refused("thumbnail", QStringLiteral("%1x%2 pixels, over the %3-pixel cap")
                                              .arg(read.size.width())
                                              .arg(read.size.height())
                                              .arg(kMaxPreviewSide)
                                              .toStdString());
    // Leaves the switch for the refusal below it, which also serves as the function's last return.
    case images::BoundedRead::Refusal::DoesNotDecode: break;
    }
    return json::refused("thumbnail", "the JPEG does not decode");
}

void TossletPromptView::updateAvatar(avatars::AvatarFetch fetch)
{
    // 36 is the side of the square that layoutChildren() gives the avatar.
    m_avatar->setPixmap(avatars::avatarPixmap(m_avatars, m_avatarPerson, 36, {}, fetch).pixmap);
}

// Fills in a new offer and starts its countdown. It sets the texts, preview, state and timer, but
// not the visibility of the buttons or the fill, which later states change; so it belongs before
// transitionToProgress().
void TossletPromptView::configure(const TossletMessage::Request& offer, const TossletSender& sender)
{
    const auto texts = TossletPromptTexts::make(offer, sender.label);
    m_title->setText(texts.title);
    m_subtitle->setText(texts.subtitle);
    m_fileName->setText(texts.fileName);
    m_fileSize->setText(texts.sizeLine);
    // A sender without a peerId is identified by name instead.
    m_avatarPerson = {sender.avatarURL ? std::optional<QUrl>(QUrl(*sender.avatarURL)) : std::nullopt, sender.name,
                      sender.peerId.value_or(sender.name), std::nullopt};
    updateAvatar(avatars::AvatarFetch::fetchMissing);
    // Cleared first, so that an offer without a usable preview does not show the one before it.
    m_thumbnail = {};
    if (texts.thumbnailIndex) {
        // The index is set only for a file that has a thumbnail, so the optional can be read
        // without another test.
        auto thumbnail = decodeThumbnail(*offer.files[*texts.thumbnailIndex].thumbnail);
        if (thumbnail) {
            m_thumbnail = *std::move(thumbnail);
        } else {
            // A refused preview does not stop the offer: it is logged, and the document icon is
            // painted in its place.
            VUru::log(QStringLiteral("[Tosslet] offer preview left out: %1")
                          .arg(QString::fromStdString(thumbnail.refusal().reason)));
        }
    }
    m_ext->setText(texts.extension);
    m_ext->setFont(theme::font(texts.extensionPixelSize, QFont::Bold));
    // The extension belongs to the document icon, so a real preview or an empty extension hides
    // it.
    m_ext->setVisible(m_thumbnail.isNull() && !texts.extension.isEmpty());
    m_state = State::offer;
    m_remaining = 30;
    m_countdown->setText(QStringLiteral("30s"));
    m_countdownTimer = m_clock.repeating(
        platform::fromSeconds(1.0), [this] { tick(); }, this);
    layoutChildren();
    QWidget::update();
}

// Runs once a second: the first call shows 29s and the thirtieth 0s, where the timer stops. The
// state stays at offer, so the prompt remains open and Accept still works from the view's side.
void TossletPromptView::tick()
{
    m_remaining -= 1;
    m_countdown->setText(QString::number(m_remaining) + QLatin1Char('s'));
    if (m_remaining <= 0) {
        m_countdownTimer.cancel(); // nothing else at zero: the engine lets the offer run out
    }
}

void TossletPromptView::transitionToProgress()
{
    // A blank view may go straight to progress without an offer. In the later states the call is
    // ignored, so a repeated one does not put "Starting" over a live status or reopen a finished
    // prompt.
    if (m_state != State::offer && m_state != State::blank) {
        return;
    }
    m_countdownTimer.cancel();
    m_state = State::progress;
    m_status->setText(QStringLiteral("Starting\u2026"));
    m_accept->hide();
    m_decline->hide();
    m_countdown->hide();
    m_status->show();
    m_cancel->show();
    layoutChildren();
    QWidget::update();
}

void TossletPromptView::update(const TossletProgress& progress)
{
    // A report that arrives after the outcome would otherwise overwrite the final text and fill.
    if (m_state != State::progress) {
        return;
    }
    m_status->setText(progressStatusText(progress));
    m_fill = std::clamp(progress.overallPercent() / 100.0, 0.0, 1.0);
    layoutChildren();
    QWidget::update();
}

// The common end of success, failure and cancel: it swaps the cross for the final status and
// closes the prompt after dismissAfter seconds. It may follow an earlier outcome, whose text and
// colour it replaces. When the prompt is already gone, dismiss() returns without a second signal.
void TossletPromptView::showOutcome(const QString& status, const QColor& fill, double dismissAfter, bool failed)
{
    if (m_state != State::progress && m_state != State::outcome) {
        dismiss(); // the user never accepted: nothing to show
        return;
    }
    m_state = State::outcome;
    m_cancel->hide();
    // Set before applyColours(), which reads it to choose between red and grey for the status.
    m_statusFailed = failed;
    applyColours();
    m_status->setText(status);
    m_fillColor = fill;
    layoutChildren();
    QWidget::update();
    // The delayed call can outlive the view; the QPointer is null by then, and nothing happens.
    QPointer<TossletPromptView> self(this);
    m_clock.post(
        platform::fromSeconds(dismissAfter),
        [self] {
            if (self) {
                self->dismiss();
            }
        },
        this);
}

void TossletPromptView::showSuccess()
{
    // Read before showOutcome(), which changes m_state. If it is false the prompt has just been
    // dismissed, and there is no bar left to fill.
    const bool wasRunning = m_state == State::progress || m_state == State::outcome;
    showOutcome(QStringLiteral("Transfer complete"), theme::green(), 5.0);
    if (wasRunning) {
        m_fill = 1.0;
        // The saved path has to be set before this call for the folder button to appear.
        m_showInFolder->setVisible(m_savedPath.has_value());
        // The folder button stands right of the status text, so it is placed again now that it may
        // show.
        layoutChildren();
    }
}

void TossletPromptView::showFailure(const QString& reason)
{
    // "Failed to save <name>" says it all; other reasons get the prefix.
    const bool whole = reason.startsWith(QStringLiteral("Failed"));
    // "Failed to save a.txt" stays as it is, while "disk full" becomes "Failed: disk full".
    showOutcome(whole ? reason : QStringLiteral("Failed: ") + reason, theme::red(), 2.5, true);
}

void TossletPromptView::showCancelled()
{
    // The fill stays where the last progress report left it and only turns orange.
    showOutcome(QStringLiteral("Cancelled"), theme::orange(), 2.0);
}

// Can be called from any state and more than once. The state changes before the signal, so a slot
// that calls back in here returns at the first test, and no member is touched after the signal.
void TossletPromptView::dismiss()
{
    m_countdownTimer.cancel();
    if (m_state == State::gone) {
        return;
    }
    m_state = State::gone;
    hide();
    emit dismissed();
}

void TossletPromptView::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

// Has to run after each change of the status text, since that label and the folder button beside
// it depend on the text's width. QRect::right() and bottom() give the last pixel inside, hence the
// many + 1: the card's bottom() is 60 + 72 - 1 = 131, so Accept starts at 131 + 1 + 12 = 144.
void TossletPromptView::layoutChildren()
{
    // Offer state: 14 + 36 + 10 + 72 + 12 + 28 + 14 = 186.
    m_avatar->setGeometry(14, 14, 36, 36);
    const int countdownWidth = 30;
    m_countdown->setGeometry(width() - 14 - countdownWidth, 14 + 18 - 8, countdownWidth, 16);
    const int textLeft = 14 + 36 + 10;
    const int textRight = m_countdown->x() - 8;
    m_title->setGeometry(textLeft, 14 + 2, textRight - textLeft, 17);
    m_subtitle->setGeometry(textLeft, 14 + 19, textRight - textLeft, 15);
    // The same rectangle is written out in paintEvent(); change both together, or the texts leave
    // the painted card.
    const QRect card(10, 14 + 36 + 10, width() - 20, 72);
    const QRect preview(card.left() + 8, card.center().y() - 28 + 1, 56, 56);
    m_ext->setGeometry(preview.left() + 2, preview.center().y() + 10, preview.width() - 4, 12);
    const int nameLeft = preview.right() + 1 + 10;
    m_fileName->setGeometry(nameLeft, card.center().y() + 1 - 16, card.right() - 10 - nameLeft, 16);
    m_fileSize->setGeometry(nameLeft, card.center().y() + 2, card.right() - 10 - nameLeft, 14);
    m_accept->setGeometry(card.left(), card.bottom() + 1 + 12, 72, 28);
    m_decline->setGeometry(m_accept->geometry().right() + 1 + 8, m_accept->y(), 64, 28);
    // Centred on the progress bar: the bar runs from 146 to 154, and the cross from 140 to 160,
    // both around 150.
    m_cancel->setGeometry(width() - 14 - 20, card.bottom() + 1 + 14 + 4 - 10, 20, 20);
    const int statusWidth = m_status->sizeHint().width();
    // Starts 6 below the bar, at 160. The width follows the text but stops at the side margins of
    // 14.
    m_status->setGeometry(14, card.bottom() + 1 + 14 + 8 + 6, std::min(statusWidth, width() - 28), 16);
    m_showInFolder->setGeometry(m_status->geometry().right() + 1 + 8, m_status->y() - 4,
                                m_showInFolder->sizeHint().width(), 24);
}

void TossletPromptView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool dark = isDark(this);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(outline, dark ? QColor(40, 40, 40, 245) : QColor(246, 246, 246, 245));
    // QRectF::bottom() is top plus height, 132 here, so the sums below need no + 1.
    const QRectF card(10, 60, width() - 20, 72);
    QPainterPath cardPath;
    cardPath.addRoundedRect(card, 10, 10);
    p.fillPath(cardPath, dark ? theme::white(1.0, 0.06) : QColor(0, 0, 0, 10));
    const QRectF preview(card.left() + 8, card.center().y() - 28 + 1, 56, 56);
    QPainterPath previewPath;
    previewPath.addRoundedRect(preview, 6, 6);
    p.fillPath(previewPath, dark ? theme::white(1.0, 0.12) : QColor(Qt::white));
    if (!m_thumbnail.isNull()) {
        p.save();
        p.setClipPath(previewPath);
        // Scaled to cover the square, not to fit in it: a 200x100 preview becomes 112x56, is drawn
        // 28 to the left, and the clip cuts 28 off each side.
        const QImage filled = m_thumbnail.scaled(56, 56, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
        p.drawImage(QPointF(preview.left() - (filled.width() - 56) / 2.0, preview.top() - (filled.height() - 56) / 2.0),
                    filled);
        // Drops the clip, which would otherwise also cut off the progress bar.
        p.restore();
    } else {
        const QColor tertiary = dark ? theme::white(1.0, 0.26) : QColor(0, 0, 0, 66);
        p.drawPixmap(QPointF(preview.center().x() - 13, preview.top() + 8),
                     theme::symbol(theme::Symbol::document, 26, tertiary));
    }
    if (m_state == State::progress || m_state == State::outcome) {
        // The bar ends 44 before the right edge: 14 of margin, 20 for the cross and a gap of 10.
        // An outcome keeps this length although the cross is hidden.
        const QRectF bar(14, card.bottom() + 14, width() - 14 - 20 - 10 - 14, 8);
        QPainterPath track;
        track.addRoundedRect(bar, 4, 4);
        p.fillPath(track, dark ? theme::white(1.0, 0.1) : QColor(0, 0, 0, 20));
        QPainterPath fill;
        // m_fill is held between 0 and 1 where it is set, so the fill does not run past the track.
        fill.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * m_fill, bar.height()), 4, 4);
        p.fillPath(fill, m_fillColor);
    }
}

} // namespace vornix::transfer
