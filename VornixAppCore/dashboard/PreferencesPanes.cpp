/*
 * Builds the General, Audio and Advanced preferences panes from a shared scroll layout and shared
 * label-and-control rows. Each constructor lays out its controls once and ends with a refresh that
 * copies the current state into them; later changes go through that same refresh. General follows
 * the login item's signal and the application's activation, while the two statistics panes poll
 * from showEvent to hideEvent and swap in a newly built grid on each refresh. The panes keep
 * references to the services and settings they are given, so both must outlive them.
 */
#include "VornixAppCore/dashboard/PreferencesPanes.h"

#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/shell/LoginItemController.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"

#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/PanelButton.h"

#include <QCheckBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <chrono>

namespace vornix::dashboard {

namespace {

using namespace std::chrono_literals;

// The identifier serves as both object name and accessible name. General passes no text, because
// settingsFormRow puts the label beside the box; only a box with its own text gets the semi-bold
// font.
QCheckBox* toggle(const QString& identifier, QWidget* parent, const QString& text = {})
{
    auto* box = new ui::CheckBox(text, parent);
    box->setObjectName(identifier);
    box->setAccessibleName(identifier);
    if (!text.isEmpty()) {
        box->setFont(dashboardFont(13, QFont::DemiBold));
    }
    return box;
}

// Label and value rows on a faint box; the label column `labelWidth` wide.
QWidget* statsGrid(const account::StatRows& rows, int labelWidth, const QString& identifier, QWidget* parent)
{
    auto* box = new QWidget(parent);
    box->setObjectName(identifier);
    box->setAutoFillBackground(true);
    QPalette palette = box->palette();
    // Black at alpha 13 of 255, about 5 %, so the box only tints what lies behind it.
    palette.setColor(QPalette::Window, QColor(0, 0, 0, 13));
    box->setPalette(palette);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(6);
    QFont mono(QStringLiteral("DejaVu Sans Mono"));
    mono.setPixelSize(10);
    for (const auto& [label, value] : rows) {
        auto* row = new QHBoxLayout;
        QLabel* name = plainLabel(label, dashboardFont(10), colors::secondaryLabel(), box);
        // One fixed width for every label makes the values start at the same x, and the stretch at
        // the end of the row takes up the spare room.
        name->setFixedWidth(labelWidth);
        row->addWidget(name);
        QLabel* shown = plainLabel(value, mono, colors::label(), box);
        shown->setObjectName(QStringLiteral("stat_") + label);
        row->addWidget(shown);
        row->addStretch(1);
        layout->addLayout(row);
    }
    return box;
}

// Puts `replacement` where `slot` stands in its parent's layout, deletes the old widget and points
// `slot` at the new one. The old widget goes at once, not on a later turn, so this must not be
// called from one of its own signal handlers. A slot that sits in no layout is still deleted and
// reassigned, but the replacement is then placed nowhere.
void replaceWidget(QWidget*& slot, QWidget* replacement)
{
    if (slot && slot->parentWidget() && slot->parentWidget()->layout()) {
        // The layout hands back the old widget's item, which is ours to delete.
        delete slot->parentWidget()->layout()->replaceWidget(slot, replacement);
    }
    delete slot;
    slot = replacement;
}

} // namespace

// Returns the layout inside the scroll area, not the pane's own outer one. Widgets created with
// the pane as parent move to the scrolled content when they are added to it.
QVBoxLayout* settingsPaneLayout(QWidget* pane, int spacing)
{
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(pane);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(48, 32, 48, 32);
    layout->setSpacing(spacing);
    // Keeps the rows packed at the top when the pane is taller than its content, instead of
    // spreading them over the height.
    layout->setAlignment(Qt::AlignTop);
    // The content must already have its layout when the scroll area receives it; Qt does not show
    // a content widget whose layout is added afterwards. The scroll area owns it from here.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return layout;
}

QWidget* settingsFormRow(const QString& label, QWidget* control, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    QLabel* name = plainLabel(label, dashboardFont(12), colors::label(), row);
    // The name takes the row's room up to its control; only a row too narrow for it wraps it.
    name->setMinimumWidth(190);
    name->setWordWrap(true);
    layout->addWidget(name, 1);
    layout->addSpacing(16);
    // The row takes ownership, whatever parent the control had before. Callers rely on this when
    // they pass a control made without one, such as the feedback button or the environment
    // indicator.
    control->setParent(row);
    layout->addWidget(control);
    return row;
}

// The first tick runs inside this call, before the timer is set, so a pane shown at 0 s updates at
// 0, 2 and 4 s. The panes check isRunning() before calling.
void StatsPoll::start(QObject* context)
{
    m_tick();
    m_timer = m_clock.repeating(2s, m_tick, context);
}

// ---- General ----

GeneralPane::GeneralPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_settings(settings)
    , m_loginItem(services.makeLoginItem())
    , m_launch(toggle(QStringLiteral("launchAtLoginToggle"), this))
    , m_loginError(plainLabel(QString(), dashboardFont(10), colors::amber600(), this))
    , m_openLoginItems(new QPushButton(QStringLiteral("Open Login Items…"), this))
    , m_diagnostics(toggle(QStringLiteral("shareDiagnosticsToggle"), this))
{
    setObjectName(QStringLiteral("generalSettingsPane"));
    QVBoxLayout* layout = settingsPaneLayout(this, 20);
    layout->addWidget(plainLabel(QStringLiteral("How Vornix behaves on your computer."),
                                 dashboardFont(13, QFont::DemiBold), colors::label(), this));
    auto* launch = new QVBoxLayout;
    launch->setSpacing(4);
    launch->addWidget(settingsFormRow(QStringLiteral("Launch at login"), m_launch, this));
    m_loginError->setObjectName(QStringLiteral("loginItemError"));
    m_loginError->setWordWrap(true);
    // The error and, where the desktop has a settings tool for it, a link-styled button that opens it.
    auto* loginNote = new QHBoxLayout;
    loginNote->setSpacing(6);
    loginNote->addWidget(m_loginError, 1, Qt::AlignTop);
    m_openLoginItems->setObjectName(QStringLiteral("openLoginItemsButton"));
    m_openLoginItems->setFlat(true);
    m_openLoginItems->setAutoDefault(false);
    m_openLoginItems->setCursor(Qt::PointingHandCursor);
    m_openLoginItems->setFont(dashboardFont(10));
    m_openLoginItems->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; color: %1; }")
                                        .arg(m_openLoginItems->palette().color(QPalette::Link).name()));
    loginNote->addWidget(m_openLoginItems, 0, Qt::AlignTop);
    launch->addLayout(loginNote);
    layout->addLayout(launch);
    layout->addWidget(rowDivider(this));
    auto* diagnostics = new QVBoxLayout;
    diagnostics->setSpacing(4);
    diagnostics->addWidget(settingsFormRow(QStringLiteral("Share crash reports and diagnostics"), m_diagnostics, this));
    diagnostics->addWidget(plainLabel(QStringLiteral("Sends crash reports and connection diagnostics, linked to your "
                                                     "account, so we can fix problems you hit."),
                                      dashboardFont(10), colors::secondaryLabel(), this));
    layout->addLayout(diagnostics);
    layout->addWidget(rowDivider(this));
    auto* feedback = new ui::PanelButton(QStringLiteral("Send Feedback…"), ui::ButtonKind::secondary);
    feedback->setObjectName(QStringLiteral("sendFeedbackButton"));
    layout->addWidget(settingsFormRow(QStringLiteral("Feedback"), feedback, this));

    // Set before the connection below, so that loading the stored choice neither writes it back
    // nor applies consent again.
    m_diagnostics->setChecked(m_settings.defaults.boolValue(QStringLiteral("vornix.general.shareDiagnostics"), true));
    connect(m_diagnostics, &QCheckBox::toggled, this, [this](bool on) {
        // applyDiagnosticsConsent() is given no value, so the choice is stored first and is
        // already in the settings when it runs.
        m_settings.defaults.setBool(QStringLiteral("vornix.general.shareDiagnostics"), on);
        m_services.applyDiagnosticsConsent();
    });
    connect(feedback, &QAbstractButton::clicked, this, [this] { m_services.showFeedback(); });
    // The switch asks; what it then shows is the system's answer.
    connect(m_launch, &QAbstractButton::clicked, this, [this](bool on) {
        // The box has already flipped when this runs, and the refresh afterwards sets it to the
        // real state. If the user ticks it but isEnabled() still answers false, it is unticked
        // again, and any lastError() appears beneath. Without a login item it also goes back to
        // off.
        if (m_loginItem) {
            m_loginItem->setEnabled(on);
        }
        refreshLoginItem();
    });
    connect(m_openLoginItems, &QAbstractButton::clicked, this, [this] {
        if (m_loginItem) {
            m_loginItem->openSystemSettings();
        }
    });
    // makeLoginItem() may return null, so each use of the item in this pane checks for it first.
    if (m_loginItem) {
        connect(m_loginItem.get(), &shell::LoginItemController::changed, this, &GeneralPane::refreshLoginItem);
    }
    // A change made outside the application shows when the user comes back.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only asks the item to read the system again; the controls follow through its `changed`
        // signal.
        if (state == Qt::ApplicationActive && m_loginItem) {
            m_loginItem->refreshFromSystem();
        }
    });
    refreshLoginItem();
}

