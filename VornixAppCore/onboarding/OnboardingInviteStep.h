#pragma once
// The invitation page: up to three address fields with the send button and a way to skip, or,
// after a send, the green confirmation with "Continue".
#include "VornixAppCore/onboarding/OnboardingPage.h"

#include <QString>
#include <QStringList>

#include <vector>

class QLabel;
class QVBoxLayout;

namespace vornix::onboarding {

class OnboardingTextField;

// The confirmation's sentence for the addresses sent so far, oldest first.
QString inviteSentText(const QStringList& sent);

class OnboardingInviteStep final : public OnboardingPage {
    Q_OBJECT
public:
    explicit OnboardingInviteStep(OnboardingModel& model, QWidget* parent = nullptr);
    void refresh() override;

private:
    void rebuildFields();
    void send();

    QLabel* m_title;
    QLabel* m_subtitle;
    QWidget* m_entry;
    QLabel* m_caption;
    OnboardingButton* m_addField;
    QVBoxLayout* m_rows;
    std::vector<OnboardingTextField*> m_fields;
    QLabel* m_error;
    OnboardingButton* m_send;
    OnboardingButton* m_skip;
    QWidget* m_confirmation;
    QLabel* m_sentText;
    OnboardingButton* m_continue;
};

} // namespace vornix::onboarding
