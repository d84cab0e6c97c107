/*
 * Draws the card of a running call and turns its buttons into calls on PanelActions. The
 * constructor lays out the rows once; setInputs() stores the latest inputs and brings the widgets
 * in line with them, with the help of updateAvatar(), updateDuration() and updateShareControl().
 * Clicks leave the inputs alone; new state arrives with a later setInputs(). What the card keeps
 * for itself is the open display picker, the link's copy feedback and the one-second timer of the
 * duration. Copying the link and starting a share are coroutines that can outlast the card, so
 * they check for it after waiting.
 */
#include "VornixAppCore/panel/InCallSection.h"

#include "VornixAppCore/panel/FriendsListModel.h"
#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/SharingViews.h"
#include "VornixAppCore/sharing/DisplayPickerView.h"
#include "VornixAppCore/ui/DigitsLabel.h"
#include "VornixCore/avatars/AvatarSource.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace vornix::panel {

namespace {

// The widest a controlling peer's name is shown, so the sentence keeps to two lines.
constexpr int kControllerNameWidth = 150;

constexpr int avatarSize = 38;

constexpr int cardOutsideX = 10; // the panel's edge to the card's
constexpr int cardInsideX = 14;  // the card's edge to its rows

// The shared look of the card's tiles. expands goes with the stretch of 1 that Share and Mute get
// in their row; the camera starts from the same look and turns it off for a fixed square.
PaintedButton::Look tileLook(const QString& symbol, const QColor& fg, const QColor& bg, const QColor& bgHover)
{
    PaintedButton::Look look;
    look.symbol = symbol;
    look.symbolSize = 14;
    look.font = panelFont(12, QFont::DemiBold);
    look.foreground = fg;
    look.background = bg;
    look.backgroundHover = bgHover;
    look.radius = 8;
    look.padX = 0;
    look.padY = 9;
    look.expands = true;
    return look;
}

} // namespace

