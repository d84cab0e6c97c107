/*
 * Shows the contacts page as two faces, the list and the requests, both drawn from the same held
 * contacts and requests. A change of state is followed by rebuild, which discards the widgets of
 * the face on show and creates them anew. loadData fetches both lists and replaces the state; the
 * actions on a row await the service, then reload or edit the state, and report in the toast.
 * These tasks can outlive the page, so they watch it through a weak pointer and take what they
 * need from m_services before they first wait. The services they refer to must therefore outlive
 * the page too.
 */
#include "VornixAppCore/dashboard/ContactsTab.h"

#include "VornixAppCore/dashboard/AddContactSheet.h"
#include "VornixAppCore/dashboard/ContactRows.h"
#include "VornixAppCore/dashboard/DashboardColors.h"
#include "VornixAppCore/dashboard/DashboardControls.h"
#include "VornixAppCore/dashboard/DashboardToast.h"
#include "VornixAppCore/panel/ContactRequestsStore.h"
#include "VornixAppCore/ui/Spinner.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixCore/api/VornixAPI.h"
#include "VornixCore/callflow/PresenceManager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace vornix::dashboard {

namespace {

const QString kSuccess = QStringLiteral("checkmark.circle.fill");
const QString kWarning = QStringLiteral("exclamationmark.triangle.fill");

// Removes and frees what a rebuilt layout held. Freed later: a button of a row may be the one whose
// click is rebuilding the page.
void clearLayout(QLayout* layout)
{
    // takeAt hands the item over, so it is deleted here, but an item does not own its widget,
    // which needs its own deletion. Spacings and stretches have neither widget nor layout and just
    // go with the item, so they do not pile up from one rebuild to the next.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop; hiding at once keeps the old row from showing
            // among the new ones until then.
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* child = item->layout()) {
            // A nested layout is its own item and is freed by the delete below. Its widgets belong
            // to a parent widget and would stay behind, so it is emptied first.
            clearLayout(child);
        }
        delete item;
    }
}

// A thin line starting `leading` pixels in. The rows pass 44, the 32 px avatar plus the 12 px
// spacing after it, so the line begins under the name.
QWidget* divider(int leading, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(leading, 0, 0, 0);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    layout->addWidget(line);
    return holder;
}

// A band that fades the rows out under an edge of the list; never takes clicks.
class EdgeFade : public QWidget {
public:
    EdgeFade(bool top, QWidget* parent) : QWidget(parent), m_top(top)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(40);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Read at each paint, so the band follows a change of the palette.
        const QColor solid = palette().color(QPalette::Window);
        QColor clear = solid;
        // The transparent end keeps the window's colour, so the band changes in opacity and not in
        // hue.
        clear.setAlpha(0);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, m_top ? solid : clear);
        gradient.setColorAt(1, m_top ? clear : solid);
        p.fillRect(rect(), gradient);
    }

private:
    bool m_top;
};

// The scroll area with its two fades kept on its edges.
class FadingScroll : public QScrollArea {
public:
    // The fades are children of the scroll area, not of the scrolled widget, so they stay in place
    // while the rows move beneath them.
    explicit FadingScroll(QWidget* parent)
        : QScrollArea(parent)
        , m_top(new EdgeFade(true, this))
        , m_bottom(new EdgeFade(false, this))
    {
        setObjectName(QStringLiteral("contactsScroll"));
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A new list starts at the top, where nothing has scrolled under the header yet.
        m_top->hide();
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
            // More than 8 px down: the rows fade out under the header.
            m_top->setVisible(value > 8);
            m_top->raise();
        });
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        const QRect area = viewport()->geometry();
        m_top->setGeometry(area.x(), area.y(), area.width(), 40);
        // QRect::bottom is the last row of pixels inside, one less than y plus height. For a
        // viewport 300 px high at y 0 it is 299, so the band starts at 260 and its 40 px end
        // exactly at the edge.
        m_bottom->setGeometry(area.x(), area.bottom() - 39, area.width(), 40);
        m_top->raise();
        m_bottom->raise();
    }

