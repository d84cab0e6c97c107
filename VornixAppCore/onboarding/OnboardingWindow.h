#pragma once
// The onboarding window: the checklist sidebar and, beside it, the page of the screen the progress
// names, cross-faded when the screen changes. OnboardingWindowController owns the window and its
// model, exactly as long as one is on screen; closing it and finishing the flow are told apart
// (finishing hides the window, so no close follows).
//
// Main thread only.
#include "VornixCore/onboarding/OnboardingProgress.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QLabel;
class QVariantAnimation;

namespace vornix::onboarding {

class OnboardingModel;
class OnboardingPage;
class OnboardingSidebar;

// How a screen reads in the log line.
QString screenDescription(const OnboardingScreen& screen);

class OnboardingWindow final : public QWidget {
    Q_OBJECT
public:
    OnboardingWindow(OnboardingModel& model, std::function<QWidget*()> makeSignInView, std::function<void()> openMail);
    ~OnboardingWindow() override;

    OnboardingSidebar* sidebar() const { return m_sidebar; }
    std::function<void()> onClose;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void modelChanged();
    void showScreen(const OnboardingScreen& screen);
    OnboardingPage* makePage(const OnboardingScreen& screen);

    OnboardingModel& m_model;
    std::function<QWidget*()> m_makeSignInView;
    std::function<void()> m_openMail;
    OnboardingSidebar* m_sidebar;
    QScrollArea* m_scroll;
    OnboardingPage* m_page = nullptr;
    std::optional<OnboardingScreen> m_shown;
    QLabel* m_fadeOverlay = nullptr;
    QVariantAnimation* m_fade = nullptr;
};

class OnboardingWindowController final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::function<std::unique_ptr<OnboardingModel>()> makeModel;
        std::function<QWidget*()> makeSignInView;
        std::function<void()> openMail;
    };

    explicit OnboardingWindowController(Environment environment, QObject* parent = nullptr);
    ~OnboardingWindowController() override;

    // Opens the window on the stored progress, or brings an open one forward.
    void show();
    bool isWindowVisible() const;
    OnboardingModel* model() const { return m_model.get(); }
    OnboardingWindow* window() const { return m_window.data(); }

    std::function<void()> onFinished;
    std::function<void()> onClosed;

private:
    void finish();
    void windowWillClose();

    Environment m_environment;
    QPointer<OnboardingWindow> m_window;
    std::unique_ptr<OnboardingModel> m_model;
};

} // namespace vornix::onboarding