// Widgets are made without a parent and get one when their layout takes them in. m_pickerLayout
// and m_controllersLayout are built on their widgets, and members initialise in the order of their
// declaration, so each of those widgets must be declared before its layout.
InCallSection::InCallSection(PanelActions& actions, avatars::AvatarSource& avatars, overlays::StatsToggle& stats,
                             platform::Clock& clock, QWidget* parent)
    : QWidget(parent)
    , m_actions(actions)
    , m_avatars(avatars)
    , m_statsToggle(stats)
    , m_clock(clock)
    , m_avatar(new QLabel)
    , m_title(new ui::ElidingLabel)
    , m_stats(new PaintedButton)
    , m_bars(new ConnectionQualityView(4, 3, 1.5, {3, 5, 7, 10}))
    , m_duration(new ui::DigitsLabel)
    , m_share(new PaintedButton)
    , m_camera(new PaintedButton)
    , m_mute(new PaintedButton)
    , m_picker(new QWidget)
    , m_pickerLayout(new QVBoxLayout(m_picker))
    , m_privacy(new QWidget)
    , m_privacySymbol(new QLabel)
    , m_privacyText(plainLabel({}, panelFont(11), colour::secondary()))
    , m_controllers(new QWidget)
    , m_controllersLayout(new QVBoxLayout(m_controllers))
    , m_link(new PaintedButton)
{
    // A new revision changes the key in updateAvatar(), so the picture is drawn again even though
    // the inputs are the same.
    connect(&m_avatars, &avatars::AvatarSource::revisionChanged, this, [this] { updateAvatar(); });
    setObjectName(QStringLiteral("inCallSection"));
    // The card inside 10/12/10/8 of outer space, with 14/12 inside it. The rows keep the 14 at
    // the sides themselves: the display picker takes the card's whole width, as a full row of
    // devices is wider than the card's inside.
    auto* card = new QVBoxLayout(this);
    // 24 is 12 above the card plus 12 inside it, 20 is 8 below plus 12 inside; paintEvent() draws
    // the card with the same 12 and 8, so change them together.
    card->setContentsMargins(cardOutsideX, 24, cardOutsideX, 20);
    card->setSpacing(10);

    auto* peerRow = new QHBoxLayout;
    peerRow->setContentsMargins(cardInsideX, 0, cardInsideX, 0);
    peerRow->setSpacing(10);
    m_avatar->setFixedSize(avatarSize, avatarSize);
    peerRow->addWidget(m_avatar);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    m_title->setObjectName(QStringLiteral("inCallTitle"));
    m_title->setFont(panelFont(14, QFont::DemiBold));
    setLabelColour(m_title, colour::primary());
    names->addWidget(m_title);
    // The statistics button: the bars and the duration; the bars are the popup's anchor.
    auto* statsLayout = new QHBoxLayout(m_stats);
    statsLayout->setContentsMargins(0, 0, 0, 0);
    statsLayout->setSpacing(4);
    statsLayout->addWidget(m_bars);
    m_duration->setObjectName(QStringLiteral("callDurationLabel"));
    // The panel's own font; its digits keep their places as they change.
    m_duration->setFont(panelFont(11, QFont::Medium));
    // Set before the button is measured below: its fixed width is the hint with this short text
    // plus 30, the room a longer duration grows into.
    m_duration->setText(QStringLiteral("0:00"));
    setLabelColour(m_duration, colour::greenText());
    statsLayout->addWidget(m_duration);
    PaintedButton::Look statsLook;
    statsLook.foreground = Qt::transparent;
    statsLook.padX = 0;
    statsLook.padY = 0;
    statsLook.hoverOpacity = 0.7;
    m_stats->setLook(statsLook);
    m_stats->setObjectName(QStringLiteral("callStatsButton"));
    m_stats->setFixedSize(statsLayout->sizeHint().width() + 30, 16);
    // Aligned, so its fixed width does not cap the column's: the title takes the whole row.
    names->addWidget(m_stats, 0, Qt::AlignLeft);
    peerRow->addLayout(names, 1);

    auto* endCall = new PaintedButton;
    endCall->setObjectName(QStringLiteral("endCallButton"));
    PaintedButton::Look endLook;
    endLook.symbol = QStringLiteral("phone.down.fill");
    endLook.symbolSize = 15;
    endLook.foreground = colour::red();
    endLook.background = colour::withAlpha(colour::red(), 0.1);
    endLook.circle = true;
    endLook.fixedSize = QSize(36, 36);
    endCall->setLook(endLook);
    peerRow->addWidget(endCall);
    card->addLayout(peerRow);

    auto* controls = new QHBoxLayout;
    controls->setContentsMargins(cardInsideX, 0, cardInsideX, 0);
    controls->setSpacing(6);
    controls->addWidget(m_share, 1);
    // The base look of the camera button; setInputs() later swaps just its symbol and colour and
    // keeps the rest, the 36 by 36 size included.
    PaintedButton::Look cameraLook =
        tileLook(QStringLiteral("video.slash.fill"), colour::secondary(), colour::primary(0.05), colour::primary(0.08));
    cameraLook.expands = false;
    cameraLook.fixedSize = QSize(36, 36);
    m_camera->setLook(cameraLook);
    m_camera->setObjectName(QStringLiteral("webcamButton"));
    controls->addWidget(m_camera);
    controls->addWidget(m_mute, 1);
    card->addLayout(controls);

    m_pickerLayout->setContentsMargins(0, 0, 0, 0);
    m_pickerLayout->setSpacing(4);
    m_picker->setObjectName(QStringLiteral("displayPicker"));
    m_picker->hide();
    card->addWidget(m_picker);

    {
        auto* row = new QHBoxLayout(m_privacy);
        row->setContentsMargins(cardInsideX, 0, cardInsideX, 0);
        row->setSpacing(6);
        row->addWidget(m_privacySymbol, 0, Qt::AlignTop);
        m_privacyText->setObjectName(QStringLiteral("sharePrivacyStatus"));
        m_privacyText->setWordWrap(true);
        m_privacyText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(m_privacyText, 1);
        m_privacy->hide();
        card->addWidget(m_privacy);
    }

    m_controllersLayout->setContentsMargins(cardInsideX, 0, cardInsideX, 0);
    m_controllersLayout->setSpacing(10);
    card->addWidget(m_controllers);

    m_link->setObjectName(QStringLiteral("copyInviteLinkButton"));
    card->addWidget(m_link, 0, Qt::AlignHCenter);

    connect(endCall, &QAbstractButton::clicked, this,
            [this] { m_actions.endSession(QStringLiteral("user_button_hangup")); });
    connect(m_camera, &QAbstractButton::clicked, this, [this] { m_actions.toggleWebcam(); });
    connect(m_mute, &QAbstractButton::clicked, this, [this] { m_actions.toggleMute(); });
    connect(m_stats, &QAbstractButton::clicked, this, [this] { m_statsToggle.toggleStatsPopover(m_bars); });
    // The state is read at the click, so one connection serves both meanings of the button. The
    // task from shareFlow() is dropped: a QCoro task starts at once and runs on without its
    // handle.
    connect(m_share, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.isSharing)
            m_actions.stopScreenShare();
        else
            shareFlow();
    });
    connect(m_link, &QAbstractButton::clicked, this, [this] { copyLink(); });
    updateLinkLabel();
}

