/*
 * Builds the Preferences page and keeps its picker, selected sub-tab and pane in step. A choice in
 * the picker and a pending request both end in setSelectedSubTab, which records the sub-tab and
 * has showPane replace the pane. The segments follow the current user and are checked again
 * whenever the page shows, before a pending request is applied.
 */
#include "VornixAppCore/dashboard/PreferencesTab.h"

#include "VornixAppCore/dashboard/DashboardControls.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace vornix::dashboard {

using account::PreferencesSubTab;

PreferencesTab::PreferencesTab(PreferencesServices& services, PreferencesSettings settings,
                               std::optional<QString>* pending, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_settings(std::move(settings))
    , m_pending(pending)
    , m_picker(new ui::SegmentedPicker(this))
    , m_paneLayout(new QVBoxLayout)
{
    setObjectName(QStringLiteral("preferencesTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new PageHeader(QStringLiteral("Preferences"),
                                  QStringLiteral("Customize how Vornix works on your computer."), this);
    header->setContentsMargins(48, 24, 48, 20);
    layout->addWidget(header);
    m_picker->setObjectName(QStringLiteral("preferencesPicker"));
    m_picker->onChoose = [this](int id) { setSelectedSubTab(static_cast<PreferencesSubTab>(id)); };
    auto* pickerRow = new QHBoxLayout;
    pickerRow->setContentsMargins(48, 0, 48, 8);
    pickerRow->addWidget(m_picker);
    pickerRow->addStretch(1);
    layout->addLayout(pickerRow);
    m_paneLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_paneLayout, 1);
    rebuildPicker();
    showPane();
}

std::vector<PreferencesSubTab> PreferencesTab::visibleTabs() const
{
    return account::visibleSubTabs(m_services.currentUser());
}

void PreferencesTab::rebuildPicker()
{
    const std::vector<PreferencesSubTab> tabs = visibleTabs();
    if (static_cast<size_t>(m_picker->count()) == tabs.size()) {
        return; // the same user: the same segments
    }
    m_picker->clear();
    for (PreferencesSubTab tab : tabs) {
        m_picker->addSegment(account::subTabName(tab), static_cast<int>(tab),
                             QStringLiteral("preferencesSegment_") + account::subTabName(tab));
    }
    m_picker->setSelected(static_cast<int>(m_selected));
}

void PreferencesTab::setSelectedSubTab(PreferencesSubTab tab)
{
    // Choosing the sub-tab already on screen keeps its pane, so nothing typed or running in it is
    // lost.
    if (tab == m_selected && m_pane) {
        return;
    }
    m_selected = tab;
    m_picker->setSelected(static_cast<int>(tab));
    showPane();
}

void PreferencesTab::showPane()
{
    // A pane lives only while it is selected: its timers and state go with it.
    delete m_pane;
    // Every sub-tab needs a case below: without one, pane stays null and the show() at the end
    // would be called on nothing.
    QWidget* pane = nullptr;
    switch (m_selected) {
    case PreferencesSubTab::general: pane = new GeneralPane(m_services, m_settings, this); break;
    case PreferencesSubTab::audio: pane = new AudioPane(m_services, m_settings, this); break;
    case PreferencesSubTab::privacy: pane = new PrivacyPane(m_services, m_settings, this); break;
    case PreferencesSubTab::advanced: pane = new AdvancedPane(m_services, m_settings, this); break;
    }
    m_pane = pane;
    m_paneLayout->addWidget(pane);
    // A widget created under a parent that is already visible starts hidden.
    pane->show();
}

void PreferencesTab::applyRequestedSubTab()
{
    if (!m_pending) {
        return;
    }
    // A request for a sub-tab this user is not offered gives no value here and stays pending, so a
    // later show can try it again.
    if (const auto tab = account::requestedSubTab(*m_pending, visibleTabs())) {
        m_pending->reset();
        setSelectedSubTab(*tab);
    }
}

// The segments are rebuilt first so that a requested sub-tab has its segment before
// setSelectedSubTab marks it.
void PreferencesTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuildPicker();
    applyRequestedSubTab();
}

} // namespace vornix::dashboard
