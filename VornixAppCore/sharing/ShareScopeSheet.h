#pragma once
// The sheet a share starts with where the desktop's stream of a screen holds every window (a
// Wayland desktop): it says that everyone in the call will see every window on the screen, names
// the hidden applications that are open, and lets the host share the screen anyway, share one
// window (the desktop's own dialog then picks it), or cancel. Nothing is asked of the desktop or
// sent before the host chooses.
//
// A card in the middle of the primary screen, in the look of the host's other cards. Main thread.
#include "VornixCore/session/ShareScope.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace vornix::sharing {

class ShareScopeSheet final : public QObject, public session::ShareScopeChooser {
    Q_OBJECT
public:
    static constexpr int cardWidth = 400;

    explicit ShareScopeSheet(QObject* parent = nullptr);
    ~ShareScopeSheet() override;

    void chooseShareScope(std::uint64_t ask, const session::ShareScopeQuestion& question,
                          session::ShareScopeAnswers& answers) override;
    void dropShareScopeQuestion() override;

    QWidget* window() const { return m_window; }

private:
    void answer(std::optional<session::ShareScope> scope);
    void closeWindow();

    QPointer<QWidget> m_window;
    std::uint64_t m_ask = 0;
    session::ShareScopeAnswers* m_answers = nullptr;
};

} // namespace vornix::sharing
