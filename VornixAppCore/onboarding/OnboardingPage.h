#pragma once
// One page of the onboarding window: it draws its models' state in refresh() and names the one
// button a Return in the page presses.
#include "VornixAppCore/onboarding/OnboardingStyle.h"

#include <QPointer>
#include <QWidget>

namespace vornix::onboarding {

class OnboardingModel;

class OnboardingPage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingPage(OnboardingModel& model, QWidget* parent = nullptr) : QWidget(parent), m_model(model) {}

    // Draws the models' current state.
    virtual void refresh() = 0;
    // The page's default button when one shows now.
    OnboardingButton* defaultButton() const
    {
        for (auto* button : findChildren<OnboardingButton*>()) {
            if (button->isDefaultAction() && button->isVisibleTo(const_cast<OnboardingPage*>(this)))
                return button;
        }
        return nullptr;
    }
    // Called when the page leaves the window.
    virtual void leave() {}

protected:
    OnboardingModel& m_model;
};

} // namespace vornix::onboarding
