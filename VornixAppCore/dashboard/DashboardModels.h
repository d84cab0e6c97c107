#pragma once
// The dashboard's pure decisions: its tabs and their sidebar groups and badge, fitting a restored
// window frame to the screen, the add-contact sheet's address check, and the account page's change
// tracking and initial. No widgets here.
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

namespace vornix::dashboard {

enum class DashboardTab { account, security, contacts, preferences };

// The raw value, also the sidebar title: "Account", "Security", "Contacts", "Preferences".
QString tabTitle(DashboardTab tab);
// The symbol drawn before the title.
QString tabSymbol(DashboardTab tab);
std::vector<DashboardTab> allTabs();
std::vector<DashboardTab> mainTabs();
std::vector<DashboardTab> separatedTabs();
// Only the contacts row carries a badge: the number of incoming requests, none when there are none.
std::optional<int> badgeCount(DashboardTab tab, std::size_t incomingRequests);

// A saved frame made to fit the screen's available area: each side no larger than the area's,
// moved inside it. The caller centres the window afterwards.
QRect fitFrameToScreen(const QRect& frame, const QRect& available);

// Spaces (any space separator) and tabs removed from both ends; line breaks kept.
QString trimSpacesAndTabs(const QString& text);

// The add-contact sheet's check of the typed address: "Email is required." when it is empty after
// trimming, "Please enter a valid email address." when no part of it looks like an address; none
// when it passes.
std::optional<QString> addContactEmailError(const QString& email);

// The account page's names as loaded or last saved, and as edited.
struct ProfileNames {
    QString firstName;
    QString lastName;
    QString displayName;
    bool operator==(const ProfileNames&) const = default;
};

// Compared whole and case-sensitively: a name typed back exactly as it was is unchanged.
inline bool hasChanges(const ProfileNames& edited, const ProfileNames& saved)
{
    return edited != saved;
}
// First name, a space, last name, trimmed of spaces and tabs.
QString fullName(const ProfileNames& names);

} // namespace vornix::dashboard
