/*
 * Runs the dashboard window from opening to closing down. The controller creates one window on
 * demand and reuses it while it exists, sizing a new one from the frame saved in the user
 * defaults. The window builds its sidebar once, but replaces the page whenever another tab is
 * selected; row clicks and outside callers both go through setSelectedTab. Badges follow the
 * request store's change signal. While visible, the window writes its frame back at each move and
 * resize, and the next newly created window starts from that.
 */
#include "VornixAppCore/dashboard/DashboardWindow.h"

#include "Platform/Log.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/dashboard/AccountTab.h"
#include "VornixAppCore/dashboard/ContactsTab.h"
#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/dashboard/DashboardToast.h"
#include "VornixAppCore/panel/ContactRequestsStore.h"
#include "VornixAppCore/shell/BuildVariant.h"
#include "VornixAppCore/signin/LogoMarks.h"
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/avatars/AvatarUploads.h"

#include <QAbstractButton>
#include <QEnterEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

namespace vornix::dashboard {

namespace {

// The value under this key is the text "x,y,width,height", written by saveFrame and read by
// savedFrame.
const QString kFrameKey = QStringLiteral("VornixDashboard");
constexpr int kSidebarWidth = 220;

// Reads "100,80,940,640" as a 940 x 640 frame at (100, 80). An absent value, a wrong number of
// parts, a part that is no integer or an empty size gives none, and the caller then uses its
// default.
std::optional<QRect> savedFrame(platform::UserDefaults& defaults)
{
    const auto text = defaults.stringValue(kFrameKey);
    if (!text) {
        return std::nullopt;
    }
    const QStringList parts = text->split(u',');
    if (parts.size() != 4) {
        return std::nullopt;
    }
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    const QRect frame(values[0], values[1], values[2], values[3]);
    return frame.isValid() ? std::optional<QRect>(frame) : std::nullopt;
}

} // namespace

// One tab's row in the sidebar: symbol, title, and on Contacts the request count.
class SidebarRow : public QAbstractButton {
public:
    SidebarRow(DashboardTab tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab)
    {
        setObjectName(QStringLiteral("dashboardTab_") + tabTitle(tab));
        setAccessibleName(tabTitle(tab));
        setText(tabTitle(tab));
        setCheckable(true);
        setAutoExclusive(false);
        setFixedHeight(34);
        setFont(dashboardFont(13, QFont::Medium));
        // The label shows just the number and sits outside any layout, so the row sizes and places
        // it by hand and paints the capsule behind it.
        m_badge = plainLabel(QString(), dashboardFont(10, QFont::Bold), Qt::white, this);
        m_badge->setObjectName(QStringLiteral("dashboardTabBadge_") + tabTitle(tab));
        m_badge->setAlignment(Qt::AlignCenter);
        m_badge->hide();
    }

    DashboardTab tab() const { return m_tab; }

