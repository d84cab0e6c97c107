#pragma once
// The panel's small status pieces: the floating notices (confirmation, warning, call error,
// invitation-link answer), the hidden state markers end-to-end runs read, and the not-connected row.
#include "VornixAppCore/panel/PopoverState.h"

#include <QWidget>

#include <vector>

class QGraphicsOpacityEffect;
class QLabel;
class QVariantAnimation;

namespace vornix::panel {

// A symbol and a message on the window background with a soft shadow; placed by the root 50
// pixels below the panel's top edge.
class NoticeView final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { confirmation, warning, callError, inviteNotice };
    explicit NoticeView(Kind kind, QWidget* parent = nullptr);
    void setMessage(const QString& message, bool isError = false);
    // Laid out for a panel of `panelWidth`: the invitation notice wraps inside 16-pixel margins.
    void place(int panelWidth);
    // Shows or removes the notice: moving in from (or out to) the panel's top edge while fading.
    void present(bool shown, int panelWidth);
    // Whether the notice is (or is becoming) present; a leaving notice is not.
    bool isPresented() const { return m_presented; }

private:
    void animate(bool in);

    Kind m_kind;
    QWidget* m_body;
    QGraphicsOpacityEffect* m_fade;
    QVariantAnimation* m_transition;
    QLabel* m_symbol;
    QLabel* m_message;
    bool m_presented = false;
};

// Zero-size widgets whose names say the call state, present exactly while their condition holds.
class StateMarkers final {
public:
    explicit StateMarkers(QWidget* parent);
    void update(const PopoverState& state);

private:
    std::vector<QWidget*> m_markers;
};

// "Not connected" / "Reconnecting automatically" with its divider; shown by the root while signed
// in without a confirmed signalling connection.
class NotConnectedRow final : public QWidget {
    Q_OBJECT
public:
    explicit NotConnectedRow(QWidget* parent = nullptr);
};

// A one-pixel line between sections.
QWidget* panelDivider(QWidget* parent = nullptr);

} // namespace vornix::panel
