// The Privacy pane: desktop icons and notification banners while sharing, and the applications
// hidden from the shared picture. A change made while this computer shares reaches the running
// share at once; otherwise it is only stored for the next share.
#include "VornixAppCore/dashboard/PreferencesPanes.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixCore/capture/mask/AppMask.h"

#include "Platform/UserDefaults.h"

#include "VornixAppCore/ui/Controls.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vornix::dashboard {

namespace {

constexpr int kMinListHeight = 200;
constexpr int kMaxListHeight = 400;

QLabel* caption(const QString& text, QWidget* parent)
{
    QLabel* label = plainLabel(text, dashboardFont(10), colors::secondaryLabel(), parent);
    label->setWordWrap(true);
    return label;
}

// A separator one pixel high. The frame draws nothing itself; the background fill paints it, black
// at alpha 26 of 255, about a tenth.
QFrame* line(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setFixedHeight(1);
    frame->setAutoFillBackground(true);
    QPalette palette = frame->palette();
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 26));
    frame->setPalette(palette);
    return frame;
}

} // namespace

// Builds the controls, fills in the stored choices and connects the handlers. The hidden apps are
// not loaded here: showEvent does that, so the refreshList at the end only lays out the list as it
// stands before loading and sets the remove button's state.
PrivacyPane::PrivacyPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_settings(settings)
    , m_desktopIcons(new ui::CheckBox(QStringLiteral("Hide desktop icons while sharing"), this))
    , m_notifications(new ui::CheckBox(QStringLiteral("Hide notifications while sharing"), this))
    , m_notificationText(caption(QString(), this))
    , m_liveNote(new QWidget(this))
    , m_apps(new QListWidget(this))
    , m_remove(new QToolButton(this))
{
    setObjectName(QStringLiteral("privacySettingsPane"));
    QVBoxLayout* layout = settingsPaneLayout(this, 16);
    m_desktopIcons->setObjectName(QStringLiteral("hideDesktopIconsToggle"));
    m_desktopIcons->setFont(dashboardFont(13, QFont::DemiBold));
    layout->addWidget(m_desktopIcons);
    QLabel* iconsText =
        caption(QStringLiteral("Temporarily hides files and folders on your desktop during screen sharing."), this);
    iconsText->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(iconsText);
    layout->addWidget(line(this));
    m_notifications->setObjectName(QStringLiteral("hideNotificationsToggle"));
    m_notifications->setFont(dashboardFont(13, QFont::DemiBold));
    layout->addWidget(m_notifications);
    m_notificationText->setObjectName(QStringLiteral("hideNotificationsDescription"));
    m_notificationText->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(m_notificationText);
    layout->addWidget(line(this));
    layout->addWidget(plainLabel(QStringLiteral("Hide apps from screen sharing"), dashboardFont(13, QFont::DemiBold),
                                 colors::label(), this));
    layout->addWidget(caption(QStringLiteral("Added apps appear as a gray overlay to your pair."), this));

    m_liveNote->setObjectName(QStringLiteral("liveSessionNote"));
    auto* note = new QHBoxLayout(m_liveNote);
    note->setContentsMargins(0, 0, 0, 0);
    note->setSpacing(5);
    note->addWidget(plainLabel(QStringLiteral("●"), dashboardFont(8), QColor(52, 199, 89), m_liveNote));
    note->addWidget(
        plainLabel(QStringLiteral("Affecting your live session"), dashboardFont(10), QColor(52, 199, 89), m_liveNote));
    note->addStretch(1);
    layout->addWidget(m_liveNote);

    auto* box = new QFrame(this);
    box->setFrameShape(QFrame::StyledPanel);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    m_apps->setObjectName(QStringLiteral("hiddenAppsList"));
    m_apps->setAlternatingRowColors(true);
    m_apps->setSelectionMode(QAbstractItemView::SingleSelection);
    m_apps->setIconSize(QSize(24, 24));
    boxLayout->addWidget(m_apps);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(0);
    auto* add = new QToolButton(box);
    add->setObjectName(QStringLiteral("addHiddenAppButton"));
    add->setText(QStringLiteral("+"));
    add->setAutoRaise(true);
    add->setFixedSize(24, 20);
    m_remove->setParent(box);
    m_remove->setObjectName(QStringLiteral("removeHiddenAppButton"));
    m_remove->setText(QStringLiteral("−"));
    static_cast<QToolButton*>(m_remove)->setAutoRaise(true);
    m_remove->setFixedSize(24, 20);
    bar->addWidget(add);
    bar->addWidget(m_remove);
    bar->addStretch(1);
    boxLayout->addLayout(bar);
    layout->addWidget(box);

    // The boxes are set before toggled is connected, so loading neither writes the values back nor
    // calls the services. With nothing stored, icons stay visible and notifications are hidden.
    m_desktopIcons->setChecked(m_settings.defaults.boolValue(kHideDesktopIconsKey, false));
    m_notifications->setChecked(m_settings.defaults.boolValue(kHideNotificationsKey, true));
    connect(m_desktopIcons, &QCheckBox::toggled, this, [this](bool on) {
        m_settings.defaults.setBool(kHideDesktopIconsKey, on);
        // Not sharing: the next share reads the stored choice.
        if (m_services.isHosting()) {
            m_services.setDesktopIconsHidden(on);
        }
    });
    connect(m_notifications, &QCheckBox::toggled, this, [this](bool on) {
        // Stored and passed on at every toggle, whether or not this computer hosts, unlike the
        // desktop icons above.
        m_settings.defaults.setBool(kHideNotificationsKey, on);
        m_services.setNotificationsHidden(on);
    });
    connect(add, &QAbstractButton::clicked, this, &PrivacyPane::addApp);
    connect(m_remove, &QAbstractButton::clicked, this, &PrivacyPane::removeSelectedApp);
    // Mirrors the widget's selection into m_list, which removeSelectedApp works from. Each row
    // carries its app's id in Qt::UserRole, so apps with the same name stay distinct.
    connect(m_apps, &QListWidget::itemSelectionChanged, this, [this] {
        const auto items = m_apps->selectedItems();
        m_list.select(items.isEmpty() ? std::nullopt
                                      : std::optional<QString>(items.front()->data(Qt::UserRole).toString()));
        m_remove->setEnabled(m_list.selectedID().has_value());
    });
    // The callback captures this, so the observer is kept in a member and must not outlive the
    // pane.
    m_maskObserver = platform::ScopedObserver(capture::kMaskChangedNotification,
                                              [this](const platform::Notification&) { maskChanged(); });

    QStringList names;
    const QStringList installed = m_services.installedApplicationIds();
    // An app may go by several desktop ids; any one of them installed is enough, and its name is
    // added once.
    for (const account::MessengerApp& app : account::notificationSources()) {
        const bool present = std::any_of(app.desktopIds.begin(), app.desktopIds.end(),
                                         [&](const QString& id) { return installed.contains(id); });
        if (present) {
            names << app.name;
        }
    }
    m_notificationText->setText(account::notificationDescription(names));
    // Kept out of sight until showEvent knows whether this computer hosts.
    m_liveNote->hide();
    refreshList();
}

