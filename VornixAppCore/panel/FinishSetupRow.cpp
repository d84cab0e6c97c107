/*
 * Works out how many setup steps to show and draws the row that says so. When the progress
 * changes, OnboardingStatus reloads it and emits changed(), and the row then recomputes its count,
 * description and visibility in statusChanged(). A click opens nothing itself but posts a
 * notification.
 */
#include "VornixAppCore/panel/FinishSetupRow.h"

#include "VornixAppCore/panel/PanelPaint.h"

#include <QPainter>

namespace vornix::panel {

using onboarding::OnboardingStep;

std::optional<int> finishSetupStepsLeft(const onboarding::OnboardingProgress& progress, bool isAutomated)
{
    const auto left = progress.remainingSteps();
    // Inviting hides the row when it is the one step left, yet counts beside another: invite and
    // one more give 2, invite alone gives none.
    if (isAutomated || !progress.completed.count(OnboardingStep::signIn) || left.empty()
        || (left.size() == 1 && left.front() == OnboardingStep::invite))
        return std::nullopt;
    return int(left.size());
}

QString finishSetupCountText(int stepsLeft)
{
    return stepsLeft == 1 ? QStringLiteral("1 step left") : QStringLiteral("%1 steps left").arg(stepsLeft);
}

OnboardingStatus::OnboardingStatus(onboarding::OnboardingProgressStore store, platform::NotificationCenter& center,
                                   QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_progress(m_store.load())
{
    // Reloaded from the store, not from the notification.
    m_observer = platform::ScopedObserver(
        onboarding::vornixOnboardingProgressChanged,
        [this](const platform::Notification&) {
            // Replaced before the signal, since statusChanged() reads progress() while it is being
            // emitted.
            m_progress = m_store.load();
            emit changed();
        },
        center);
}

FinishSetupRow::FinishSetupRow(OnboardingStatus& status, bool isAutomated, platform::NotificationCenter& center,
                               QWidget* parent)
    : QAbstractButton(parent)
    , m_status(status)
    , m_isAutomated(isAutomated)
{
    setObjectName(QStringLiteral("finishSetupRow"));
    setText(QStringLiteral("Finish setting up"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The lambda holds a reference to the centre, which therefore has to outlive the row.
    connect(this, &QAbstractButton::clicked, this, [&center] { center.post(onboarding::vornixShowOnboarding); });
    connect(&m_status, &OnboardingStatus::changed, this, &FinishSetupRow::statusChanged);
    // changed() reports later saves, so the first state is set here.
    statusChanged();
}

void FinishSetupRow::statusChanged()
{
    const auto left = finishSetupStepsLeft(m_status.progress(), m_isAutomated);
    m_count = left ? finishSetupCountText(*left) : QString();
    // The count is painted: assistive tools read it here.
    setAccessibleDescription(m_count);
    setVisible(left.has_value());
    update();
}

// The height of 49 has to agree with the offsets in paintEvent(): title at 8, count at 26, divider
// on the last pixel.
QSize FinishSetupRow::sizeHint() const
{
    // Two lines of text padded 8 above and below, plus the divider under the row.
    return {340, 8 + 17 + 1 + 14 + 8 + 1};
}

void FinishSetupRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The divider's pixel is left out, so the symbols are centred on the area above it.
    const int contentHeight = height() - 1;
    // The onboarding's rose.
    const QColor rose = QColor::fromRgbF(0.882f, 0.114f, 0.282f);
    const QPixmap list = designSymbol(QStringLiteral("checklist"), 13, rose);
    int x = 14;
    if (!list.isNull()) {
        const QSizeF s = list.deviceIndependentSize();
        p.drawPixmap(QPointF(x, (contentHeight - s.height()) / 2), list);
        x += int(s.width());
    } else {
        // Without the symbol its 13 pixels stay reserved, and the text starts at 14 + 13 + 10 =
        // 37.
        x += 13;
    }
    x += 10;
    p.setFont(panelFont(12.5, QFont::Medium));
    p.setPen(colour::primary());
    // The 30 pixels kept free on the right hold the chevron and its margin of 14: at width 340 and
    // x 37 the text is 273 wide and ends at 310.
    p.drawText(QRect(x, 8, width() - x - 30, 17), Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(panelFont(11));
    p.setPen(colour::secondary());
    p.drawText(QRect(x, 8 + 17 + 1, width() - x - 30, 14), Qt::AlignLeft | Qt::AlignVCenter, m_count);
    const QPixmap chevron = designSymbol(QStringLiteral("chevron.right"), 10, colour::secondary());
    if (!chevron.isNull()) {
        const QSizeF s = chevron.deviceIndependentSize();
        p.drawPixmap(QPointF(width() - 14 - s.width(), (contentHeight - s.height()) / 2), chevron);
    }
    p.fillRect(QRect(0, height() - 1, width(), 1), colour::primary(0.1));
}

} // namespace vornix::panel