private:
    EdgeFade* m_top;
    EdgeFade* m_bottom;
};

} // namespace

ContactsTab::ContactsTab(Services services, QWidget* parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_faces(new QStackedWidget(this))
    , m_listFace(new QWidget)
    , m_requestsFace(new QWidget)
{
    setObjectName(QStringLiteral("dashboardContent_Contacts"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_faces);

    // The list face: header, 16 px, then the body (spinner, list or empty state).
    auto* list = new QVBoxLayout(m_listFace);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(48, 24, 48, 0);
    header->addWidget(
        new PageHeader(QStringLiteral("Contacts"), QStringLiteral("Manage your Vornix contacts."), m_listFace), 0,
        Qt::AlignTop);
    header->addStretch(1);
    m_listHeaderTrailing = new QWidget(m_listFace);
    auto* trailing = new QHBoxLayout(m_listHeaderTrailing);
    trailing->setContentsMargins(0, 2, 0, 0);
    trailing->setSpacing(8);
    header->addWidget(m_listHeaderTrailing, 0, Qt::AlignTop);
    list->addLayout(header);
    list->addSpacing(16);
    // A layout that stays for the life of the page; rebuildList swaps only what is in it.
    m_listBody = new QVBoxLayout;
    m_listBody->setContentsMargins(0, 0, 0, 0);
    list->addLayout(m_listBody, 1);

    // The requests face: the standard page frame.
    auto* requestsOuter = new QVBoxLayout(m_requestsFace);
    requestsOuter->setContentsMargins(0, 0, 0, 0);
    const PageFrame frame = makePageFrame(m_requestsFace);
    requestsOuter->addWidget(frame.scroll);
    // rebuildRequests empties and refills this layout, while the scrolling frame around it stays.
    m_requestsBody = frame.layout;

    // The faces were created without a parent; the stack takes ownership of them here.
    m_faces->addWidget(m_listFace);
    m_faces->addWidget(m_requestsFace);
    rebuild();
    // The task is not awaited. It runs up to its first wait right here, so the spinner is already
    // in place when the constructor returns.
    loadData();
}

// Going to the requests shows what is already held and fetches nothing. Asking for the face
// already on show does nothing, so it starts no extra load.
void ContactsTab::showRequests(bool requests)
{
    if (requests == m_showingRequests) {
        return;
    }
    m_showingRequests = requests;
    rebuild();
    // Coming back to the list loads again.
    if (!requests) {
        loadData();
    }
}

QCoro::Task<void> ContactsTab::loadData()
{
    // Marks this load as the newest. If load 1 is still waiting when load 2 starts, the counter
    // stands at 2, and load 1 finds 1 != 2 on its return and leaves the state alone.
    const quint64 generation = ++m_loadGeneration;
    m_loading = true;
    // Puts the spinner on the list face. The requests face does not look at m_loading and keeps
    // showing the requests held so far.
    rebuild();
    QPointer<ContactsTab> self(this);
    // This reference and the copied function below stay usable after a wait, when the page and its
    // m_services may be gone.
    api::VornixAPI& api = m_services.api;
    const auto refreshFriends = m_services.refreshFriendsList;
    // Both fetches run at once.
    auto friendsTask = api.fetchFriends();
    auto requestsTask = api.fetchContactRequests();
    const auto friends = co_await std::move(friendsTask);
    const auto requests = co_await std::move(requestsTask);
    if (refreshFriends) {
        // Awaited before the results are applied, so the spinner stays until this is done as well.
        // It runs even if the page has gone or a newer load has started.
        co_await refreshFriends();
    }
    // Overlapping loads: the newest one decides what is shown.
    if (!self || generation != m_loadGeneration) {
        // m_loading is left set on purpose when a newer load is running; that load clears it.
        co_return;
    }
    // A failed fetch of contacts counts as an empty list, and failed requests as no value, which
    // both faces treat as no requests. The two are judged apart, so one failing does not discard
    // the other.
    m_contacts = friends.ok() ? friends.value() : std::vector<api::Friend>{};
    m_requests = requests.ok() ? std::optional<api::ContactRequestsResponse>(requests.value()) : std::nullopt;
    // Each is a row here: the page keeps what the panel keeps of the service's lists.
    if (m_contacts.size() > callflow::PresenceManager::kMaxListed) {
        // Keeps the first kMaxListed entries and drops the tail. The cast is there because
        // iterator offsets are signed.
        m_contacts.erase(m_contacts.begin() + std::ptrdiff_t(callflow::PresenceManager::kMaxListed), m_contacts.end());
    }
    if (m_requests) {
        // The limit applies to incoming and outgoing separately, not to their sum.
        for (auto* list : {&m_requests->incoming, &m_requests->outgoing}) {
            if (list->size() > panel::ContactRequestsStore::kMaxKept) {
                list->erase(list->begin() + std::ptrdiff_t(panel::ContactRequestsStore::kMaxKept), list->end());
            }
        }
    }
    // Must precede the rebuild, which would otherwise draw the spinner again.
    m_loading = false;
    rebuild();
}

// Takes id and name by value, since the row whose click started it is replaced by the reload while
// the task still needs them.
QCoro::Task<void> ContactsTab::removeContact(QString id, QString name)
{
    QPointer<ContactsTab> self(this);
    // Taken before the wait so that the outcome can be shown even if the page has been closed.
    DashboardToast& toast = m_services.toast;
    const auto result = co_await m_services.api.removeContact(id);
    if (self) {
        // The reload runs after a refusal too, and the toast waits until it is done. The page may
        // vanish during this wait, so nothing below touches it.
        co_await loadData();
    }
    // A refused removal says so; the reload shows the contact still there.
    if (result.ok()) {
        toast.show(name + QStringLiteral(" removed"), kSuccess);
    } else {
        toast.show(QStringLiteral("Couldn\u2019t remove ") + name, kWarning);
    }
}

QCoro::Task<void> ContactsTab::cancelInvitation(QString id, QString name)
{
    QPointer<ContactsTab> self(this);
    DashboardToast& toast = m_services.toast;
    platform::NotificationCenter& center = m_services.center;
    const auto result = co_await m_services.api.cancelContactRequest(id);
    if (!result.ok()) {
        // A refusal leaves the row in place and posts no notification.
        toast.show(QStringLiteral("Couldn\u2019t cancel the invitation to ") + name, kWarning);
        co_return;
    }
    if (self && m_requests) {
        // Edits the held list instead of reloading, so no spinner appears. The entry is looked up
        // by id because a load may have replaced the list during the wait; if it is already gone,
        // nothing is erased.
        std::erase_if(m_requests->outgoing, [&](const api::ContactRequest& r) { return r.id == id; });
        rebuild();
    }
    toast.show(QStringLiteral("Invitation to ") + name + QStringLiteral(" cancelled"), kSuccess);
    center.post(panel::vornixContactRequestsChanged);
}

// Answers an incoming request. The request is held by value, as its name is still needed for the
// toast after the reload has replaced the lists.
QCoro::Task<void> ContactsTab::answerRequest(api::ContactRequest request, bool accept)
{
    QPointer<ContactsTab> self(this);
    DashboardToast& toast = m_services.toast;
    platform::NotificationCenter& center = m_services.center;
    const auto result = co_await m_services.api.respondToContactRequest(request.id, accept);
    // Posted whether or not the answer was accepted by the service, and before the reload, so
    // observers hear of it even when the page is gone.
    center.post(panel::vornixContactRequestsChanged);
    if (self) {
        co_await loadData();
    }
    if (!result.ok()) {
        toast.show((accept ? QStringLiteral("Couldn\u2019t accept the request from ")
                           : QStringLiteral("Couldn\u2019t decline the request from "))
                       + request.name,
                   kWarning);
    } else if (accept) {
        toast.show(request.name + QStringLiteral(" added"), kSuccess);
    } else {
        toast.show(QStringLiteral("Request declined"), kSuccess);
    }
}

// Asks before removing. open returns at once, so the removal starts from the button's click and
// not from a result here.
void ContactsTab::askToRemove(const QString& id, const QString& name)
{
    auto* box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("removeContactAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // The name is a person's own text; without this, Qt could take markup in it for rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Remove ") + name + u'?');
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("removeContactCancel"));
    auto* remove = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("removeContactConfirm"));
    // Return in the box cancels, so a contact is not removed by a stray key.
    box->setDefaultButton(cancel);
    // Copies of id and name, because the list can be rebuilt while the box is open.
    connect(remove, &QAbstractButton::clicked, this, [this, id, name] { removeContact(id, name); });
    box->open();
}

