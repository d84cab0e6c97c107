#pragma once
// The user's stored choice of applications hidden from the shared picture: under
// "VornixMaskHiddenApps", application id -> Bool. true hides; false is stored only for default
// ids the user made visible; an absent id takes its default (hidden exactly for the default set).
// The dictionary is kept as one JSON text, so ids with any characters survive the settings file.
#include <QString>

#include <map>
#include <set>

namespace vornix::platform {
class UserDefaults;
}

namespace vornix::capture {

using HiddenPreferences = std::map<QString, bool>;

inline const QString kMaskHiddenAppsKey = QStringLiteral("VornixMaskHiddenApps");

class MaskPreferences {
public:
    explicit MaskPreferences(platform::UserDefaults& defaults);

    // The stored dictionary; empty when absent, unreadable, or holding any value that is not a Bool.
    HiddenPreferences load() const;
    void store(const HiddenPreferences& prefs);
    // Stores a set of hidden ids: each maps to true, every default id outside the set to false.
    void saveHiddenIDs(const std::set<QString>& ids);

    // The stored hidden state of an id: its stored Bool, else membership in the default set.
    static bool isHidden(const HiddenPreferences& prefs, const QString& id);

private:
    platform::UserDefaults& m_defaults;
};

} // namespace vornix::capture
