#pragma once
// The dashboard's Preferences page: the header, a segmented picker of sub-tabs (General, Audio,
// Privacy and, for administrators, Advanced) and the selected sub-tab's pane, made afresh each time
// a sub-tab is selected (a pane's timers and state end with it). A requested sub-tab (written by
// others before they show the page, e.g. the mask badge's "Manage hidden apps…") is applied when
// the page shows and whenever the request changes, when the user is offered that sub-tab.
// Main thread only.
#include "VornixAppCore/dashboard/PreferencesPanes.h"

#include "VornixAppCore/ui/Controls.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QButtonGroup;
class QHBoxLayout;
class QVBoxLayout;

namespace vornix::dashboard {

class PreferencesTab : public QWidget {
    Q_OBJECT
public:
    // `pending` is the dashboard's requested sub-tab: read, and cleared once applied. `services`
    // outlives the page.
    PreferencesTab(PreferencesServices& services, PreferencesSettings settings, std::optional<QString>* pending,
                   QWidget* parent = nullptr);

    void setSelectedSubTab(account::PreferencesSubTab tab);
    std::vector<account::PreferencesSubTab> visibleTabs() const;
    // Applies the pending request, if any (also called when the request changes while shown).
    void applyRequestedSubTab();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rebuildPicker();
    void showPane();

    PreferencesServices& m_services;
    const PreferencesSettings m_settings;
    std::optional<QString>* m_pending;
    account::PreferencesSubTab m_selected = account::PreferencesSubTab::general;
    ui::SegmentedPicker* m_picker;
    QVBoxLayout* m_paneLayout;
    QPointer<QWidget> m_pane;
};

} // namespace vornix::dashboard
