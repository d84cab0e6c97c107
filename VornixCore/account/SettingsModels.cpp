/*
 * Holds the logic behind the settings views: which sub-tabs a user may open, how figures become
 * label and value rows, the wording about hidden notifications, and the list of apps to hide.
 * Apart from HiddenAppList, which keeps its apps and a selection by id, these are functions that
 * compute their result from their arguments or a fixed table. A requested sub-tab passes through
 * parseSubTab() and then a check against the visible ones.
 */
#include "VornixCore/account/SettingsModels.h"

#include <QUrl>

#include <algorithm>

namespace vornix::account {

namespace {

const QString kDash = QStringLiteral("—");

QString fixed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// The formatter runs only when there is a value, so a missing figure shows as a dash and not as a
// misleading zero.
template <class T, class F>
QString orDash(const std::optional<T>& value, F format)
{
    return value ? format(*value) : kDash;
}

QString hostOf(const QString& url)
{
    const QUrl parsed(url);
    QString host = parsed.host();
    // Text in which QUrl finds no host is shown whole, so the label is not left blank.
    if (host.isEmpty()) {
        return url;
    }
    // port() is -1 when the address names no port, so only an explicit one is added: host
    // "example" with port 8443 gives "example:8443".
    if (parsed.port() != -1) {
        host += QLatin1Char(':') + QString::number(parsed.port());
    }
    return host;
}

} // namespace

// ---- preferences tab ----

QString subTabName(PreferencesSubTab tab)
{
    switch (tab) {
    case PreferencesSubTab::general: return QStringLiteral("General");
    case PreferencesSubTab::audio: return QStringLiteral("Audio");
    case PreferencesSubTab::privacy: return QStringLiteral("Privacy");
    case PreferencesSubTab::advanced: return QStringLiteral("Advanced");
    }
    return {};
}

// Compares with the names from subTabName(), so both directions stay in step. The match is exact:
// "Audio" is found, "audio" is not. A new sub-tab must be added to this list as well as to the
// switch.
std::optional<PreferencesSubTab> parseSubTab(const QString& name)
{
    for (PreferencesSubTab tab : {PreferencesSubTab::general, PreferencesSubTab::audio, PreferencesSubTab::privacy,
                                  PreferencesSubTab::advanced}) {
        if (subTabName(tab) == name) {
            return tab;
        }
    }
    return std::nullopt;
}

std::vector<PreferencesSubTab> visibleSubTabs(const std::optional<api::VornixUser>& user)
{
    std::vector<PreferencesSubTab> tabs{PreferencesSubTab::general, PreferencesSubTab::audio,
                                        PreferencesSubTab::privacy};
    // Without a user the list is the same as for a user who is not an admin.
    if (user && user->isAdmin) {
        tabs.push_back(PreferencesSubTab::advanced);
    }
    return tabs;
}

std::optional<PreferencesSubTab> requestedSubTab(const std::optional<QString>& pending,
                                                 const std::vector<PreferencesSubTab>& visible)
{
    if (!pending) {
        return std::nullopt;
    }
    const auto tab = parseSubTab(*pending);
    // A known name is not enough: "Advanced" requested for a user who is not an admin yields
    // nothing, because that tab is not in the visible list.
    if (!tab || std::find(visible.begin(), visible.end(), *tab) == visible.end()) {
        return std::nullopt;
    }
    return tab;
}

// ---- statistics ----

StatRows audioStatsRows(const events::AudioSnapshotData& s)
{
    return {
        {QStringLiteral("Codec"), orDash(s.codec, [](const QString& c) { return c; })},
        {QStringLiteral("Sample rate"),
         orDash(s.sampleRate, [](int64_t v) { return QString::number(v) + QStringLiteral(" Hz"); })},
        {QStringLiteral("Bitrate"),
         orDash(s.bitrateBps, [](int64_t v) { return QString::number(v / 1000) + QStringLiteral(" kbps"); })},
        {QStringLiteral("Jitter"), orDash(s.jitterMs, [](double v) { return fixed(v, 1) + QStringLiteral(" ms"); })},
        {QStringLiteral("Jitter buffer"),
         orDash(s.jitterBufferMs, [](double v) { return fixed(v, 1) + QStringLiteral(" ms"); })},
        {QStringLiteral("Packet loss"), orDash(s.packetLoss, [](double v) { return fixed(v, 2) + QLatin1Char('%'); })},
        {QStringLiteral("Concealment"),
         orDash(s.concealmentRatio, [](double v) { return fixed(v * 100, 3) + QLatin1Char('%'); })},
    };
}

StatRows processStatsRows(const ProcessFigures& f, bool callConnected)
{
    return {
        {QStringLiteral("CPU"), fixed(f.cpuPercent, 1) + QLatin1Char('%')},
        {QStringLiteral("Memory"), fixed(static_cast<double>(f.memoryBytes) / 1048576.0, 1) + QStringLiteral(" MB")},
        {QStringLiteral("Threads"), QString::number(f.threadCount)},
        {QStringLiteral("Status"), callConnected ? QStringLiteral("In call") : QStringLiteral("Idle")},
    };
}

EnvironmentLabel environmentLabel(const QString& baseURL, const QString& productionOrigin)
{
    // The comparison is exact, so an address that differs only by a trailing slash counts as
    // development.
    if (baseURL == productionOrigin) {
        return {true, QStringLiteral("Production (%1)").arg(hostOf(productionOrigin))};
    }
    return {false, QStringLiteral("Development (%1)").arg(hostOf(baseURL))};
}

// ---- privacy ----

const std::vector<MessengerApp>& notificationSources()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<MessengerApp> table = {
        {{QStringLiteral("org.signal.Signal"), QStringLiteral("signal-desktop")}, QStringLiteral("Signal")},
        {{QStringLiteral("com.slack.Slack"), QStringLiteral("slack")}, QStringLiteral("Slack")},
        {{QStringLiteral("com.github.eneshecan.WhatsAppForLinux"), QStringLiteral("whatsapp-for-linux")},
         QStringLiteral("WhatsApp")},
        {{QStringLiteral("com.github.IsmaelMartinez.teams_for_linux"), QStringLiteral("teams-for-linux")},
         QStringLiteral("Teams")},
        {{QStringLiteral("org.telegram.desktop"), QStringLiteral("telegram-desktop")}, QStringLiteral("Telegram")},
        {{QStringLiteral("com.discordapp.Discord"), QStringLiteral("discord")}, QStringLiteral("Discord")},
    };
    return table;
}