    void setBadge(std::optional<int> count)
    {
        m_badge->setVisible(count.has_value());
        if (count) {
            m_badge->setText(QString::number(*count));
            const QFontMetrics metrics(m_badge->font());
            m_badge->resize(metrics.horizontalAdvance(m_badge->text()) + 12, metrics.height() + 2);
            // The right edge is fixed, so a wider number has to move the label to the left.
            layoutBadge();
        }
    }
    std::optional<int> badge() const
    {
        // Tests isHidden and not isVisible, because a child of a window that is not shown yet
        // counts as not visible even when its badge is set.
        return m_badge->isHidden() ? std::nullopt : std::optional<int>(m_badge->text().toInt());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF face = QRectF(rect()).adjusted(8, 0, -8, 0);
        QColor fill = Qt::transparent;
        // The selected look wins over the hover look.
        if (isChecked()) {
            fill = colors::zinc100();
        } else if (m_hovering) {
            fill = QColor::fromRgbF(0.97f, 0.97f, 0.98f);
        }
        QPainterPath shape;
        shape.addRoundedRect(face, 8, 8);
        p.fillPath(shape, fill);
        const QColor ink = isChecked() ? colors::zinc900() : colors::zinc500();
        // The face starts at 8, so x is 20, the symbol begins at 22 and the title at 50.
        const int x = int(face.x()) + 12;
        p.drawPixmap(x + 2, (height() - 16) / 2,
                     ui::symbolPixmap(ui::symbolForDesignName(tabSymbol(m_tab)), 16, ink, devicePixelRatioF()));
        p.setPen(ink);
        p.setFont(font());
        p.drawText(QRect(x + 30, 0, width() - x - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        // A parent paints before its children, so the capsule ends up under the label's white
        // number.
        if (!m_badge->isHidden()) {
            QPainterPath capsule;
            const QRectF r(m_badge->geometry());
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(capsule, colors::rosePrimary());
        }
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        layoutBadge();
    }
    void enterEvent(QEnterEvent*) override
    {
        m_hovering = true;
        update();
    }
    void leaveEvent(QEvent*) override
    {
        m_hovering = false;
        update();
    }

private:
    // Keeps the badge 20 px from the row's right edge, the face's 8 px inset plus 12 px of
    // padding: a 20 px badge in a 220 px row goes to x = 180.
    void layoutBadge() { m_badge->move(width() - 8 - 12 - m_badge->width(), (height() - m_badge->height()) / 2); }

    DashboardTab m_tab;
    QLabel* m_badge;
    bool m_hovering = false;
};

// Lays out the sidebar, a line and the page area from left to right. The order matters at the end:
// the rows must exist before badges and checks are set on them, and the toast before showPage,
// which raises it.
DashboardWindow::DashboardWindow(DashboardServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(shell::DevBuild::appDisplayName());
    setMinimumSize(720, 480);
    // Always the light look, whatever the desktop's: a switch of look leaves it and its widgets.
    keepDashboardLook(this);
    setAutoFillBackground(true);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("dashboardSidebar"));
    sidebar->setFixedWidth(kSidebarWidth);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(0, 8, 0, 24);
    side->setSpacing(2);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(22, 16, 24, 12);
    header->setSpacing(8);
    // The app's own mark, the flame in the build's colours.
    const auto colours = shell::flameColors(shell::currentBuildVariant());
    auto* logo = new signin::VornixFlameIcon(22, std::vector<QColor>(colours.begin(), colours.end()), sidebar);
    logo->setObjectName(QStringLiteral("dashboardMark"));
    header->addWidget(logo);
    QFont wordmark = dashboardFont(18, QFont::Bold);
    // The text is always the product's name; only the logo's colours follow the build.
    header->addWidget(plainLabel(QStringLiteral("Vornix"), wordmark, colors::label(), sidebar));
    header->addStretch(1);
    side->addLayout(header);

    auto addRow = [&](DashboardTab tab) {
        auto* r = new SidebarRow(tab, sidebar);
        connect(r, &QAbstractButton::clicked, this, [this, tab] { setSelectedTab(tab); });
        m_rows.push_back(r);
        side->addWidget(r);
    };
    auto addDivider = [&] {
        auto* holder = new QWidget(sidebar);
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(16, 4, 16, 4);
        auto* line = new QFrame(holder);
        line->setFrameShape(QFrame::HLine);
        line->setForegroundRole(QPalette::Mid);
        layout->addWidget(line);
        side->addWidget(holder);
    };
    for (DashboardTab tab : mainTabs()) {
        addRow(tab);
    }
    addDivider();
    for (DashboardTab tab : separatedTabs()) {
        addRow(tab);
    }
    addDivider();
    side->addStretch(1);
    // Both the factory and its result are optional; without them the sidebar just ends in empty
    // space.
    if (m_services.makeVersionRow) {
        if (QWidget* version = m_services.makeVersionRow(sidebar)) {
            side->addWidget(version);
        }
    }
    row->addWidget(sidebar);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setForegroundRole(QPalette::Mid);
    row->addWidget(divider);

    m_pageArea = new QWidget(this);
    m_pageArea->setAutoFillBackground(true);
    // Starts from the window's palette, so that only the background differs from the rest of the
    // window.
    QPalette pagePalette = palette();
    pagePalette.setColor(QPalette::Window, ui::theme::scheme::cardBackground(false));
    m_pageArea->setPalette(pagePalette);
    m_pageLayout = new QVBoxLayout(m_pageArea);
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_pageArea, 1);
    // A child of the page area but not part of its layout, so it floats over the page and takes no
    // room from it.
    m_toast = new ToastView(m_services.toast, m_pageArea);

