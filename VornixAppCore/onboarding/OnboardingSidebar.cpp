/*
 * Draws the checklist column of the onboarding window and keeps it in step with the model. State
 * flows one way: refresh() on the sidebar copies the texts, the completed steps and the current
 * screen from the model into labels, rows and bar, and the paint handlers draw from those copies.
 * A click on a row goes back the other way, as a request to the model to change step. Nothing here
 * subscribes to the model, so whoever changes it has to call the sidebar's refresh() afterwards.
 * The model is held by reference and must outlive these widgets.
 */
#include "VornixAppCore/onboarding/OnboardingSidebar.h"

#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/onboarding/OnboardingStyle.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/LogoMarks.h"
#include "VornixAppCore/ui/Labels.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::onboarding {

OnboardingChecklistRow::OnboardingChecklistRow(OnboardingModel& model, OnboardingStep step, QWidget* parent)
    : QAbstractButton(parent)
    , m_model(model)
    , m_step(step)
{
    setObjectName(QStringLiteral("onboardingStep_") + rawValue(step));
    setText(OnboardingCopy::stepTitle(step));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(52);
    // The click only asks the model to move; the row's own look stays as it was until refresh()
    // reads the outcome.
    connect(this, &QAbstractButton::clicked, this, [this] { m_model.go(m_step); });
}

// Caches what paintEvent needs, so that painting never queries the model. Done and active are
// independent: a completed step that is open again is both.
void OnboardingChecklistRow::refresh()
{
    const OnboardingProgress& progress = m_model.progress();
    m_done = progress.completed.count(m_step) > 0;
    m_active = progress.screen.step == m_step;
    // Until sign-in is completed the other rows are disabled, which stops their clicks and makes
    // paintEvent draw them as locked. The sign-in row itself stays enabled, or there would be no
    // way in.
    setEnabled(m_step == OnboardingStep::signIn || progress.completed.count(OnboardingStep::signIn));
    m_detail = m_model.detail(m_step);
    // The row paints its state itself, so assistive tools can learn it only from this text. The
    // property repeats the same words.
    setAccessibleDescription(m_done ? QStringLiteral("done") : QStringLiteral("to do"));
    setProperty("accessibilityValue", accessibleDescription());
    update();
}

// Paints the whole row by hand, back to front: card, status mark, title, detail. The base class is
// abstract and draws nothing of its own.
void OnboardingChecklistRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool locked = !isEnabled();
    if (m_active) {
        QPainterPath card;
        // The half-pixel inset centres the 1-wide border on pixels, so that it is neither blurred
        // nor cut at the widget's edge.
        card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(card, Qt::white);
        p.setPen(QPen(OnboardingStyle::border, 1));
        p.drawPath(card);
    }
    // Status: a green disc with a check when done, a rose ring with a dot when active, else a grey ring.
    const QRectF icon(10, (height() - 22) / 2.0, 22, 22);
    if (m_done) {
        p.setPen(Qt::NoPen);
        p.setBrush(OnboardingStyle::success);
        p.drawEllipse(icon);
        QPen pen(Qt::white, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawPolyline(QPolygonF{icon.topLeft() + QPointF(6.5, 11.5), icon.topLeft() + QPointF(9.5, 14.5),
                                 icon.topLeft() + QPointF(15.5, 8)});
    } else {
        // Drawn 2 inside the icon square, the ring is 18 across at the middle of its stroke and 20
        // at its outer edge, slightly smaller than the filled disc of 22.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(m_active ? OnboardingStyle::rose : OnboardingStyle::fieldBorder, 2));
        p.drawEllipse(icon.adjusted(2, 2, -2, -2));
        if (m_active) {
            p.setPen(Qt::NoPen);
            p.setBrush(OnboardingStyle::rose);
            p.drawEllipse(QRectF(icon.center() - QPointF(4, 4), QSizeF(8, 8)));
        }
    }
    // Text starts at 10 + 22 + 12 = 44. In a row 260 wide that leaves 260 - 44 - 10 = 206 for the
    // title and the detail.
    const qreal left = icon.right() + 12;
    p.setFont(OnboardingStyle::font(13.5, QFont::Medium));
    // Locked wins over the rest; a finished step is dimmed only while it is not the open one.
    p.setPen(locked ? OnboardingStyle::zinc400
                    : (m_done && !m_active ? OnboardingStyle::zinc600 : OnboardingStyle::ink));
    p.drawText(QRectF(left, 8, width() - left - 10, 18), Qt::AlignLeft | Qt::AlignVCenter, text());
    p.setFont(OnboardingStyle::small());
    p.setPen(locked ? OnboardingStyle::zinc400 : OnboardingStyle::secondary);
    // Measured with the small font set just above, since eliding by the title's font would cut the
    // detail at the wrong place.
    const QFontMetrics metrics(p.font());
    p.drawText(QRectF(left, 27, width() - left - 10, 16), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(m_detail, Qt::ElideRight, int(width() - left - 10)));
}

