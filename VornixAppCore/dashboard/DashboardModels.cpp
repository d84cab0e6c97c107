/*
 * Answers the dashboard's questions about tabs, window frames and typed text with plain functions
 * that keep no state of their own. The sidebar takes its titles, symbols, grouping and badge
 * numbers from here. The text functions share one trimming helper, so the address check and the
 * full name agree on what counts as blank.
 */
#include "VornixAppCore/dashboard/DashboardModels.h"

#include <QRegularExpression>

#include <algorithm>

namespace vornix::dashboard {

QString tabTitle(DashboardTab tab)
{
    switch (tab) {
    case DashboardTab::account: return QStringLiteral("Account");
    case DashboardTab::security: return QStringLiteral("Security");
    case DashboardTab::contacts: return QStringLiteral("Contacts");
    case DashboardTab::preferences: return QStringLiteral("Preferences");
    }
    // Reached only by a value outside the enum.
    return {};
}

// These are design names, which the sidebar row translates to a drawable symbol before painting.
QString tabSymbol(DashboardTab tab)
{
    switch (tab) {
    case DashboardTab::account: return QStringLiteral("person.crop.circle");
    case DashboardTab::security: return QStringLiteral("lock.shield");
    case DashboardTab::contacts: return QStringLiteral("person.2");
    case DashboardTab::preferences: return QStringLiteral("gearshape");
    }
    return {};
}

std::vector<DashboardTab> allTabs()
{
    return {DashboardTab::account, DashboardTab::security, DashboardTab::contacts, DashboardTab::preferences};
}

std::vector<DashboardTab> mainTabs()
{
    std::vector<DashboardTab> tabs = allTabs();
    // Main and separated tabs must stay complementary: a tab added to allTabs lands in the main
    // group unless it is also taken out here.
    std::erase(tabs, DashboardTab::preferences);
    return tabs;
}

std::vector<DashboardTab> separatedTabs()
{
    return {DashboardTab::preferences};
}

std::optional<int> badgeCount(DashboardTab tab, std::size_t incomingRequests)
{
    if (tab != DashboardTab::contacts || incomingRequests == 0) {
        return std::nullopt;
    }
    // Capped before the conversion, so a huge count cannot overflow the int: 12000 gives 9999.
    return int(std::min<std::size_t>(incomingRequests, 9999));
}

// For an area of 1920 x 1040 at the origin, a 940 x 640 frame at (1800, 100) would end at 2740, so
// x becomes 980 and y stays 100. An invalid area leaves the frame as it is.
QRect fitFrameToScreen(const QRect& frame, const QRect& available)
{
    if (!available.isValid()) {
        return frame;
    }
    const int width = std::min(frame.width(), available.width());
    const int height = std::min(frame.height(), available.height());
    int x = std::max(frame.x(), available.x());
    int y = std::max(frame.y(), available.y());
    // The width is already no larger than the area's, so this shift cannot push the frame past the
    // left edge again.
    if (x + width > available.x() + available.width()) {
        x = available.x() + available.width() - width;
    }
    if (y + height > available.y() + available.height()) {
        y = available.y() + available.height() - height;
    }
    return {x, y, width, height};
}

namespace {

bool isSpaceOrTab(QChar c)
{
    // The category takes in the no-break space as well, but not line breaks.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpaceOrTab(text.at(start))) {
        ++start;
    }
    while (end > start && isSpaceOrTab(text.at(end - 1))) {
        --end;
    }
    return text.mid(start, end - start);
}

// Blank input is told apart from malformed input by trimming first. A lone line break survives the
// trimming and so gets the second message.
std::optional<QString> addContactEmailError(const QString& email)
{
    const QString trimmed = trimSpacesAndTabs(email);
    if (trimmed.isEmpty()) {
        return QStringLiteral("Email is required.");
    }
    // A search anywhere in the text, not a whole-text match.
    static const QRegularExpression pattern(QStringLiteral("[^\\s@]+@[^\\s@]+\\.[^\\s@]+"));
    if (!pattern.match(trimmed).hasMatch()) {
        return QStringLiteral("Please enter a valid email address.");
    }
    return std::nullopt;
}

QString fullName(const ProfileNames& names)
{
    // The trimming also removes the joining space when one name is missing: an empty first name
    // and "Lee" give "Lee", and two empty names give an empty text.
    return trimSpacesAndTabs(names.firstName + u' ' + names.lastName);
}

} // namespace vornix::dashboard
