#pragma once
// The incoming contact requests near the top of the panel: one card for a single request, a
// collapsed pile for two or more, and the expanded list once the pile was opened. Answers go to
// the requests source; a request leaves only when the refetched list no longer holds it.
#include "VornixAppCore/panel/InviteRequestsSource.h"

#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace vornix::panel {

// The pile's summary: the first words (split at U+0020) of the first three names, "A & B" for two.
QString requestsSummaryNames(const std::vector<api::ContactRequest>& requests);

class IncomingRequestsCard final : public QWidget {
    Q_OBJECT
public:
    explicit IncomingRequestsCard(ContactRequestsSource& requests, QWidget* parent = nullptr);

    bool isExpanded() const { return m_expanded; }
    // The card left the panel (no request left): the next one starts collapsed.
    void reset() { m_expanded = false; }

private:
    void rebuild();
    QWidget* singleCard(const api::ContactRequest& request);
    QWidget* pile(const std::vector<api::ContactRequest>& requests);
    QWidget* expandedCard(const std::vector<api::ContactRequest>& requests);
    QWidget* answerButtons(const api::ContactRequest& request, bool compact);

    ContactRequestsSource& m_requests;
    QVBoxLayout* m_layout;
    QWidget* m_content = nullptr;
    bool m_expanded = false;
};

} // namespace vornix::panel
