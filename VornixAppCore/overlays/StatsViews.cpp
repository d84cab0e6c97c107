/*
 * Builds the popover and the video card from the row tables, then refreshes them in place. Each
 * constructor creates one value label per row and files it under the row's key; update() stores
 * the latest statistics, rewrites the texts through the rows' value functions and recolours a few
 * labels by key. The popover changes colour at once, while the card fades from the colour on show
 * to the new one. Copy in both views goes through copyStats, which uses the statistics stored by
 * the last update().
 */
#include "VornixAppCore/overlays/StatsViews.h"

#include "Platform/SystemInfo.h"
#include "VornixAppCore/ui/Theme.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vornix::overlays {

namespace theme = ui::theme;

namespace {

constexpr double copiedSeconds = 1.5;

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // QLabel otherwise guesses the format and could take a value containing tags for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Changes a copy of the label's own palette so that its other roles are kept. The palette also
// serves as the record of the colour on show: labelColour reads it back when a fade starts.
void setLabelColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

QColor labelColour(const QLabel* label)
{
    return label->palette().color(QPalette::WindowText);
}

QFrame* separator(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setObjectName(QStringLiteral("latencySep"));
    return line;
}

QPushButton* badgeButton(const QString& title, const QFont& font, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFont(font);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void copyStats(const std::optional<stats::LiveStats>& last, const StatsCopyTarget& target, QPushButton* button,
               platform::Clock& clock, platform::Timer& reset, QObject* context)
{
    // Before the first update() there is nothing to copy, so the click leaves the title and the
    // clipboard alone.
    if (!last) {
        return;
    }
    // Either function of the target may be left empty; calling an empty std::function would throw.
    const QString os = target.osVersion ? target.osVersion() : QString();
    if (target.write) {
        target.write(last->diagnosticBlob(clock.wallNow(), os));
    }
    button->setText(QStringLiteral("Copied!"));
    // The reset runs 1.5 s later, when the button may already be gone; the QPointer is null by
    // then and the title change is skipped.
    QPointer<QPushButton> guard(button);
    reset = clock.singleShot(
        platform::fromSeconds(copiedSeconds),
        [guard] {
            if (guard) {
                guard->setText(QStringLiteral("Copy"));
            }
        },
        context);
}

} // namespace

StatsCopyTarget StatsCopyTarget::desktop()
{
    StatsCopyTarget target;
    target.write = [](const QString& text) {
        // The clipboard is looked up at each write, so the target holds no pointer to it.
        if (auto* clipboard = QGuiApplication::clipboard()) {
            clipboard->clear();
            clipboard->setText(text);
        }
    };
    target.osVersion = [] { return platform::SystemInfo::osVersion(); };
    return target;
}

// MARK: popover

ConnectionStatsPopover::ConnectionStatsPopover(bool showsDetailsButton, QWidget* parent, platform::Clock& clock,
                                               StatsCopyTarget copyTarget)
    : QWidget(parent)
    , m_clock(clock)
    , m_copyTarget(std::move(copyTarget))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(12, 10, 12, 10);
    outer->setSpacing(6);
    const QFont nameFont = theme::monospaced(10, QFont::Medium);
    const QFont valueFont = theme::monospaced(10);