PrivacyPane::~PrivacyPane() = default;

// Reads the hosting state and the saved apps anew at each show, since both can change while the
// pane is out of sight. Replacing m_list drops no edits, because addApp and removeSelectedApp save
// at once.
void PrivacyPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_isHosting = m_services.isHosting();
    m_liveNote->setVisible(m_isHosting);
    m_list = account::HiddenAppList(m_services.loadHiddenApps());
    refreshList();
}

void PrivacyPane::maskChanged()
{
    m_isHosting = m_services.isHosting();
    m_liveNote->setVisible(m_isHosting);
}

// Asks for a desktop file and adds the app it describes. With no file chosen, a file that does not
// resolve, or an app that m_list refuses, it returns before anything is redrawn or saved.
void PrivacyPane::addApp()
{
    const auto path = m_services.chooseDesktopFile(this);
    if (!path) {
        return;
    }
    // The file is read as data: its name, id and icon; nothing in it is run.
    const auto app = m_services.resolveApp(*path);
    if (!app || !m_list.add(*app)) {
        return;
    }
    refreshList();
    saveAndNotify();
}

// Works on the selection held in m_list, not on the widget's; with nothing removed it neither
// redraws nor saves.
void PrivacyPane::removeSelectedApp()
{
    if (!m_list.removeSelected()) {
        return;
    }
    refreshList();
    saveAndNotify();
}

void PrivacyPane::saveAndNotify()
{
    // The ids are stored before the reload, because reloadMask is handed no list. Hosting is asked
    // for afresh rather than taken from m_isHosting, which is only as new as the last show or mask
    // change.
    m_services.saveHiddenIDs(m_list.ids());
    if (m_services.isHosting()) {
        m_services.reloadMask();
    }
}

void PrivacyPane::refreshList()
{
    // Without the block, clear() and setSelected() would run the selection handler, and clear()
    // would wipe the selection in m_list that the loop restores.
    const QSignalBlocker block(m_apps);
    m_apps->clear();
    for (const auto& app : m_list.apps()) {
        auto* item = new QListWidgetItem(app.name, m_apps);
        item->setData(Qt::UserRole, app.id);
        const QImage icon = m_services.appIcon(app.id);
        if (!icon.isNull()) {
            item->setIcon(QIcon(QPixmap::fromImage(icon)));
        }
        if (m_list.selectedID() == app.id) {
            item->setSelected(true);
        }
    }
    const int rows = static_cast<int>(m_list.apps().size());
    // sizeHintForRow returns -1 for an empty list, so 28 is the least row height. With 28-pixel
    // rows and a 1-pixel frame, 3 rows need 86 and get 200, 10 rows get 282, and 20 rows need 562
    // but stop at 400 and scroll.
    const int rowHeight = std::max(28, m_apps->sizeHintForRow(0));
    m_apps->setFixedHeight(std::clamp(rows * rowHeight + 2 * m_apps->frameWidth(), kMinListHeight, kMaxListHeight));
    // The blocked signals did not update the button, so it is done here.
    m_remove->setEnabled(m_list.selectedID().has_value());
}

} // namespace vornix::dashboard
