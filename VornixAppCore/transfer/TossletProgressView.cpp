/*
 * Draws the strip of a running transfer and fades it in and out. Progress reports only change the
 * texts and the fill; visibility is changed by the show, hide and success calls. All fades go
 * through one animation, which starts from the current opacity and drops the ending of the fade it
 * replaces. Since this class has its own show, hide and update, the base versions are called by
 * their qualified names.
 */
#include "VornixAppCore/transfer/TossletProgressView.h"

#include "VornixAppCore/transfer/TossletPromptModel.h"
#include "VornixAppCore/transfer/TossletTheme.h"

#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVariantAnimation>

namespace vornix::transfer {

TossletProgressView::TossletProgressView(QWidget* parent, platform::Clock& clock) : QWidget(parent), m_clock(clock)
{
    setObjectName(QStringLiteral("tossletProgressStrip"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_file = new QLabel(this);
    m_file->setObjectName(QStringLiteral("tossletStripFile"));
    m_file->setTextFormat(Qt::PlainText); // names come from the peer
    m_file->setFont(theme::font(11, QFont::Medium));
    m_file->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("tossletStripStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setFont(theme::monospacedDigits(10));
    m_status->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_status->setStyleSheet(QStringLiteral("color: rgba(255,255,255,178); background: transparent;"));
    m_cancel = new QToolButton(this);
    m_cancel->setObjectName(QStringLiteral("tossletStripCancel"));
    m_cancel->setAccessibleName(QStringLiteral("Cancel transfer"));
    m_cancel->setAutoRaise(true);
    m_cancel->setIcon(QIcon(theme::symbol(theme::Symbol::closeCircle, 16, theme::white(1.0, 0.6))));
    m_cancel->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_cancel, &QToolButton::clicked, this, [this] {
        if (onCancel) {
            onCancel();
        }
    });
    m_fade = new QVariantAnimation(this);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_opacity = v.toDouble();
        QWidget::update();
    });
    setMinimumHeight(kHeight);
    QWidget::hide();
}

TossletProgressView::~TossletProgressView() = default;

void TossletProgressView::fadeTo(double target, int ms, std::function<void()> done)
{
    m_fade->stop();
    // A replaced fade must not run its ending: a show() during a fade-out would otherwise still
    // end in a hidden strip.
    disconnect(m_fade, &QVariantAnimation::finished, this, nullptr);
    m_fade->setStartValue(m_opacity);
    m_fade->setEndValue(target);
    m_fade->setDuration(ms);
    if (done) {
        connect(m_fade, &QVariantAnimation::finished, this, [done] { done(); });
    }
    m_fade->start();
}

void TossletProgressView::show()
{
    ++m_generation;
    QWidget::show();
    raise();
    fadeTo(1.0, 200, {});
}

// The base hide waits for the fade to end, and the fill goes back to 0 only then, so the bar is
// not seen to collapse. If show() interrupts the fade, neither happens.
void TossletProgressView::hide()
{
    fadeTo(0.0, 200, [this] {
        QWidget::hide();
        m_fillFraction = 0;
    });
}

void TossletProgressView::update(const TossletProgress& progress)
{
    m_file->setText(progress.fileName);
    m_status->setText(progressStatusText(progress));
    // 42.5 percent becomes 0.425; anything above 100 is held at 1.0, so the fill cannot run past
    // the strip.
    m_fillFraction = std::clamp(progress.overallPercent() / 100.0, 0.0, 1.0);
    // The status label is as wide as its text, so new text moves it and changes the room for the
    // file name.
    layoutChildren();
    QWidget::update();
}

void TossletProgressView::showSuccess()
{
    m_success = true;
    m_fillFraction = 1.0;
    m_file->setText(QStringLiteral("\u2713  Transfer complete"));
    m_status->clear();
    m_cancel->hide();
    QWidget::update();
    // Remembered to tell a later show() apart: a success at generation 1 does not hide the strip
    // once show() has raised it to 2.
    const int generation = m_generation;
    m_successEnd = m_clock.singleShot(
        platform::fromSeconds(2.5),
        [this, generation] {
            m_cancel->show();
            m_file->clear();
            m_success = false;
            QWidget::update();
            if (generation == m_generation) {
                hide();
            }
        },
        this);
}

void TossletProgressView::resizeEvent(QResizeEvent*)
{
    layoutChildren();
}

// Works from right to left, since each child starts from the one placed before. At a width of 400
// the cross is at 372; a status 80 wide then starts at 284, and the file name gets 264 from x =
// 12. In a narrow strip the name shrinks to 0, not below.
void TossletProgressView::layoutChildren()
{
    const int midY = height() / 2 + 4;
    m_cancel->setGeometry(width() - 8 - 20, midY - 10, 20, 20);
    const int statusWidth = m_status->sizeHint().width();
    m_status->setGeometry(m_cancel->x() - 8 - statusWidth, midY - 8, statusWidth, 16);
    m_file->setGeometry(12, midY - 8, std::max(0, m_status->x() - 8 - 12), 16);
}

void TossletProgressView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setOpacity(m_opacity);
    p.fillRect(rect(), theme::white(0.08, 0.95));
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bar(0, 0, width(), 4);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::white(1.0, 0.1));
    p.drawRoundedRect(bar, 2, 2);
    // The colour comes from m_success and not from the fill, so a running transfer at 100 percent
    // is still amber.
    p.setBrush(m_success ? theme::green() : theme::amber());
    p.drawRoundedRect(QRectF(0, 0, width() * m_fillFraction, 4), 2, 2);
}

} // namespace vornix::transfer
