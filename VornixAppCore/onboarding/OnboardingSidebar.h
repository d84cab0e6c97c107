#pragma once
// The onboarding window's left column: logo and name, the greeting, the four checklist rows (each
// a way to its step, as far as the sign-in rule allows) and the progress bar.
#include <QAbstractButton>
#include <QWidget>

#include <array>

class QLabel;

namespace vornix::onboarding {

class OnboardingModel;
enum class OnboardingStep;

class OnboardingChecklistRow final : public QAbstractButton {
    Q_OBJECT
public:
    OnboardingChecklistRow(OnboardingModel& model, OnboardingStep step, QWidget* parent = nullptr);
    void refresh();
    bool isDone() const { return m_done; }
    bool isActive() const { return m_active; }
    QSize sizeHint() const override { return {260, 52}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingModel& m_model;
    OnboardingStep m_step;
    bool m_done = false;
    bool m_active = false;
    QString m_detail;
};

class OnboardingProgressBar final : public QWidget {
public:
    explicit OnboardingProgressBar(QWidget* parent = nullptr);
    void setDone(int done);
    QSize sizeHint() const override { return {252, 6}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_done = 0;
};

class OnboardingSidebar final : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingSidebar(OnboardingModel& model, QWidget* parent = nullptr);
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingModel& m_model;
    QLabel* m_title;
    QLabel* m_lead;
    std::array<OnboardingChecklistRow*, 4> m_rows{};
    QLabel* m_count;
    OnboardingProgressBar* m_bar;
};

} // namespace vornix::onboarding