// Draws the peer's avatar, or two overlapping ones, and keeps the drawing until its key changes.
// It reads m_inputs, and runs on new inputs as well as on a new avatar revision.
void InCallSection::updateAvatar()
{
    const QString name = m_inputs.names.peerName.value_or(QString());
    // Keyed by the peer's id, as the contact list and the call cards key it, so a person keeps one
    // colour everywhere; by the name only where no id is known.
    const QString id = m_inputs.names.peerId.value_or(name);
    const auto& url = m_inputs.names.peerAvatarURL;
    const auto& all = m_inputs.names.allPeerNames;
    const auto& ids = m_inputs.names.allPeerIds;
    // With two others in the call, the second one's avatar overlaps the first.
    std::optional<QString> second;
    QString secondId;
    if (all.size() >= 2) {
        // Finds the other person beside the shown peer. Ids are compared only when there is one
        // per name; otherwise the names are. With id "b" and ids {"a", "b"}, ids[0] differs, so
        // the index is 0 and "a" is the second.
        const size_t at = (ids.size() == all.size() ? ids[0] == id : all[0] == name) ? 1 : 0;
        second = all[at];
        secondId = at < ids.size() && !ids[at].isEmpty() ? ids[at] : all[at];
    }
    // The line breaks keep the fields apart, so "ab" and "c" do not read as "a" and "bc". The
    // revision is part of the key because a picture can arrive under an unchanged URL.
    const QString key = id + u'\n' + name + u'\n' + (url ? url->toString() : QString()) + u'\n'
                        + second.value_or(QString()) + u'\n' + QString::number(m_avatars.revision());
    if (key != m_avatarKey || m_avatar->pixmap().isNull()) {
        m_avatarKey = key;
        const QString letter = m_inputs.names.peerName ? avatarLetter(name) : QStringLiteral("P");
        const QPixmap first = personAvatar(m_avatars, url, letter, id, avatarSize, std::nullopt, 15.0 / avatarSize);
        if (!second) {
            m_avatar->setFixedSize(avatarSize, avatarSize);
            m_avatar->setPixmap(first);
        } else {
            // The second circle spans 18 to 48 across and 8 to 38 down, over the first one's 0 to
            // 30, so they share a strip 12 wide. The extra 2 on the right is room for the ring.
            constexpr int small = 30;
            constexpr int offset = 18;
            const qreal ratio = first.devicePixelRatio();
            // Size in device pixels: at a ratio of 2 the 50 by 38 canvas holds 100 by 76 pixels,
            // and once the ratio is set the painter works in the 50 by 38 units.
            QPixmap pair(QSize(small + offset + 2, avatarSize) * ratio);
            pair.setDevicePixelRatio(ratio);
            pair.fill(Qt::transparent);
            QPainter p(&pair);
            p.setRenderHint(QPainter::Antialiasing);
            p.drawPixmap(QRect(0, 0, small, small),
                         personAvatar(m_avatars, url, letter, id, small, std::nullopt, 15.0 / avatarSize));
            // A ring of the card's colour keeps the two apart.
            p.setPen(Qt::NoPen);
            p.setBrush(colour::windowBackground());
            // Painted after the first avatar and before the second, so it cuts into the first and
            // lies under the second. It is 34 wide, 2 beyond the avatar all round; at the bottom
            // the canvas edge cuts it off.
            p.drawEllipse(QRectF(offset - 2, avatarSize - small - 2, small + 4, small + 4));
            p.drawPixmap(QRect(offset, avatarSize - small, small, small),
                         letterAvatar(avatarLetter(*second), secondId, small, std::nullopt, 15.0 / avatarSize));
            p.end();
            m_avatar->setFixedSize(small + offset + 2, avatarSize);
            m_avatar->setPixmap(pair);
        }
    }
}