// Defined here because the header only forward-declares LoginItemController, and the unique_ptr
// needs the complete type to delete it.
GeneralPane::~GeneralPane() = default;

// Reads the system state before updating the controls. The explicit refresh means the pane is
// current when shown even if the item reports no change.
void GeneralPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_loginItem) {
        m_loginItem->refreshFromSystem();
    }
    refreshLoginItem();
}

// Copies the login item's state into the switch, the error text and the settings button. A missing
// item counts as off, with no error and no button.
void GeneralPane::refreshLoginItem()
{
    const bool enabled = m_loginItem && m_loginItem->isEnabled();
    // setChecked() emits `toggled` when the state changes; the blocker holds that back until the
    // function returns, so that a programmatic update does not look like the user's choice.
    const QSignalBlocker block(m_launch);
    m_launch->setChecked(enabled);
    const auto error = m_loginItem ? m_loginItem->lastError() : std::nullopt;
    m_loginError->setText(error.value_or(QString()));
    m_loginError->setVisible(error.has_value());
    // An error can only have come from an existing login item, so the left-hand test also protects
    // the dereference on the right.
    m_openLoginItems->setVisible(error.has_value() && m_loginItem->canOpenSystemSettings());
}

// ---- Audio ----

AudioPane::AudioPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_settings(settings)
    , m_poll(settings.clock, [this] { pollStats(); })
    , m_notInCall(plainLabel(QStringLiteral("Not in a call"), dashboardFont(10), colors::secondaryLabel(), this))
    , m_grid(new QWidget(this))
{
    setObjectName(QStringLiteral("audioSettingsPane"));
    QVBoxLayout* layout = settingsPaneLayout(this, 20);
    layout->addWidget(
        plainLabel(QStringLiteral("Choose how you sound."), dashboardFont(13, QFont::DemiBold), colors::label(), this));
    QLabel* lead = plainLabel(QStringLiteral("Vornix uses built-in voice processing for echo cancellation and noise "
                                             "suppression. Pick the input and output device in your system's Sound "
                                             "settings."),
                              dashboardFont(10), colors::secondaryLabel(), this);
    lead->setWordWrap(true);
    layout->addWidget(lead);
    layout->addWidget(rowDivider(this));
    layout->addWidget(sectionLabel(QStringLiteral("Live Audio Stats"), this));
    m_notInCall->setObjectName(QStringLiteral("audioNotInCall"));
    layout->addWidget(m_notInCall);
    // An empty widget holds the grid's place in the layout, so replaceWidget() has something to
    // swap out from the first refresh on.
    layout->addWidget(m_grid);
    refresh();
}

void AudioPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A further show event while the timer is active must not tick again or start a second poll.
    if (!m_poll.isRunning()) {
        m_poll.start(this);
    }
}

// Stops the timer but keeps the last figures; the next show ticks at once and brings them up to
// date.
void AudioPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_poll.stop();
}

// Each tick has one of three results: no connected call clears the figures, a call without a peer
// keeps them, and a call with a peer queues that peer's figures to be stored. m_isInCall changes
// immediately in all three.
void AudioPane::pollStats()
{
    m_isInCall = m_services.callConnected();
    if (!m_isInCall) {
        m_liveStats.reset();
        refresh();
        return;
    }
    // A connected call whose peer list is momentarily empty keeps the figures shown last.
    if (!m_services.hasPeer()) {
        refresh();
        return;
    }
    std::optional<events::AudioSnapshotData> stats = m_services.firstPeerAudio();
    // Stored on a later turn, as the figures arrive from the connection's own sampling.
    QPointer<AudioPane> self(this);
    // The figures are captured by value, so the later turn stores what this tick read. Using the
    // pane as context drops the call if the pane is destroyed first. An empty result is stored too
    // and brings back the note in place of the grid.
    QMetaObject::invokeMethod(
        this,
        [self, stats] {
            if (self) {
                self->m_liveStats = stats;
                self->refresh();
            }
        },
        Qt::QueuedConnection);
}

void AudioPane::refresh()
{
    // The grid needs both a call and figures, so the note also stays up during a connected call
    // until the first figures arrive.
    const bool show = m_isInCall && m_liveStats;
    m_notInCall->setVisible(!show);
    // The grid is rebuilt on each refresh rather than updated, so a pointer to it or to one of its
    // labels is invalid after the next one.
    QWidget* grid = show ? statsGrid(account::audioStatsRows(*m_liveStats), 120, QStringLiteral("audioStatsGrid"), this)
                         : new QWidget(this);
    replaceWidget(m_grid, grid);
}

// ---- Advanced ----

