#pragma once
// "Finish setting up": while a signed-in user has onboarding steps left (other than inviting
// alone), a full-width row says how many and reopens the onboarding. OnboardingStatus follows
// every save of the progress. Not shown in automated runs.
#include "Platform/NotificationCenter.h"
#include "VornixCore/onboarding/OnboardingProgress.h"

#include <QAbstractButton>
#include <QObject>

#include <optional>

namespace vornix::panel {

// The number of steps the row shows, or none when the row is not shown.
std::optional<int> finishSetupStepsLeft(const onboarding::OnboardingProgress& progress, bool isAutomated);
QString finishSetupCountText(int stepsLeft);

class OnboardingStatus final : public QObject {
    Q_OBJECT
public:
    explicit OnboardingStatus(onboarding::OnboardingProgressStore store,
                              platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                              QObject* parent = nullptr);

    const onboarding::OnboardingProgress& progress() const { return m_progress; }

signals:
    void changed();

private:
    onboarding::OnboardingProgressStore m_store;
    onboarding::OnboardingProgress m_progress;
    platform::ScopedObserver m_observer;
};

class FinishSetupRow final : public QAbstractButton {
    Q_OBJECT
public:
    FinishSetupRow(OnboardingStatus& status, bool isAutomated,
                   platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter(),
                   QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void statusChanged();

    OnboardingStatus& m_status;
    bool m_isAutomated;
    QString m_count;
};

} // namespace vornix::panel