void InCallSection::setInputs(const InCallInputs& inputs)
{
    // Stored first, because the update functions called below read m_inputs and not the parameter.
    m_inputs = inputs;
    updateAvatar();
    m_title->setFullText(inCallTitle(inputs.names));
    m_bars->setQuality(inputs.connectionQuality);
    updateDuration();

    PaintedButton::Look cameraLook = m_camera->look();
    cameraLook.symbol = inputs.isWebcamOn ? QStringLiteral("video.fill") : QStringLiteral("video.slash.fill");
    cameraLook.foreground = inputs.isWebcamOn ? colour::green() : colour::secondary();
    m_camera->setLook(cameraLook);

    const QColor muteColour = inputs.isMuted ? colour::orange() : colour::secondary();
    m_mute->setText(inputs.isMuted ? QStringLiteral("Unmute") : QStringLiteral("Mute"));
    // The object name follows the action the next click takes, as the text does, so a lookup by
    // name has to use the current one.
    m_mute->setObjectName(inputs.isMuted ? QStringLiteral("unmuteButton") : QStringLiteral("muteButton"));
    m_mute->setLook(tileLook(inputs.isMuted ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"), muteColour,
                             colour::primary(0.05), colour::primary(0.08)));
    updateShareControl();

    const auto privacy = sharePrivacyLine(inputs.isSharing, inputs.shareScope);
    if (privacy) {
        m_privacySymbol->setPixmap(designSymbol(privacy->symbol, 11, colour::secondary()));
        m_privacyText->setText(privacy->text);
    }
    m_privacy->setVisible(privacy.has_value());

    // Controlling peers, kept by id.
    QSet<QString> present;
    // Takes the rows out of the layout without deleting them: a layout item does not own its
    // widget. They are added back below in the order of the new inputs.
    while (m_controllersLayout->count() > 0)
        delete m_controllersLayout->takeAt(0);
    for (const ControllingPeerRow& peer : inputs.controllingPeers) {
        present.insert(peer.id);
        // For a new id the lookup inserts a null entry, and the reference writes the new row
        // straight into the map.
        QWidget*& row = m_controllerRows[peer.id];
        if (!row) {
            row = new QWidget(m_controllers);
            auto* layout = new QHBoxLayout(row);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(6);
            auto* symbol = new QLabel;
            symbol->setPixmap(designSymbol(QStringLiteral("cursorarrow.rays"), 11, colour::secondary()));
            layout->addWidget(symbol);
            // One sentence that wraps; only the name is shortened, and only when it alone would
            // not fit a line.
            QLabel* nameLabel = plainLabel({}, panelFont(11, QFont::Medium), colour::primary());
            nameLabel->setObjectName(QStringLiteral("controllingPeerName"));
            nameLabel->setWordWrap(true);
            nameLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            layout->addWidget(nameLabel, 1);
            auto* stop = new PaintedButton;
            stop->setObjectName(QStringLiteral("stopControlButton"));
            stop->setText(QStringLiteral("Stop control"));
            stop->setToolTip(QStringLiteral("Take back your mouse and keyboard"));
            PaintedButton::Look look;
            look.font = panelFont(11, QFont::DemiBold);
            look.foreground = colour::secondary();
            look.padX = 0;
            look.padY = 0;
            stop->setLook(look);
            layout->addWidget(stop);
            connect(stop, &QAbstractButton::clicked, this, [this, id = peer.id] { m_actions.stopControl(id); });
        }
        // Done for kept rows too, so a changed name shows. The map holds just the row, which is
        // why the label is found by its object name.
        auto* sentence = row->findChild<QLabel*>(QStringLiteral("controllingPeerName"));
        const QString name = sentence->fontMetrics().elidedText(peer.name, Qt::ElideRight, kControllerNameWidth);
        sentence->setText(name + QStringLiteral(" is controlling this computer"));
        m_controllersLayout->addWidget(row);
    }
    // Drops the rows of peers no longer controlling. deleteLater() matters here, since the row
    // could be the one whose Stop control button is still handling its click. erase() returns the
    // next entry, so the iterator is stepped by hand in the other branch only.
    for (auto it = m_controllerRows.begin(); it != m_controllerRows.end();) {
        if (present.contains(it.key())) {
            ++it;
        } else {
            it.value()->deleteLater();
            it = m_controllerRows.erase(it);
        }
    }
    m_controllers->setVisible(!inputs.controllingPeers.empty());
    m_link->setVisible(inputs.showsInviteLink);
}

