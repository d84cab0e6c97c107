#pragma once
// The free-text feedback panel ("Send Feedback…" in the menus). While a call is in progress or being
// set up, a banner says the call's details are attached and the note carries the call's figures.
// Sending posts a "general" note and turns the panel into a thank-you card that stays until closed.
//
// Main thread only.
#include "Platform/Clock.h"
#include "VornixAppCore/feedback/PanelControls.h"
#include "VornixCore/feedback/FeedbackContext.h"
#include "VornixCore/feedback/FeedbackService.h"

#include <QObject>
#include <QPointer>

class QLabel;
class QPlainTextEdit;

namespace vornix::feedback {

class FeedbackFormWindow final : public QObject {
    Q_OBJECT
public:
    static constexpr int panelWidth = 380;
    static constexpr int heightWithCall = 412;
    static constexpr int heightWithoutCall = 360;

    struct Dependencies {
        FeedbackService service;
        AppFacts app;
        // The calls the form reads its context from; none: never a call to attach.
        const FeedbackCallSource* calls = nullptr;
        platform::Clock* clock = nullptr; // none: the system clock
    };

    explicit FeedbackFormWindow(Dependencies deps, QObject* parent = nullptr);
    ~FeedbackFormWindow() override;

    // Brings the open panel forward unchanged, or builds a fresh one with the current call.
    void show();
    // Fades the panel out and drops it.
    void close();
    void send();

    FloatingPanel* panel() const { return m_panel; }

private:
    void build();
    void textChanged();
    void showConfirmation();

    Dependencies m_deps;
    platform::Clock& m_clock;
    QPointer<FloatingPanel> m_panel;
    QPlainTextEdit* m_text = nullptr;
    SendButton* m_sendButton = nullptr;
    QLabel* m_signInNotice = nullptr;
    QWidget* m_form = nullptr;
};

} // namespace vornix::feedback