    // Shared by the summary and the details. It captures by reference, which holds because it is
    // called only inside this constructor.
    const auto fill = [&](QWidget* stack, const std::vector<StatRow>& rows) {
        auto* layout = new QVBoxLayout(stack);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        for (const auto& row : rows) {
            // A row without a value function gets a line and no entry in m_labels, so update()
            // finds no label for it and passes over it.
            if (!row.value) {
                layout->addWidget(separator(stack));
                continue;
            }
            auto* line = new QHBoxLayout();
            line->setSpacing(8);
            auto* name = plainLabel(row.label, nameFont, stack);
            name->setFixedWidth(78);
            setLabelColour(name, theme::textSecondary());
            auto* value = plainLabel(stats::LiveStats::emptyText(), valueFont, stack);
            value->setObjectName(row.key);
            setLabelColour(value, colorOf(StatTint::label));
            line->addWidget(name);
            line->addWidget(value, 1);
            layout->addLayout(line);
            // A repeated key would replace the earlier label here, and that label would then stay
            // at its empty text.
            m_labels.insert(row.key, value);
        }
    };
    auto* summary = new QWidget(this);
    fill(summary, popoverSummaryRows());
    outer->addWidget(summary);
    m_detailStack = new QWidget(this);
    fill(m_detailStack, popoverDetailRows());
    // Hidden explicitly, so showing the popover does not bring the details up with it;
    // showExpanded() does that.
    m_detailStack->setVisible(false);
    outer->addWidget(m_detailStack);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    const QFont buttonFont = theme::font(10, QFont::Medium);
    if (showsDetailsButton) {
        m_detailsButton = badgeButton(QStringLiteral("Show Details"), buttonFont, this);
        m_detailsButton->setObjectName(QStringLiteral("statsDetailsButton"));
        connect(m_detailsButton, &QPushButton::clicked, this, [this] {
            // Looked up at the click, so the owner can set onShowDetails after construction; while
            // it is empty the click does nothing.
            if (onShowDetails) {
                onShowDetails();
            }
        });
        buttons->addWidget(m_detailsButton);
    }
    m_copyButton = badgeButton(QStringLiteral("Copy"), buttonFont, this);
    m_copyButton->setObjectName(QStringLiteral("statsCopyButton"));
    m_copyButton->setVisible(false);
    connect(m_copyButton, &QPushButton::clicked, this, [this] { copyTapped(); });
    buttons->addWidget(m_copyButton);
    buttons->addStretch(1);
    outer->addLayout(buttons);
}

// Hides QWidget::update(), so a plain repaint request on this type has to name the base class.
void ConnectionStatsPopover::update(const stats::LiveStats& stats)
{
    m_lastStats = stats;
    // The detail labels are refreshed while still hidden, so expanding shows current values
    // without waiting for the next update.
    for (const auto* rows : {&popoverSummaryRows(), &popoverDetailRows()}) {
        for (const auto& row : *rows) {
            if (auto* label = m_labels.value(row.key); label && row.value) {
                label->setText(row.value(stats));
            }
        }
    }
    // These three labels are used without a null check, so "connection", "e2e" and "encoder" must
    // remain rows with a value in the popover's tables.
    setLabelColour(m_labels.value(QStringLiteral("connection")),
                   colorOf(connectionTint(stats.connectionType, StatTint::label)));
    setLabelColour(m_labels.value(QStringLiteral("e2e")), colorOf(e2eTint(stats.e2eMs, StatTint::label)));
    setLabelColour(m_labels.value(QStringLiteral("encoder")), colorOf(encoderTint(stats.encoderLimit)));
}

// Goes one way: nothing collapses the view again. A repeated call is harmless, because the details
// button pointer is null after the first.
void ConnectionStatsPopover::showExpanded()
{
    m_expanded = true;
    m_detailStack->setVisible(true);
    m_copyButton->setVisible(true);
    if (m_detailsButton) {
        m_detailsButton->hide();
        // This can run from the button's own click, through onShowDetails. Deleting the button
        // directly would destroy it while its signal is still being delivered, so it is hidden now
        // and deleted from the event loop.
        m_detailsButton->deleteLater();
        m_detailsButton = nullptr;
    }
}

void ConnectionStatsPopover::copyTapped()
{
    copyStats(m_lastStats, m_copyTarget, m_copyButton, m_clock, m_copyReset, this);
}

// MARK: card over the video