// Depends on whether we share and whether the picker is open, so it runs after a change of either.
// The hidden case passes through the else branch and leaves the button with its Share look.
void InCallSection::updateShareControl()
{
    const ShareControlCase c = shareControlCase(m_inputs.isSharing, m_pickerOpen);
    m_share->setVisible(c != ShareControlCase::hidden);
    if (c == ShareControlCase::stop) {
        m_share->setText(QStringLiteral("Stop Sharing"));
        m_share->setObjectName(QStringLiteral("stopScreenShareButton"));
        m_share->setLook(tileLook(QStringLiteral("rectangle.inset.filled.and.person.filled"), colour::orange(),
                                  colour::withAlpha(colour::orange(), 0.08),
                                  colour::withAlpha(colour::orange(), 0.12)));
    } else {
        m_share->setText(QStringLiteral("Share"));
        m_share->setObjectName(QStringLiteral("screenShareButton"));
        m_share->setLook(tileLook(QStringLiteral("rectangle.inset.filled.and.person.filled"), colour::secondary(),
                                  colour::primary(0.05), colour::primary(0.08)));
    }
}

// Measured from the connection time against the wall clock at each call, so late ticks or a hidden
// card do not make the duration drift.
void InCallSection::updateDuration()
{
    m_duration->setText(formatDuration(m_inputs.connectedAt, m_clock.wallNow()));
    setLabelColour(m_duration, colour::greenText()); // follows a switch of look at the next tick
}

void InCallSection::updateLinkLabel()
{
    PaintedButton::Look look;
    look.font = panelFont(11, QFont::Medium);
    look.symbolSize = 11;
    look.spacing = 5;
    look.padX = 0;
    look.padY = 0;
    look.foreground = m_linkFeedback.copied ? colour::green() : colour::tertiary();
    look.hoverOpacity = m_linkFeedback.copied ? 1.0 : 0.7;
    // A failure is looked at first and wins over copied in symbol and text.
    if (m_linkFeedback.failed) {
        look.symbol = QStringLiteral("exclamationmark.circle");
        m_link->setText(QStringLiteral("Couldn't copy the link. Try again."));
    } else if (m_linkFeedback.copied) {
        look.symbol = QStringLiteral("checkmark");
        m_link->setText(QStringLiteral("Copied!"));
    } else {
        look.symbol = QStringLiteral("link");
        m_link->setText(QStringLiteral("Copy invite link"));
    }
    m_link->setLook(look);
}

// Copies the link and shows the outcome on the button for a while. press() may turn the click
// down, in which case nothing is copied.
QCoro::Task<void> InCallSection::copyLink()
{
    if (!m_linkFeedback.press())
        co_return;
    QPointer<InCallSection> self(this);
    PanelActions& actions = m_actions;
    const bool ok = co_await actions.copyInviteLink();
    // The card may have gone with the call while the link was fetched.
    if (!self)
        co_return;
    // The delayed reset hands this token back, so the feedback can tell which attempt the reset
    // belongs to.
    const int token = m_linkFeedback.finish(ok);
    updateLinkLabel();
    // The delay comes in milliseconds; dividing by 1000.0 keeps fractions, so 1500 would give 1.5
    // s.
    m_clock.post(
        platform::fromSeconds(InviteLinkCopyFeedback::resetDelayMs(ok) / 1000.0),
        [this, token] {
            m_linkFeedback.reset(token);
            updateLinkLabel();
        },
        this);
}

