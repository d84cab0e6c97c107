#pragma once
// The pure decisions of the preferences: which sub-tabs a user is offered and which requested one
// is applied, the figures of the audio and process statistics as rows of text, the server
// environment's label, the notifications description, and the privacy pane's list of hidden
// applications (add, remove, the ids saved).
#include "VornixCore/api/AccountRecords.h"
#include "VornixCore/capture/mask/MaskableApps.h"
#include "VornixCore/events/SnapshotData.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace vornix::account {

// ---- preferences tab ----

enum class PreferencesSubTab { general, audio, privacy, advanced };

// "General", "Audio", "Privacy", "Advanced": the segment's label and the name others request.
QString subTabName(PreferencesSubTab tab);
// Exact, case-sensitive.
std::optional<PreferencesSubTab> parseSubTab(const QString& name);
// General, Audio, Privacy, and Advanced for a signed-in administrator.
std::vector<PreferencesSubTab> visibleSubTabs(const std::optional<api::VornixUser>& user);
// The sub-tab a pending request selects: a known name that the user is offered. Anything else
// stays pending (an administrator's pane is never opened for another user by a request).
std::optional<PreferencesSubTab> requestedSubTab(const std::optional<QString>& pending,
                                                 const std::vector<PreferencesSubTab>& visible);

// ---- statistics ----

using StatRows = std::vector<std::pair<QString, QString>>;

// Codec, Sample rate, Bitrate, Jitter, Jitter buffer, Packet loss, Concealment; "—" for a missing
// figure. Numbers without grouping and with a full stop.
StatRows audioStatsRows(const events::AudioSnapshotData& stats);

struct ProcessFigures {
    double cpuPercent = 0;
    std::uint64_t memoryBytes = 0;
    int threadCount = 0;
};
// CPU, Memory, Threads, Status ("In call" only for a connected call).
StatRows processStatsRows(const ProcessFigures& figures, bool callConnected);

struct EnvironmentLabel {
    bool isProduction = false;
    QString text;
};
// "Production (<host>)" when the base URL is exactly the production origin, else
// "Development (<host[:port]>)" naming the server actually in use.
EnvironmentLabel environmentLabel(const QString& baseURL, const QString& productionOrigin);

// ---- privacy ----

// The applications whose notifications are named, in this order: desktop-file ids by name.
struct MessengerApp {
    QStringList desktopIds;
    QString name;
};
const std::vector<MessengerApp>& notificationSources();
// The description under the notifications switch for the installed messengers (in table order).
QString notificationDescription(const QStringList& installedNames);

// The privacy pane's list of hidden applications.
class HiddenAppList {
public:
    explicit HiddenAppList(std::vector<capture::MaskableApp> apps = {});

    const std::vector<capture::MaskableApp>& apps() const { return m_apps; }
    const std::optional<QString>& selectedID() const { return m_selected; }
    void select(const std::optional<QString>& id) { m_selected = id; }

    // False (nothing changes, nothing to save) when an app with that id is listed already.
    bool add(capture::MaskableApp app);
    // False with no selection; otherwise removes the selected app, clears the selection and
    // answers true (save), also when nothing matched.
    bool removeSelected();
    std::set<QString> ids() const;

private:
    std::vector<capture::MaskableApp> m_apps;
    std::optional<QString> m_selected;
};

} // namespace vornix::account
