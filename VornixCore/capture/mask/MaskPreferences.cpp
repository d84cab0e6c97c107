/*
 * Keeps the map of hidden flags as one JSON object under a single settings key. An id without an
 * entry falls back to the default set on lookup, which is why saving a set of ids also writes
 * explicit false entries.
 */
#include "VornixCore/capture/mask/MaskPreferences.h"

#include "Platform/UserDefaults.h"
#include "VornixCore/capture/mask/DefaultHiddenApps.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vornix::capture {

MaskPreferences::MaskPreferences(platform::UserDefaults& defaults) : m_defaults(defaults) {}

HiddenPreferences MaskPreferences::load() const
{
    const auto text = m_defaults.stringValue(kMaskHiddenAppsKey);
    if (!text) {
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return {};
    }
    HiddenPreferences out;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isBool()) {
            return {}; // one odd value makes the whole choice unreadable, as if never stored
        }
        out[it.key()] = it.value().toBool();
    }
    return out;
}

void MaskPreferences::store(const HiddenPreferences& prefs)
{
    QJsonObject object;
    for (const auto& [id, hidden] : prefs) {
        object.insert(id, hidden);
    }
    // The whole text is replaced, so an id absent from `prefs` loses its stored flag.
    m_defaults.setString(kMaskHiddenAppsKey, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void MaskPreferences::saveHiddenIDs(const std::set<QString>& ids)
{
    HiddenPreferences prefs;
    for (const QString& id : ids) {
        prefs[id] = true;
    }
    // With defaults {a, b} and `ids` {b, c} this stores a=false, b=true, c=true; without the false
    // entry, isHidden would find a in the default set and hide it again.
    for (const QString& id : defaultHiddenApplicationIDs()) {
        if (ids.count(id) == 0) {
            prefs[id] = false;
        }
    }
    store(prefs);
}

bool MaskPreferences::isHidden(const HiddenPreferences& prefs, const QString& id)
{
    if (auto it = prefs.find(id); it != prefs.end()) {
        return it->second;
    }
    return defaultHiddenApplicationIDs().count(id) != 0;
}

} // namespace vornix::capture
