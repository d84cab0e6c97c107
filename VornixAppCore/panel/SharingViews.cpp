/*
 * Lays out and paints small widgets about a share or a call. The signal bars ask barColours for
 * their colours both when sizing and when painting, so the two agree on how many bars there are.
 * The solo-sharing card passes its button clicks straight to the callbacks given at construction.
 * The banner takes its wording from bannerText whenever setReason runs, and its own painting adds
 * just the tint behind the labels.
 */
#include "VornixAppCore/panel/SharingViews.h"

#include "VornixAppCore/panel/PanelPaint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::panel {

ConnectionQualityView::ConnectionQualityView(int totalBars, double barWidth, double barSpacing,
                                             std::vector<double> barHeights, QWidget* parent)
    : QWidget(parent)
    , m_totalBars(totalBars)
    , m_barWidth(barWidth)
    , m_barSpacing(barSpacing)
    , m_barHeights(std::move(barHeights))
{
    // Fixed both ways, so a layout keeps the bars at their size hint instead of stretching them.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ConnectionQualityView::setQuality(ConnectionQuality quality)
{
    m_quality = quality;
    update();
}

QSize ConnectionQualityView::sizeHint() const
{
    const auto n = barColours(m_quality, m_totalBars, m_barHeights.size()).size();
    // n bars plus n - 1 gaps: 4 bars of 2.5 with gaps of 1.5 give 10 + 4.5 = 14.5, rounded up to
    // 15 below. Zero is handled apart because n is unsigned and n - 1 would wrap.
    const double w = n == 0 ? 0 : n * m_barWidth + (n - 1) * m_barSpacing;
    return {static_cast<int>(std::ceil(w)), 10};
}

void ConnectionQualityView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const std::vector<BarColour> bars = barColours(m_quality, m_totalBars, m_barHeights.size());
    // The lower edge of a 10-pixel frame centred in the actual height: at height 20 the frame
    // spans 5 to 15, so bottom is 15 and a bar of height 6 starts at 9.
    const double bottom = (height() + 10) / 2.0;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        QColor c;
        switch (bars[i]) {
        case BarColour::green: c = colour::green(); break;
        case BarColour::yellow: c = colour::yellow(); break;
        case BarColour::red: c = colour::red(); break;
        case BarColour::unlit: c = colour::withAlpha(colour::secondary(), 0.2); break;
        }
        // Needs barColours to return no more entries than the height count passed to it.
        const double h = m_barHeights[i];
        QPainterPath bar;
        bar.addRoundedRect(QRectF(i * (m_barWidth + m_barSpacing), bottom - h, m_barWidth, h), 0.5, 0.5);
        p.fillPath(bar, c);
    }
}

// Both callbacks must be set, since the click handlers call them without a check.
SoloSharingSection::SoloSharingSection(std::function<void()> onStop, std::function<void()> onPreview, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("soloSharingSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(8);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* dot = new QLabel;
    QPixmap red(8, 8);
    red.fill(Qt::transparent);
    {
        // The inner block ends this painter before the label takes the pixmap.
        QPainter p(&red);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour::red());
        p.drawEllipse(QRectF(0, 0, 8, 8));
    }
    dot->setPixmap(red);
    title->addWidget(dot);
    title->addWidget(
        plainLabel(QStringLiteral("Sharing your screen"), panelFont(11, QFont::Medium), colour::primary()));
    title->addStretch();
    layout->addLayout(title);

    auto* stop = new PaintedButton;
    stop->setObjectName(QStringLiteral("soloStopSharingButton"));
    stop->setText(QStringLiteral("Stop sharing"));
    PaintedButton::Look look;
    look.symbol = QStringLiteral("stop.fill");
    look.symbolSize = 12;
    look.font = panelFont(13);
    look.foreground = colour::red();
    look.background = colour::withAlpha(colour::red(), 0.12);
    look.backgroundHover = colour::withAlpha(colour::red(), 0.18);
    look.expands = true;
    look.padY = 5;
    stop->setLook(look);
    layout->addWidget(stop);

    auto* preview = new PaintedButton;
    preview->setObjectName(QStringLiteral("soloPreviewButton"));
    preview->setText(QStringLiteral("Preview"));
    PaintedButton::Look plain;
    plain.font = panelFont(10);
    plain.foreground = colour::blue();
    plain.padX = 0;
    plain.padY = 0;
    preview->setLook(plain);
    layout->addWidget(preview, 0, Qt::AlignHCenter);

    // With this as the context object, Qt drops the connection when the section is destroyed.
    connect(stop, &QAbstractButton::clicked, this, [onStop = std::move(onStop)] { onStop(); });
    connect(preview, &QAbstractButton::clicked, this, [onPreview = std::move(onPreview)] { onPreview(); });
}

ScreenRecordingBanner::ScreenRecordingBanner(QWidget* parent)
    : QWidget(parent)
    , m_title(plainLabel({}, panelFont(10, QFont::Medium), colour::primary()))
    , m_detail(plainLabel({}, panelFont(10), colour::secondary()))
    , m_note(plainLabel({}, panelFont(10), colour::secondary()))
{
    setObjectName(QStringLiteral("screenRecordingBanner"));
    auto* outer = new QVBoxLayout(this);
    // 16/4 outside the tint, 10 inside it.
    outer->setContentsMargins(26, 14, 26, 14);
    outer->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* symbol = new QLabel;
    symbol->setPixmap(designSymbol(QStringLiteral("exclamationmark.triangle.fill"), 11, colour::orange()));
    titleRow->addWidget(symbol);
    titleRow->addWidget(m_title);
    titleRow->addStretch();
    outer->addLayout(titleRow);
    m_detail->setWordWrap(true);
    m_note->setWordWrap(true);
    outer->addWidget(m_detail);
    outer->addWidget(m_note);
    m_title->setObjectName(QStringLiteral("screenRecordingBannerTitle"));
    m_detail->setObjectName(QStringLiteral("screenRecordingBannerDetail"));
    // Runs once the labels sit in the layout and so have a parent; a parentless label made visible
    // would open as its own window.
    setReason(std::nullopt);
}

void ScreenRecordingBanner::setReason(const std::optional<QString>& reason, bool refused, bool denied)
{
    const BannerText text = bannerText(reason, refused, denied);
    m_title->setText(text.title);
    m_detail->setText(text.detail);
    m_note->setText(text.note);
    // A hidden label takes no room in the layout, so an empty note leaves no blank row.
    m_note->setVisible(!text.note.isEmpty());
}

void ScreenRecordingBanner::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // Matches the layout's margins: a 300 by 80 widget gets a 268 by 72 tint, with the labels 10
    // pixels inside it.
    shape.addRoundedRect(QRectF(rect()).adjusted(16, 4, -16, -4), 8, 8);
    p.fillPath(shape, colour::withAlpha(colour::orange(), 0.08));
}

} // namespace vornix::panel