QString notificationDescription(const QStringList& names)
{
    if (names.isEmpty()) {
        return QStringLiteral("Notifications will be hidden from your shared screen, but still visible to you.");
    }
    if (names.size() == 1) {
        return names[0]
               + QStringLiteral(
                   " and other notifications will be hidden from your shared screen, but still visible to you.");
    }
    // Only the first two names are spelled out, however many there are: Signal, Slack and Teams
    // give "Signal, Slack, and other notifications…".
    return names[0] + QStringLiteral(", ") + names[1] + QStringLiteral(", ")
           + QStringLiteral("and other notifications will be hidden from your ")
           + QStringLiteral("shared screen, but still visible to you.");
}

HiddenAppList::HiddenAppList(std::vector<capture::MaskableApp> apps) : m_apps(std::move(apps)) {}

// The id decides what is a duplicate: a second app with the same id is refused and the listed
// entry stays as it was. An accepted app is marked hidden whatever the caller set, and the list is
// sorted again after the insertion.
bool HiddenAppList::add(capture::MaskableApp app)
{
    const bool listed =
        std::any_of(m_apps.begin(), m_apps.end(), [&](const capture::MaskableApp& a) { return a.id == app.id; });
    if (listed) {
        return false;
    }
    app.isHidden = true;
    m_apps.push_back(std::move(app));
    capture::sortByName(m_apps);
    return true;
}

bool HiddenAppList::removeSelected()
{
    if (!m_selected) {
        return false;
    }
    // The selection is held by id and not by position, so sorting in add() cannot shift it to
    // another app. It is cleared after the removal so that it does not name an app that has left
    // the list.
    const QString id = *m_selected;
    m_apps.erase(
        std::remove_if(m_apps.begin(), m_apps.end(), [&](const capture::MaskableApp& a) { return a.id == id; }),
        m_apps.end());
    m_selected.reset();
    return true;
}

std::set<QString> HiddenAppList::ids() const
{
    std::set<QString> out;
    for (const auto& app : m_apps) {
        out.insert(app.id);
    }
    return out;
}

} // namespace vornix::account