DebugStatsOverlay::DebugStatsOverlay(QWidget* parent, platform::Clock& clock, StatsCopyTarget copyTarget)
    : QWidget(parent)
    , m_clock(clock)
    , m_copyTarget(std::move(copyTarget))
{
    // Leaves the corners outside the rounded card see-through; paintEvent fills the rest.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(cardWidth);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 8, 10, 8);
    stack->setSpacing(2);

    auto* title = new QHBoxLayout();
    title->setSpacing(8);
    auto* heading = plainLabel(QStringLiteral("Live Stats"), theme::monospaced(11, QFont::Bold), this);
    setLabelColour(heading, Qt::white);
    title->addWidget(heading);
    title->addStretch(1);
    m_copyButton = badgeButton(QStringLiteral("Copy"), theme::monospaced(9, QFont::Medium), this);
    m_copyButton->setObjectName(QStringLiteral("statsCopyButton"));
    // A push button draws its title with ButtonText, so setLabelColour, which sets WindowText,
    // would not serve here.
    QPalette buttonPalette = m_copyButton->palette();
    buttonPalette.setColor(QPalette::ButtonText, Qt::white);
    m_copyButton->setPalette(buttonPalette);
    connect(m_copyButton, &QPushButton::clicked, this, [this] { copyTapped(); });
    title->addWidget(m_copyButton);
    stack->addLayout(title);
    stack->addWidget(separator(this));

    const QFont nameFont = theme::monospaced(10, QFont::Medium);
    const QFont valueFont = theme::monospaced(10);
    for (const auto& row : overlayRows()) {
        // Tested by key because "screenRtt" has no value function either, yet needs a label.
        if (row.key == QStringLiteral("latencySep")) {
            stack->addWidget(separator(this));
            continue;
        }
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        auto* name = plainLabel(row.label, nameFont, this);
        name->setFixedWidth(72);
        setLabelColour(name, theme::white(0.75));
        auto* value = plainLabel(stats::LiveStats::emptyText(), valueFont, this);
        value->setObjectName(row.key);
        setLabelColour(value, Qt::white);
        line->addWidget(name);
        line->addWidget(value, 1);
        stack->addLayout(line);
        m_labels.insert(row.key, value);
        // Matches the white just given to the label, so a first tint of white starts no fade.
        m_targets.insert(row.key, QColor(Qt::white));
    }
}

void DebugStatsOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.75f));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

void DebugStatsOverlay::update(const stats::LiveStats& stats)
{
    m_lastStats = stats;
    for (const auto& row : overlayRows()) {
        // "screenRtt" has a label but no value function, so the text set by updateScreenLatency()
        // survives this loop.
        if (auto* label = m_labels.value(row.key); label && row.value) {
            label->setText(row.value(stats));
        }
    }
    changeColour(QStringLiteral("connection"), colorOf(connectionTint(stats.connectionType, StatTint::green)));
    changeColour(QStringLiteral("encoder"), colorOf(encoderTint(stats.encoderLimit)));
    changeColour(QStringLiteral("e2e"), colorOf(e2eTint(stats.e2eMs, StatTint::white)));
}

void DebugStatsOverlay::updateScreenLatency(const QString& text)
{
    if (auto* label = m_labels.value(QStringLiteral("screenRtt"))) {
        label->setText(text);
    }
    changeColour(QStringLiteral("screenRtt"), colorOf(screenLatencyTint(text)));
}

void DebugStatsOverlay::changeColour(const QString& key, const QColor& colour)
{
    QLabel* label = m_labels.value(key);
    // The comparison is with the colour being faded to, not the one on show. Updates that repeat a
    // tint during a fade therefore let it run on instead of restarting it each time.
    if (!label || m_targets.value(key) == colour) {
        return;
    }
    m_targets.insert(key, colour);
    Fade& fade = m_fades[key];
    // Starts from the colour on show, so a change in mid-fade continues from the blend without a
    // jump.
    fade.from = labelColour(label);
    fade.to = colour;
    fade.startedAt = m_clock.monotonicSeconds();
    QPointer<QLabel> guard(label);
    // Each key has its own timer, so several labels can fade at once. The callback finds its Fade
    // again by key and does nothing if the label has gone.
    fade.timer = m_clock.repeating(
        platform::fromSeconds(0.016),
        [this, key, guard] {
            auto it = m_fades.find(key);
            if (!guard || it == m_fades.end()) {
                return;
            }
            // Progress follows the clock and not the number of ticks, so late ticks do not
            // lengthen the fade. After 0.1 s of 0.25 s, t is 0.4, and a channel going from 1.0 to
            // 0.0 stands at 0.6.
            const double t =
                std::clamp((m_clock.monotonicSeconds() - it->second.startedAt) / colourFadeSeconds, 0.0, 1.0);
            const QColor& a = it->second.from;
            const QColor& b = it->second.to;
            const auto mix = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
            setLabelColour(guard, QColor::fromRgbF(mix(a.redF(), b.redF()), mix(a.greenF(), b.greenF()),
                                                   mix(a.blueF(), b.blueF()), mix(a.alphaF(), b.alphaF())));
            // Tested after the colour is set, so the last tick, with t held at 1, still applies
            // the final colour.
            if (t >= 1.0) {
                it->second.timer.cancel();
            }
        },
        this);
}

void DebugStatsOverlay::copyTapped()
{
    copyStats(m_lastStats, m_copyTarget, m_copyButton, m_clock, m_copyReset, this);
}

} // namespace vornix::overlays
