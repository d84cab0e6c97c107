#pragma once
// The closing page's picture of where the application lives: a miniature desktop whose menu bar
// carries the flame, with the application's panel open under it showing the user's own avatar.
#include <QWidget>

namespace vornix::onboarding {

class OnboardingProfileForm;

class MenuBarDemo final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 267;

    MenuBarDemo(OnboardingProfileForm& profile, QString appName, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OnboardingProfileForm& m_profile;
    QString m_appName;
};

} // namespace vornix::onboarding
