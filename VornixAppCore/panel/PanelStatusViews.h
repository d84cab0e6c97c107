#pragma once
// The panel's small status pieces: the floating notices (confirmation, warning, call error,
// invitation-link answer), the hidden state markers end-to-end runs read, and the not-connected row.
#include "VornixAppCore/panel/PopoverState.h"

#include <QWidget>

#include <vector>

class QLabel;

namespace vornix::panel {

// A symbol and a message on the window background with a soft shadow; placed by the root 50
// pixels below the panel's top edge.
class NoticeView final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { confirmation, warning, callError, inviteNotice };
    explicit NoticeView(Kind kind, QWidget* parent = nullptr);
    void setMessage(const QString& message, bool isError = false);
    QString message() const;
    // Laid out for a panel of `panelWidth`: the invitation notice wraps inside 16-pixel margins.
    void place(int panelWidth);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind m_kind;
    QLabel* m_symbol;
    QLabel* m_message;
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
