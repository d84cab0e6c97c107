#include "VornixAppCore/dashboard/PreferencesTab.h"

#include "VornixAppCore/dashboard/DashboardControls.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vornix::dashboard {

using account::PreferencesSubTab;

PreferencesTab::PreferencesTab(PreferencesServices services, std::optional<QString>* pending, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_pending(pending)
    , m_picker(new QWidget(this))
    , m_pickerLayout(new QHBoxLayout(m_picker))
    , m_group(new QButtonGroup(this))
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
    m_pickerLayout->setContentsMargins(44, 0, 44, 4);
    m_pickerLayout->setSpacing(0);
    layout->addWidget(m_picker, 0, Qt::AlignLeft);
    m_paneLayout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(m_paneLayout, 1);
    m_group->setExclusive(true);
    rebuildPicker();
    showPane();
}

std::vector<PreferencesSubTab> PreferencesTab::visibleTabs() const
{
    return account::visibleSubTabs(m_services.currentUser ? m_services.currentUser() : std::nullopt);
}

void PreferencesTab::rebuildPicker()
{
    const std::vector<PreferencesSubTab> tabs = visibleTabs();
    if (static_cast<size_t>(m_group->buttons().size()) == tabs.size()) {
        return; // the same user: the same segments
    }
    for (QAbstractButton* b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    for (PreferencesSubTab tab : tabs) {
        auto* segment = new QToolButton(m_picker);
        segment->setText(account::subTabName(tab));
        segment->setObjectName(QStringLiteral("preferencesSegment_") + account::subTabName(tab));
        segment->setCheckable(true);
        segment->setChecked(tab == m_selected);
        m_group->addButton(segment, static_cast<int>(tab));
        m_pickerLayout->addWidget(segment);
        connect(segment, &QAbstractButton::clicked, this, [this, tab] { setSelectedSubTab(tab); });
        segment->show();
    }
}

void PreferencesTab::setSelectedSubTab(PreferencesSubTab tab)
{
    if (tab == m_selected && m_pane) {
        return;
    }
    m_selected = tab;
    if (QAbstractButton* segment = m_group->button(static_cast<int>(tab))) {
        segment->setChecked(true);
    }
    showPane();
}

void PreferencesTab::showPane()
{
    // A pane lives only while it is selected: its timers and state go with it.
    delete m_pane;
    QWidget* pane = nullptr;
    switch (m_selected) {
    case PreferencesSubTab::general: pane = new GeneralPane(m_services, this); break;
    case PreferencesSubTab::audio: pane = new AudioPane(m_services, this); break;
    case PreferencesSubTab::privacy: pane = new PrivacyPane(m_services, this); break;
    case PreferencesSubTab::advanced: pane = new AdvancedPane(m_services, this); break;
    }
    m_pane = pane;
    m_paneLayout->addWidget(pane);
    pane->show();
}

void PreferencesTab::applyRequestedSubTab()
{
    if (!m_pending) {
        return;
    }
    if (const auto tab = account::requestedSubTab(*m_pending, visibleTabs())) {
        m_pending->reset();
        setSelectedSubTab(*tab);
    }
}

void PreferencesTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuildPicker();
    applyRequestedSubTab();
}

} // namespace vornix::dashboard