    connect(&m_services.requests, &panel::ContactRequestsStore::changed, this, &DashboardWindow::refreshBadges);
    // The signal reports later changes only, so requests already in the store are counted here.
    refreshBadges();
    showPage();
}

// Selecting the tab already shown keeps its page, with whatever was typed or loaded there. The
// signal goes out after the new page is in place, and the page built by the constructor sends
// none.
void DashboardWindow::setSelectedTab(DashboardTab tab)
{
    if (tab == m_selected && m_page) {
        return;
    }
    m_selected = tab;
    showPage();
    emit selectedTabChanged(tab);
}

std::optional<int> DashboardWindow::badge(DashboardTab tab) const
{
    for (const SidebarRow* r : m_rows) {
        if (r->tab() == tab) {
            return r->badge();
        }
    }
    return std::nullopt;
}

void DashboardWindow::refreshBadges()
{
    for (SidebarRow* r : m_rows) {
        // Each row asks, and badgeCount answers none for the tabs that carry no badge.
        r->setBadge(badgeCount(r->tab(), m_services.requests.incoming().size()));
        // The capsule belongs to the row's own painting, so the row must be repainted along with
        // the label.
        r->update();
    }
}

// Marks the selected row, drops the old page and builds a new one. The account and contacts pages
// receive the services by reference, so the objects behind them must outlive the page.
void DashboardWindow::showPage()
{
    for (SidebarRow* r : m_rows) {
        r->setChecked(r->tab() == m_selected);
    }
    // Each page starts afresh when its tab is selected.
    if (m_page) {
        // Hidden at once so that it leaves the layout's space to the new page; the deletion waits
        // for the event loop, because a call from the old page may still be running.
        m_page->hide();
        m_page->deleteLater();
    }
    QWidget* page = nullptr;
    switch (m_selected) {
    case DashboardTab::account:
        page = new AccountTab({m_services.api, m_services.avatars, m_services.toast, m_services.center}, m_pageArea);
        break;
    case DashboardTab::contacts:
        page = new ContactsTab(
            {m_services.api, m_services.avatars, m_services.toast, m_services.center, m_services.refreshFriendsList},
            m_pageArea);
        break;
    case DashboardTab::security:
    case DashboardTab::preferences:
        if (m_services.makeOtherPage) {
            page = m_services.makeOtherPage(m_selected, m_pageArea);
        }
        // With no factory, or when the factory returns null, a page with only the title takes its
        // place, so page is set from here on.
        if (!page) {
            page = new QWidget(m_pageArea);
            auto* layout = new QVBoxLayout(page);
            layout->setContentsMargins(48, 24, 48, 36);
            layout->addWidget(new PageHeader(tabTitle(m_selected), std::nullopt, page));
            layout->addStretch(1);
        }
        page->setObjectName(QStringLiteral("dashboardContent_") + tabTitle(m_selected));
        break;
    }
    m_page = page;
    m_pageLayout->addWidget(page);
    page->show();
    // The new page was added on top of its siblings and would cover the toast.
    m_toast->raise();
}

void DashboardWindow::saveFrame()
{
    // Geometry changes made while the window is still being prepared are not saved, so they cannot
    // replace the stored frame.
    if (!isVisible()) {
        return;
    }
    // This is the area without the window manager's borders, which matches the setGeometry call
    // that applies it later.
    const QRect frame = geometry();
    m_services.defaults.setString(
        kFrameKey, QStringLiteral("%1,%2,%3,%4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()));
}

void DashboardWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // ToastView places itself only when the toast changes, so a resize in between repeats its
    // offsets here.
    m_toast->move(m_pageArea->width() - m_toast->width() - 24, 16);
    saveFrame();
}

void DashboardWindow::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    saveFrame();
}

// ---- controller ----

DashboardController::DashboardController(DashboardServices services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
}

DashboardController::~DashboardController()
{
    // The window was created without a parent, so no other object deletes it; if it is already
    // gone, the pointer is null and the delete does nothing.
    delete m_window.data();
}

// Shows the dashboard on the given tab. An existing window is brought forward with its geometry
// untouched; otherwise a new one is created, sized and centred. In both cases onOpen runs before
// the window is shown.
void DashboardController::showDashboard(DashboardTab tab)
{
    // An open window switches its page before anything else happens.
    if (m_window) {
        m_window->setSelectedTab(tab);
    }
    if (m_services.onOpen) {
        m_services.onOpen();
    }
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // Read before the new window is shown, since its move and resize events then write to the same
    // key.
    const std::optional<QRect> saved = savedFrame(m_services.defaults);
    m_window = new DashboardWindow(m_services);
    // The constructor has already built the page of the initial tab, so this replaces it only when
    // another tab is asked for.
    m_window->setSelectedTab(tab);
    QRect frame = saved.value_or(QRect(0, 0, 940, 640));
    // The minimum size comes first and the screen second, so the screen has the last word: a saved
    // 600 x 400 becomes 720 x 480, and is then cut down if the available area is smaller still.
    frame.setSize(frame.size().expandedTo(QSize(720, 480)));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect available = screen->availableGeometry();
        frame = fitFrameToScreen(frame, available);
        // Only the size of the saved frame survives this; its position counts only when there is
        // no primary screen.
        frame.moveCenter(available.center());
    }
    m_window->setGeometry(frame);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // The handle is null until the native window exists, so this has to follow show.
    if (QWindow* handle = m_window->windowHandle()) {
        handle->requestActivate();
    }
}

} // namespace vornix::dashboard