AdvancedPane::AdvancedPane(PreferencesServices& services, const PreferencesSettings& settings, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_settings(settings)
    , m_poll(settings.clock, [this] { poll(); })
    , m_sessionLogs(new QWidget(this))
    , m_environment(plainLabel(QString(), dashboardFont(10), colors::secondaryLabel(), this))
    , m_dot(new QLabel(this))
    , m_unavailable(plainLabel(QStringLiteral("Unavailable"), dashboardFont(10), colors::secondaryLabel(), this))
    , m_grid(new QWidget(this))
{
    setObjectName(QStringLiteral("advancedSettingsPane"));
    QVBoxLayout* layout = settingsPaneLayout(this, 20);
    layout->addWidget(plainLabel(QStringLiteral("Fine-tuning — the defaults work great for most setups."),
                                 dashboardFont(13, QFont::DemiBold), colors::label(), this));
    QLabel* banner = plainLabel(QStringLiteral("Admin only — not visible to Vornix customers"),
                                dashboardFont(11, QFont::Medium), colors::amber600(), this);
    banner->setObjectName(QStringLiteral("adminBanner"));
    banner->setContentsMargins(10, 6, 10, 6);
    banner->setAutoFillBackground(true);
    QPalette bannerPalette = banner->palette();
    bannerPalette.setColor(QPalette::Window, colors::amber50());
    banner->setPalette(bannerPalette);
    // Left alignment keeps the tinted background as wide as the text instead of stretching it
    // across the pane.
    layout->addWidget(banner, 0, Qt::AlignLeft);

    // The row and its divider share this container, so hiding it for a user who cannot upload logs
    // leaves no stray line or gap.
    m_sessionLogs->setObjectName(QStringLiteral("sessionLogsRow"));
    auto* logs = new QVBoxLayout(m_sessionLogs);
    logs->setContentsMargins(0, 0, 0, 0);
    logs->setSpacing(20);
    auto* open = new ui::PanelButton(QStringLiteral("Open Session Logs…"), ui::ButtonKind::secondary);
    open->setObjectName(QStringLiteral("openSessionLogsButton"));
    logs->addWidget(settingsFormRow(QStringLiteral("Session logs"), open, m_sessionLogs));
    logs->addWidget(rowDivider(m_sessionLogs));
    layout->addWidget(m_sessionLogs);
    connect(open, &QAbstractButton::clicked, this, [this] { m_services.showSessionLogs(); });

    layout->addWidget(
        plainLabel(QStringLiteral("Server"), dashboardFont(12, QFont::Medium), colors::secondaryLabel(), this));
    auto* indicator = new QWidget;
    auto* indicatorRow = new QHBoxLayout(indicator);
    indicatorRow->setContentsMargins(0, 0, 0, 0);
    indicatorRow->setSpacing(6);
    m_dot->setFixedSize(6, 6);
    m_dot->setObjectName(QStringLiteral("environmentDot"));
    m_dot->setAutoFillBackground(true);
    indicatorRow->addWidget(m_dot);
    m_environment->setObjectName(QStringLiteral("environmentLabel"));
    indicatorRow->addWidget(m_environment);
    layout->addWidget(settingsFormRow(QStringLiteral("Environment"), indicator, this));
    layout->addWidget(rowDivider(this));
    layout->addWidget(sectionLabel(QStringLiteral("Process Stats"), this));
    m_unavailable->setObjectName(QStringLiteral("processStatsUnavailable"));
    layout->addWidget(m_unavailable);
    layout->addWidget(m_grid);
    // Already queries the services for log access, base URL and call state, so they must be able
    // to answer while the pane is being constructed. Until the first poll there are no figures and
    // "Unavailable" shows.
    refresh();
}

void AdvancedPane::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_poll.isRunning()) {
        m_poll.start(this);
    }
}

void AdvancedPane::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_poll.stop();
}

// An empty result replaces the earlier figures, so one failed reading shows "Unavailable" until a
// later poll succeeds. The audio pane, by contrast, keeps its figures while a call has no peer.
void AdvancedPane::poll()
{
    m_figures = m_services.pollProcess();
    refresh();
}

// Recomputes everything, not just the figures, so a change in log access, server or call state
// appears within about 2 s while the pane is on screen.
void AdvancedPane::refresh()
{
    m_sessionLogs->setVisible(m_services.canUploadLogs());
    const auto env = account::environmentLabel(m_services.baseURL(), m_settings.productionOrigin);
    m_environment->setText(env.text);
    QPalette dot = m_dot->palette();
    // Green for production, orange for any other server. The `production` property set below
    // exposes the same state without comparing colours.
    dot.setColor(QPalette::Window, env.isProduction ? QColor(52, 199, 89) : QColor(255, 149, 0));
    m_dot->setPalette(dot);
    m_dot->setProperty("production", env.isProduction);
    m_unavailable->setVisible(!m_figures);
    const bool connected = m_services.callConnected();
    QWidget* grid = m_figures ? statsGrid(account::processStatsRows(*m_figures, connected), 80,
                                          QStringLiteral("processStatsGrid"), this)
                              : new QWidget(this);
    replaceWidget(m_grid, grid);
}

} // namespace vornix::dashboard