void ContactsTab::showAddSheet()
{
    // One sheet at a time: a second click brings the open one forward and keeps what was typed.
    if (m_sheet) {
        m_sheet->raise();
        return;
    }
    QPointer<ContactsTab> self(this);
    api::VornixAPI& api = m_services.api;
    // The operation handed to the sheet holds the page weakly, because a send may finish after the
    // page is gone. The error text goes back to the sheet, which stays open to show it, and no
    // toast appears here.
    m_sheet = new AddContactSheet(
        [self, &api](QString email, QString firstName) -> QCoro::Task<std::optional<QString>> {
            const auto result = co_await api.sendContactRequest(email, firstName);
            if (!result.ok()) {
                co_return result.error().errorDescription();
            }
            if (self) {
                // The sheet is still waiting for this operation, so it closes after the list has
                // been reloaded, not as soon as the request is sent.
                co_await self->loadData();
            }
            co_return std::nullopt;
        },
        this);
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

// Rebuilds just the face on show. The other one keeps its old widgets until showRequests switches
// to it and calls this again.
void ContactsTab::rebuild()
{
    m_faces->setCurrentWidget(m_showingRequests ? m_requestsFace : m_listFace);
    if (m_showingRequests) {
        rebuildRequests();
    } else {
        rebuildList();
    }
    emit rebuilt();
}

// The row of a sent request, used on both faces: dimmed, with the pill and a cross that cancels
// without asking.
QWidget* ContactsTab::outgoingRow(const api::ContactRequest& request, QWidget* parent)
{
    // Has no parent yet; makeContactRow places it under the row.
    auto* trailing = new QWidget;
    auto* controls = new QHBoxLayout(trailing);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(8);
    controls->addWidget(new PendingPill(trailing));
    auto* cancel = new ContactRemoveButton(trailing);
    // `request` refers into m_requests, which cancelling or loading changes, so the handler keeps
    // its own copies.
    const QString id = request.id;
    const QString name = request.name;
    connect(cancel, &QAbstractButton::clicked, this, [this, id, name] { cancelInvitation(id, name); });
    controls->addWidget(cancel);
    return makeContactRow(m_services.avatars, {request.id, request.name, request.email, request.avatarURL, true},
                          trailing, parent);
}

void ContactsTab::rebuildList()
{
    // The header is rebuilt even while a load runs, so the badge then shows the count from the
    // requests held before.
    clearLayout(m_listHeaderTrailing->layout());
    const std::size_t incoming = m_requests ? m_requests->incoming.size() : 0;
    if (incoming > 0) {
        auto* badge = new QPushButton(QStringLiteral("%1 pending").arg(qulonglong(incoming)), m_listHeaderTrailing);
        badge->setObjectName(QStringLiteral("contactsPendingBadge"));
        badge->setFlat(true);
        badge->setCursor(Qt::PointingHandCursor);
        badge->setFont(dashboardFont(11, QFont::Medium));
        badge->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 8px;"
                                            " padding: 6px 10px; }")
                                 .arg(colors::amber600().name(), colors::amber50().name()));
        connect(badge, &QAbstractButton::clicked, this, [this] { showRequests(true); });
        m_listHeaderTrailing->layout()->addWidget(badge);
    }
    auto* add = new PrimaryButton(QStringLiteral("Add contact"), m_listHeaderTrailing);
    add->setObjectName(QStringLiteral("addContactButton"));
    add->setAccessibleName(QStringLiteral("addContactButton"));
    connect(add, &QAbstractButton::clicked, this, [this] { showAddSheet(); });
    m_listHeaderTrailing->layout()->addWidget(add);

    clearLayout(m_listBody);
    const bool hasOutgoing = m_requests && !m_requests->outgoing.empty();
    // While loading, the spinner replaces the rows even if contacts are held.
    if (m_loading) {
        auto* holder = new QWidget(m_listFace);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 40, 0, 0);
        auto* spinner = new ui::Spinner(20, holder);
        spinner->setObjectName(QStringLiteral("contactsSpinner"));
        spinner->startAnimation();
        layout->addWidget(spinner, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        m_listBody->addWidget(holder, 1);
        return;
    }
    // Sent requests count as content here, incoming ones do not: with two incoming requests and
    // nothing else, the empty state appears below a "2 pending" badge.
    if (m_contacts.empty() && !hasOutgoing) {
        auto* empty = new QWidget(m_listFace);
        empty->setObjectName(QStringLiteral("contactsEmptyState"));
        auto* layout = new QVBoxLayout(empty);
        layout->setContentsMargins(0, 60, 0, 0);
        layout->setSpacing(8);
        auto* symbol = new QLabel(empty);
        symbol->setPixmap(
            ui::symbolPixmap(QStringLiteral("people-outline"), 32, colors::zinc300(), devicePixelRatioF()));
        layout->addWidget(symbol, 0, Qt::AlignHCenter);
        layout->addWidget(
            plainLabel(QStringLiteral("No contacts yet."), dashboardFont(13, QFont::Medium), colors::label(), empty), 0,
            Qt::AlignHCenter);
        layout->addWidget(plainLabel(QStringLiteral("Add a contact to get started."), dashboardFont(11),
                                     colors::secondaryLabel(), empty),
                          0, Qt::AlignHCenter);
        layout->addStretch(1);
        m_listBody->addWidget(empty, 1);
        return;
    }
    // Made anew at each rebuild, so the list starts again at the top.
    auto* scroll = new FadingScroll(m_listFace);
    auto* rows = new QWidget;
    auto* layout = new QVBoxLayout(rows);
    // The bottom margin of 36 and the row's own 8 make 44 px, so the last row can scroll clear of
    // the 40 px fade.
    layout->setContentsMargins(48, 4, 48, 36);
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignTop);
    for (std::size_t i = 0; i < m_contacts.size(); ++i) {
        const api::Friend& f = m_contacts[i];
        auto* remove = new ContactRemoveButton;
        // `f` refers into m_contacts, which the next load replaces, so the handler gets copies.
        const QString id = f.id;
        const QString name = f.name;
        connect(remove, &QAbstractButton::clicked, this, [this, id, name] { askToRemove(id, name); });
        layout->addWidget(
            makeContactRow(m_services.avatars, {f.id, f.name, f.email, f.avatarURL, false}, remove, rows));
        // Lines stand between rows, also where contacts give way to sent requests. With two
        // contacts and one sent request, both contacts are followed by a line and the request is
        // not: two lines for three rows.
        if (i + 1 < m_contacts.size() || hasOutgoing) {
            layout->addWidget(divider(44, rows));
        }
    }
    if (hasOutgoing) {
        const auto& outgoing = m_requests->outgoing;
        for (std::size_t i = 0; i < outgoing.size(); ++i) {
            layout->addWidget(outgoingRow(outgoing[i], rows));
            if (i + 1 < outgoing.size()) {
                layout->addWidget(divider(44, rows));
            }
        }
    }
    // Set after the layout is in place, as QScrollArea requires; the scroll area then owns the
    // rows.
    scroll->setWidget(rows);
    m_listBody->addWidget(scroll, 1);
}