OnboardingProgressBar::OnboardingProgressBar(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void OnboardingProgressBar::setDone(int done)
{
    m_done = done;
    update();
}

void OnboardingProgressBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(237, 234, 230));
    p.drawRoundedRect(QRectF(rect()), 3, 3);
    // A quarter of the width for each completed step: at 260 wide, 3 done fills 195. The factor
    // has to change if the number of steps does.
    const qreal fill = width() * m_done * 0.25;
    // With nothing done only the track shows.
    if (fill <= 0)
        return;
    // The gradient spans the filled part, not the track, so the tip has the full success colour at
    // any progress.
    QLinearGradient gradient(0, 0, fill, 0);
    gradient.setColorAt(0, QColor(52, 211, 153));
    gradient.setColorAt(1, OnboardingStyle::success);
    p.setBrush(gradient);
    p.drawRoundedRect(QRectF(0, 0, fill, height()), 3, 3);
}

OnboardingSidebar::OnboardingSidebar(OnboardingModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("onboardingSidebar"));
    setFixedWidth(300);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 52, 20, 24);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 0, 0);
    header->setSpacing(7);
    const auto colors = shell::flameColors(shell::currentBuildVariant());
    header->addWidget(new signin::VornixFlameIcon(32, std::vector<QColor>(colors.begin(), colors.end()), this));
    header->addWidget(
        ui::plainLabel(model.appName(), OnboardingStyle::font(18, QFont::Bold), OnboardingStyle::ink, this));
    header->addStretch(1);
    column->addLayout(header);
    column->addSpacing(24);
    m_title = ui::plainLabel(QString(), OnboardingStyle::serif(22), OnboardingStyle::ink, this);
    m_title->setObjectName(QStringLiteral("onboardingSidebarTitle"));
    m_title->setWordWrap(true);
    m_title->setContentsMargins(8, 0, 8, 0);
    column->addWidget(m_title);
    column->addSpacing(6);
    m_lead = ui::plainLabel(QString(), OnboardingStyle::font(13), OnboardingStyle::secondary, this);
    m_lead->setWordWrap(true);
    m_lead->setContentsMargins(8, 0, 8, 0);
    column->addWidget(m_lead);
    column->addSpacing(20);
    // Rows follow the order of allOnboardingSteps(), which must hold at least as many entries as
    // m_rows.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i] = new OnboardingChecklistRow(model, allOnboardingSteps()[i], this);
        column->addWidget(m_rows[i]);
        column->addSpacing(4);
    }
    column->addStretch(1);
    auto* counts = new QHBoxLayout;
    counts->setContentsMargins(8, 0, 8, 0);
    m_count = ui::plainLabel(QString(), OnboardingStyle::small(), OnboardingStyle::secondary, this);
    m_count->setObjectName(QStringLiteral("onboardingProgress"));
    counts->addWidget(m_count);
    counts->addStretch(1);
    counts->addWidget(
        ui::plainLabel(QStringLiteral("about 2 min"), OnboardingStyle::small(), OnboardingStyle::secondary, this));
    column->addLayout(counts);
    column->addSpacing(7);
    m_bar = new OnboardingProgressBar(this);
    m_bar->setContentsMargins(8, 0, 8, 0);
    column->addWidget(m_bar);
    // Comes last because refresh() uses the labels, the rows and the bar, which all have to exist
    // by then.
    refresh();
}

void OnboardingSidebar::refresh()
{
    m_title->setText(m_model.sidebarTitle());
    m_lead->setText(m_model.sidebarLead());
    for (auto* row : m_rows)
        row->refresh();
    // The label and the bar take the same count, so they cannot disagree. The 4 in the text is
    // fixed, as is the quarter in the bar.
    const int done = int(m_model.progress().completed.size());
    m_count->setText(QString::number(done) + QStringLiteral(" of 4 done"));
    m_bar->setDone(done);
}

void OnboardingSidebar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), OnboardingStyle::sidebar);
}

} // namespace vornix::onboarding