// Starts sharing, or opens the picker when displays come back to choose from. An empty optional
// means there is nothing to pick, and the card may be gone by then; either ends the flow.
QCoro::Task<void> InCallSection::shareFlow()
{
    QPointer<InCallSection> self(this);
    PanelActions& actions = m_actions;
    const std::optional<std::vector<DisplayChoice>> displays = co_await actions.startScreenShareOrPickDisplay();
    if (!self || !displays)
        co_return;
    openPicker(*displays);
}

// Share stays clickable while the displays are awaited, so a second answer can find a picker
// already open; clearing the layout first leaves just one.
void InCallSection::openPicker(const std::vector<DisplayChoice>& displays)
{
    while (QLayoutItem* item = m_pickerLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::vector<capture::DisplayInfo> infos;
    for (const DisplayChoice& display : displays) {
        infos.push_back({display.id, display.frame, display.frame.width(), display.frame.height(), display.isMain});
    }
    auto* picker = new sharing::DisplayPickerView(std::move(infos),
                                                  [this](uint32_t id) {
                                                      // On a later turn: the picker goes away with the choice.
                                                      QMetaObject::invokeMethod(
                                                          this,
                                                          [this, id] {
                                                              // Closing first resets m_pickerOpen, so the share
                                                              // control is worked out without the picker before
                                                              // the share starts. With the card as context object,
                                                              // Qt drops the queued call if the card is destroyed
                                                              // first.
                                                              closePicker();
                                                              m_actions.startScreenShare(id);
                                                          },
                                                          Qt::QueuedConnection);
                                                  },
                                                  {});
    m_pickerLayout->addWidget(picker);
    // Pictures are taken only while the menu-bar panel is on screen.
    QPointer<sharing::DisplayPickerView> weak = picker;
    // The notifications report later changes only, so the present state is set here; the panel may
    // have closed while the displays were fetched.
    picker->setMenuOpen(isVisible());
    m_pickerObservers.clear();
    m_pickerObservers.emplace_back(
        panel::vornixMenuPanelDidShow,
        [weak](const platform::Notification&) {
            if (weak) {
                weak->setMenuOpen(true);
            }
        },
        platform::NotificationCenter::defaultCenter());
    m_pickerObservers.emplace_back(
        panel::vornixMenuPanelDidClose,
        [weak](const platform::Notification&) {
            if (weak) {
                weak->setMenuOpen(false);
            }
        },
        platform::NotificationCenter::defaultCenter());
    m_pickerOpen = true;
    m_picker->show();
    updateShareControl();
}

void InCallSection::closePicker()
{
    m_pickerOpen = false;
    // The observers go before the picker: it lives on until the event loop deletes it, and a panel
    // shown in between would mark it open again.
    m_pickerObservers.clear();
    while (QLayoutItem* item = m_pickerLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater(); // no more pictures once it is closed
        }
        delete item;
    }
    m_picker->hide();
    updateShareControl();
}

void InCallSection::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The timer first fires after a second, so the text is brought up to date here. hideEvent()
    // drops the timer, and showing the card again starts a new one.
    updateDuration();
    m_durationTimer = m_clock.repeating(
        platform::fromSeconds(1.0), [this] { updateDuration(); }, this);
}

void InCallSection::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_durationTimer = {};
}

void InCallSection::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect()).adjusted(cardOutsideX, 12, -cardOutsideX, -8);
    QPainterPath shape;
    shape.addRoundedRect(card, 10, 10);
    p.fillPath(shape, colour::controlBackground());
    QPainterPath outline;
    outline.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    p.setPen(QPen(colour::primary(0.08), 1));
    p.drawPath(outline);
}

} // namespace vornix::panel