// Fills the requests face: the way back, then incoming and outgoing, each with a line of text when
// empty. Without held requests, as during the first load or after a failed one, both show that
// text.
void ContactsTab::rebuildRequests()
{
    clearLayout(m_requestsBody);
    QWidget* parent = m_requestsBody->parentWidget();
    auto* back = new QPushButton(QStringLiteral("Back to contacts"), parent);
    back->setObjectName(QStringLiteral("backToContactsButton"));
    back->setFlat(true);
    back->setCursor(Qt::PointingHandCursor);
    back->setIcon(ui::symbolIcon(QStringLiteral("chevron-left"), colors::secondaryLabel()));
    back->setFont(dashboardFont(13));
    // HexArgb keeps the colour's alpha in the style sheet; the plain name would drop it.
    back->setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; color: %1; }")
                            .arg(colors::secondaryLabel().name(QColor::HexArgb)));
    connect(back, &QAbstractButton::clicked, this, [this] { showRequests(false); });
    m_requestsBody->addWidget(back, 0, Qt::AlignLeft);
    m_requestsBody->addSpacing(20);

    auto emptyLine = [parent](const QString& text) {
        auto* label = plainLabel(text, dashboardFont(13), colors::secondaryLabel(), parent);
        label->setContentsMargins(0, 8, 0, 8);
        return label;
    };

    m_requestsBody->addWidget(sectionLabel(QStringLiteral("Incoming"), parent));
    m_requestsBody->addSpacing(12);
    if (m_requests && !m_requests->incoming.empty()) {
        const auto& incoming = m_requests->incoming;
        for (std::size_t i = 0; i < incoming.size(); ++i) {
            // A full copy, which both handlers capture, since answering reloads the lists this
            // came from.
            const api::ContactRequest request = incoming[i];
            auto* trailing = new QWidget;
            auto* controls = new QHBoxLayout(trailing);
            controls->setContentsMargins(0, 0, 0, 0);
            controls->setSpacing(8);
            auto* accept = new PrimaryButton(QStringLiteral("Accept"), trailing);
            accept->setObjectName(QStringLiteral("acceptRequestButton"));
            auto* decline = new QPushButton(QStringLiteral("Decline"), trailing);
            decline->setObjectName(QStringLiteral("declineRequestButton"));
            decline->setFlat(true);
            decline->setFont(dashboardFont(13));
            connect(accept, &QAbstractButton::clicked, this, [this, request] { answerRequest(request, true); });
            connect(decline, &QAbstractButton::clicked, this, [this, request] { answerRequest(request, false); });
            controls->addWidget(accept);
            controls->addWidget(decline);
            m_requestsBody->addWidget(
                makeContactRow(m_services.avatars, {request.id, request.name, request.email, request.avatarURL, false},
                               trailing, parent));
            if (i + 1 < incoming.size()) {
                m_requestsBody->addWidget(divider(44, parent));
            }
        }
    } else {
        m_requestsBody->addWidget(emptyLine(QStringLiteral("No incoming requests.")));
    }
    m_requestsBody->addSpacing(24);
    m_requestsBody->addWidget(divider(0, parent));
    m_requestsBody->addSpacing(24);
    m_requestsBody->addWidget(sectionLabel(QStringLiteral("Outgoing"), parent));
    m_requestsBody->addSpacing(12);
    if (m_requests && !m_requests->outgoing.empty()) {
        const auto& outgoing = m_requests->outgoing;
        for (std::size_t i = 0; i < outgoing.size(); ++i) {
            m_requestsBody->addWidget(outgoingRow(outgoing[i], parent));
            if (i + 1 < outgoing.size()) {
                m_requestsBody->addWidget(divider(44, parent));
            }
        }
    } else {
        m_requestsBody->addWidget(emptyLine(QStringLiteral("No outgoing requests.")));
    }
    // Takes the spare height at the end, so a short page stays at the top.
    m_requestsBody->addStretch(1);
}

} // namespace vornix::dashboard
