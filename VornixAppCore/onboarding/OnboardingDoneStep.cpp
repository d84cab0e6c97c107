/*
 * Builds the last onboarding page and keeps its words and its checkbox in step with the model. The
 * constructor lays the widgets out once and ends with refresh(), which can be called again to
 * redraw the page from the model. User input runs the other way: the checkbox writes its choice
 * into the model at once, and the start button calls finish(), which applies the choice held
 * there.
 */
#include "VornixAppCore/onboarding/OnboardingDoneStep.h"

#include "Platform/ReduceMotion.h"

#include "VornixAppCore/onboarding/MenuBarDemo.h"
#include "VornixAppCore/onboarding/OnboardingModel.h"
#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/Labels.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vornix::onboarding {

OnboardingDoneStep::OnboardingDoneStep(OnboardingModel& model, QWidget* parent) : OnboardingPage(model, parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The title goes in empty and its label is kept, as refresh() writes the words from the
    // progress and the first name.
    column->addWidget(makeOnboardingHeader(
        QString(), model.appName() + QStringLiteral(" lives in your menu bar. Click the flame to call someone."), this,
        &m_title));
    column->addSpacing(22);
    // Automated runs keep the picture still, on its last scene, as the desktop's reduce-motion
    // setting does.
    column->addWidget(new MenuBarDemo(
        model.profile(), model.appName(),
        [automated = model.automated()] { return automated || platform::ReduceMotion::isOn(); },
        platform::Clock::system(), this));
    column->addSpacing(14);
    m_openSteps = ui::plainLabel(QString(), OnboardingStyle::font(12.5), OnboardingStyle::secondary, this);
    m_openSteps->setObjectName(QStringLiteral("onboardingOpenSteps"));
    m_openSteps->setWordWrap(true);
    column->addWidget(m_openSteps);
    column->addSpacing(18);
    m_openAtLogin =
        new ui::CheckBox(QStringLiteral("Open ") + model.appName() + QStringLiteral(" when I log in"), this);
    m_openAtLogin->setObjectName(QStringLiteral("onboardingOpenAtLogin"));
    m_openAtLogin->setFont(OnboardingStyle::font(13.5));
    connect(m_openAtLogin, &QCheckBox::toggled, this, [this](bool on) { m_model.setOpenAtLogin(on); });
    column->addWidget(m_openAtLogin);
    column->addSpacing(20);
    auto* start = new OnboardingButton(QStringLiteral("Start pairing"), OnboardingButton::Kind::primary, this);
    start->setObjectName(QStringLiteral("onboardingStartPairing"));
    start->setDefaultAction(true);
    connect(start, &QAbstractButton::clicked, this, [this] { m_model.finish(); });
    auto* row = new QHBoxLayout;
    row->addWidget(start);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    refresh();
}

void OnboardingDoneStep::refresh()
{
    m_title->setText(OnboardingCopy::finishTitle(m_model.progress(), m_model.firstName()));
    const auto line = OnboardingCopy::openStepsLine(m_model.progress());
    // A hidden label takes no room, but the spacings around it, 14 and 18, stay.
    m_openSteps->setVisible(line.has_value());
    m_openSteps->setText(line.value_or(QString()));
    // setChecked() emits toggled on a change. Unblocked, the first refresh() would turn the new,
    // unchecked box on for the default choice and store that as if the user had picked it.
    const QSignalBlocker block(m_openAtLogin);
    m_openAtLogin->setChecked(m_model.openAtLogin());
}

} // namespace vornix::onboarding
