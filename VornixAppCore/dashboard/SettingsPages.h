#pragma once
// The dashboard's Security and Preferences pages over the application's own services (account
// client, session, app mask, capture exclusion, login item, crash-report consent), and the way
// other windows open a given Preferences sub-tab. Main thread only.
#include "VornixAppCore/dashboard/DashboardModels.h"
#include "VornixAppCore/dashboard/PreferencesPanes.h"
#include "VornixAppCore/session/SessionRoles.h"

#include <QString>

class QWidget;

namespace vornix::dashboard {

// The page of `tab` (Security or Preferences); none for other tabs. `parent` lies in the
// dashboard window, whose requested sub-tab the Preferences page applies. The page reads the call
// through `session`, which outlives it.
QWidget* makeSettingsPage(roles::SettingsSession& session, DashboardTab tab, QWidget* parent);

// The application's services for the Preferences panes, over `session`.
PreferencesServices applicationPreferencesServices(roles::SettingsSession& session);

// Shows the dashboard on Preferences with the sub-tab `subTab` ("Privacy", ...) selected.
void openPreferences(const QString& subTab);

} // namespace vornix::dashboard
