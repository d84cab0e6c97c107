/*
 * Shows recorded sessions in a sidebar and, for the selected one, a page with a search field,
 * category chips and the event list. What is selected, searched and filtered lives in
 * SessionLogViewerModel: user actions call into the model, and its change callback runs refresh(),
 * which copies the model's state back into the widgets. m_applyingSelection and m_listKey keep
 * those two directions from triggering each other. Sidebar rows are rebuilt when the window is
 * shown, while refresh() just updates their check marks. The controller at the end creates a model
 * and its window together and brings an open window forward.
 */
#include "VornixAppCore/feedback/SessionLogWindow.h"

#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/FlowLayout.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/feedback/EventText.h"

#include <QAbstractListModel>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>

namespace vornix::feedback {

namespace theme = ui::theme;
using events::SessionEventCategory;

namespace {

QColor categoryColor(SessionEventCategory category)
{
    return QColor(category.hexColor());
}

// Any role other than "host" gets the viewer's colour. SessionRow::paintEvent() makes the same
// test for the badge's words, so the two must change together.
QColor roleColor(const QString& role)
{
    return role == QLatin1String("host") ? categoryColor(SessionEventCategory::signaling)
                                         : categoryColor(SessionEventCategory::tracks);
}

// A small rounded badge with text, returning its width.
int paintBadge(QPainter& p, const QPoint& at, const QString& text, const QColor& fill, const QColor& ink, int padX)
{
    // SessionRow::paintEvent() measures its badge with this same font before calling here; a
    // change in one place alone would shift the badge from the right edge.
    const QFont font = theme::font(10, QFont::DemiBold);
    const QFontMetrics metrics(font);
    const QRect box(at.x(), at.y(), metrics.horizontalAdvance(text) + 2 * padX, metrics.height() + 2);
    // The painter's pen, brush and font are left changed, so callers set their own again before
    // drawing more.
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, 3, 3);
    p.setPen(ink);
    p.setFont(font);
    p.drawText(box, Qt::AlignCenter, text);
    return box.width();
}

constexpr int offsetColumn = 60;
constexpr int rowGap = 8;
constexpr int dotSize = 8;

} // namespace

// ---- the event list ----

class EventListModel final : public QAbstractListModel {
public:
    // Numbered above Qt::UserRole to stay clear of the built-in roles that the view itself asks
    // for.
    enum Role { OffsetRole = Qt::UserRole + 1, ColorRole };

    void setEvents(std::vector<events::SessionEvent> events)
    {
        // A reset makes the view drop its selection, which is why refresh() selects the rows again
        // after calling this.
        beginResetModel();
        m_events = std::move(events);
        endResetModel();
    }
    // A flat list: rows have no children, so a valid parent has to report zero.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_events.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || size_t(index.row()) >= m_events.size())
            return {};
        const auto& event = m_events[size_t(index.row())];
        switch (role) {
        // The text is built on each request, and the same string serves for painting and for
        // measuring, which keeps row heights in step with what is drawn.
        case Qt::DisplayRole: return displayDescription(event.event) + peerSuffix(event);
        case OffsetRole: return formatOffset(event.offset);
        case ColorRole: return categoryColor(SessionEventCategory::from(event.event));
        default: return {};
        }
    }

private:
    std::vector<events::SessionEvent> m_events;
};

namespace {

// Offset, category dot and the wrapped line; read from the model, painted as plain text.
class EventRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Shared by paint() and sizeHint(): if they disagreed on the text's width, lines would wrap
    // differently from how they were measured and rows would be cut off or too tall.
    static QRect textRect(const QRect& row)
    {
        // The text starts at 60 + 8 + 8 + 8 = 84, after the offset, the dot and their gaps. A row
        // 300 wide leaves 300 - 84 - 4 = 212 for it.
        return row.adjusted(offsetColumn + rowGap + dotSize + rowGap, 1, -4, -1);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view hands the same painter to row after row, so the font, pen and antialiasing set
        // here must not leak into the next one.
        p->save();
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, option.palette.highlight());
        // Selection changes the ink of the event text; the offset and the dot keep their own
        // colours.
        const QColor ink =
            option.state & QStyle::State_Selected ? option.palette.highlightedText().color() : theme::textPrimary();
        p->setFont(theme::monospaced(10));
        p->setPen(theme::textSecondary());
        p->drawText(QRect(option.rect.x(), option.rect.y() + 1, offsetColumn, option.rect.height()),
                    Qt::AlignRight | Qt::AlignTop, index.data(EventListModel::OffsetRole).toString());
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(index.data(EventListModel::ColorRole).value<QColor>());
        p->drawEllipse(QRect(option.rect.x() + offsetColumn + rowGap, option.rect.y() + 5, dotSize, dotSize));
        p->setFont(theme::font(12));
        p->setPen(ink);
        p->drawText(textRect(option.rect), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
                    index.data(Qt::DisplayRole).toString());
        p->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Narrower rows are measured as 200 wide, which leaves the text at least 200 - 88 = 112
        // pixels to wrap in.
        const int width = std::max(option.rect.width(), 200);
        const QRect text = textRect(QRect(0, 0, width, 1000));
        // Font and wrap flag must match those in paint(), or the measured height would not suit
        // the drawn text.
        const QRect bound = QFontMetrics(theme::font(12))
                                .boundingRect(QRect(0, 0, text.width(), 1000), Qt::TextWordWrap,
                                              index.data(Qt::DisplayRole).toString());
        // The 2 gives back the pixel that textRect() takes off at the top and at the bottom.
        return {width, bound.height() + 2};
    }
};

} // namespace

// ---- the sidebar's rows ----

SessionRow::SessionRow(const events::SessionLogMetadata& session, QWidget* parent)
    : QAbstractButton(parent)
    , m_session(session)
{
    // There is no button group: the window sets the mark on each row by comparing its filename
    // with the model's selected one.
    setCheckable(true);
    // paintEvent() draws text(), so this is also where a missing peer name gets its substitute.
    setText(session.peerName.value_or(QStringLiteral("Unknown")));
    setMinimumHeight(sizeHint().height());
}

void SessionRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn first, so that the tint lies beneath the text and badges.
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(theme::withOpacity(theme::accent(), 0.15));
        p.drawRoundedRect(rect().adjusted(2, 1, -2, -1), 6, 6);
    }
    const int left = 10;
    const int right = width() - 10;
    // Line 1: the peer, and the role badge at the far end.
    const QColor role = roleColor(m_session.role);
    const QString badge =
        m_session.role == QLatin1String("host") ? QStringLiteral("YOU HOSTED") : QStringLiteral("YOU VIEWED");
    const QFontMetrics badgeMetrics(theme::font(10, QFont::DemiBold));
    // The 10 is twice the padding of 5 passed to paintBadge() below. The width is needed
    // beforehand because the badge is placed by its right edge and the name must stop short of it.
    const int badgeWidth = badgeMetrics.horizontalAdvance(badge) + 10;
    paintBadge(p, QPoint(right - badgeWidth, 6), badge, theme::withOpacity(role, 0.2), role, 5);
    p.setFont(theme::font(13, QFont::Medium));
    p.setPen(theme::textPrimary());
    // The name gets what the badge leaves, less a gap of 6. In a row 240 wide with a badge of 80,
    // that is 230 - 80 - 10 - 6 = 134 pixels, and a longer name is elided.
    p.drawText(QRect(left, 4, right - badgeWidth - left - 6, 18), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(text(), Qt::ElideRight, right - badgeWidth - left - 6));
    // Line 2: date and time, and the duration.
    p.setFont(theme::font(11));
    p.setPen(theme::textSecondary());
    const QDateTime start = m_session.startDate.toLocalTime();
    const QLocale locale = QLocale::system();
    p.drawText(QRect(left, 24, right - left, 16), Qt::AlignLeft | Qt::AlignVCenter,
               locale.toString(start.date(), QLocale::ShortFormat) + u' '
                   + locale.toString(start.time(), QLocale::ShortFormat));
    // Shares the date's rectangle but is aligned to the right. The test is for presence, so a
    // duration of zero is still drawn and a missing one leaves the space blank.
    if (m_session.durationSeconds)
        p.drawText(QRect(left, 24, right - left, 16), Qt::AlignRight | Qt::AlignVCenter,
                   formatDuration(*m_session.durationSeconds));
    // Line 3: the count, then the errors badge right after it.
    p.setFont(theme::font(10, QFont::DemiBold));
    p.setPen(theme::textTertiary());
    const QString count = QString::number(m_session.eventCount) + QStringLiteral(" events");
    p.drawText(QRect(left, 42, right - left, 14), Qt::AlignLeft | Qt::AlignVCenter, count);
    // The painter still has the count's font here, so the measured width is that of the count just
    // drawn and the badge starts 4 pixels after it.
    if (m_session.hasErrors)
        paintBadge(p, QPoint(left + p.fontMetrics().horizontalAdvance(count) + 4, 42), QStringLiteral("ERRORS"),
                   categoryColor(SessionEventCategory::errors), Qt::white, 4);
}

// ---- the window ----

SessionLogWindow::SessionLogWindow(SessionLogViewerModel& model, std::function<void(const QString&)> write,
                                   QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_model(model)
    , m_write(std::move(write))
{
    // Without a writer from the caller, copied text goes to the system clipboard. Both copy paths
    // use m_write, so it must not stay empty.
    if (!m_write)
        m_write = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    setObjectName(QStringLiteral("sessionLogWindow"));
    setWindowTitle(QStringLiteral("Session Logs"));
    resize(800, 600);
    setMinimumSize(600, 400);

    auto* splitter = new QSplitter(this);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(splitter);

    auto* sidebar = new QScrollArea(splitter);
    sidebar->setObjectName(QStringLiteral("sessionList"));
    sidebar->setMinimumWidth(220);
    sidebar->setWidgetResizable(true);
    sidebar->setFrameShape(QFrame::NoFrame);
    auto* rows = new QWidget(sidebar);
    m_sidebarRows = new QVBoxLayout(rows);
    m_sidebarRows->setContentsMargins(4, 4, 4, 4);
    m_sidebarRows->setSpacing(2);
    // The stretch pushes the rows to the top and has to remain the last item; rebuildSidebar()
    // inserts in front of it.
    m_sidebarRows->addStretch(1);
    sidebar->setWidget(rows);

    // Page order matters: refresh() picks index 0 for the placeholder and index 1 for the detail
    // page, so the placeholder is added first.
    m_detail = new QStackedWidget(splitter);
    QLabel* placeholder = ui::plainLabel(QStringLiteral("Select a session"), theme::font(13), theme::textSecondary());
    placeholder->setObjectName(QStringLiteral("sessionLogPlaceholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    m_detail->addWidget(placeholder);

    auto* detail = new QWidget;
    auto* column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Search and copy on the first line, the category chips below, wrapping where the window is
    // narrow: at the default size one line cannot hold all three.
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 8, 12, 4);
    bar->setSpacing(6);
    auto* chipsBox = new QWidget(detail);
    chipsBox->setObjectName(QStringLiteral("sessionLogChips"));
    auto* chips = new ui::FlowLayout(chipsBox, 6);
    chips->setContentsMargins(12, 4, 12, 8);
    // m_chips follows the order of allCases, and refresh() relies on that to pair chip i with
    // category i.
    for (auto category : SessionEventCategory::allCases) {
        const SessionEventCategory c(category);
        auto* chip = new QPushButton(c.rawValue(), detail);
        chip->setObjectName(QStringLiteral("filterChip_") + c.rawValue());
        chip->setFont(theme::font(11));
        chip->setCursor(Qt::PointingHandCursor);
        // The category is captured by value because the loop's variable is gone by the time the
        // chip is clicked.
        connect(chip, &QPushButton::clicked, this, [this, c] { m_model.toggleFilter(c); });
        chips->addWidget(chip);
        m_chips.push_back(chip);
    }
    m_search = new ui::TextField(detail); // the kit's field, drawn for the light and dark looks
    m_search->setObjectName(QStringLiteral("sessionLogSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search"));
    m_search->setFixedWidth(160);
    // When refresh() puts the model's text into the field, this signal fires as well; the
    // comparison stops it from being sent back to the model.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text != m_model.searchText())
            m_model.setSearchText(text);
    });
    bar->addWidget(m_search);
    bar->addStretch(1);
    m_copy = new ui::PanelButton(QStringLiteral("Copy for LLM"), ui::ButtonKind::secondary, detail);
    m_copy->setObjectName(QStringLiteral("copyForLLM"));
    connect(m_copy, &QPushButton::clicked, this, [this] { m_model.copyForLLM(m_write); });
    bar->addWidget(m_copy);
    column->addLayout(bar);
    column->addWidget(chipsBox);
    auto* divider = new QFrame(detail);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    // A hairline of the look, not the text colour (a white bar on the dark look).
    QPalette hairline = divider->palette();
    hairline.setColor(QPalette::WindowText, theme::separator());
    divider->setPalette(hairline);
    column->addWidget(divider);

    m_events = new QListView(detail);
    m_events->setObjectName(QStringLiteral("sessionLogEvents"));
    m_events->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_events->setUniformItemSizes(false);
    m_events->setResizeMode(QListView::Adjust);
    m_events->setWordWrap(true);
    m_events->setFrameShape(QFrame::NoFrame);
    // Rows wrap their text to the list's width; nothing is wider than the list.
    m_events->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_eventModel = new EventListModel;
    // setModel() does not take ownership, so the window is made the parent and deletes the model
    // with itself.
    m_eventModel->setParent(this);
    m_events->setModel(m_eventModel);
    m_events->setItemDelegate(new EventRowDelegate(m_events));
    // setModel() gives the view a new selection model, so this connection has to be made after it.
    connect(m_events->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SessionLogWindow::selectionChangedInList);
    auto* copyAction = new QAction(QStringLiteral("Copy"), m_events);
    copyAction->setShortcut(QKeySequence::Copy);
    // Limits the shortcut to when the list has focus, so the copy key still works on the text in
    // the search field.
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyAction, &QAction::triggered, this, &SessionLogWindow::copySelection);
    m_events->addAction(copyAction);
    column->addWidget(m_events, 1);
    m_detail->addWidget(detail);

    // Extra width goes to the detail side when the window grows. The starting sizes, 240 and 560,
    // add up to the default width of 800.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 560});

    // Registered last because refresh() touches the chips, search field, copy button and list,
    // which must all exist. The direct call then shows the model's current state without waiting
    // for a change.
    m_model.setOnChange([this] { refresh(); });
    refresh();
}

SessionLogWindow::~SessionLogWindow()
{
    // The callback captures this window, so it is removed before the window goes. The model is
    // held by reference and must still be alive at this point.
    m_model.setOnChange({});
}

void SessionLogWindow::showEvent(QShowEvent* event)
{
    // Each time the window comes on screen the list is read again.
    m_model.reloadSessions();
    // Follows the reload because the rows are made from sessions(). refresh() neither adds nor
    // removes rows, so new sessions appear in the sidebar through this call.
    rebuildSidebar();
    QWidget::showEvent(event);
}

void SessionLogWindow::rebuildSidebar()
{
    // Rows are deleted immediately, so this must not run from a row's own click. Calling it from
    // refresh() would risk that, since a click selects a session in the model.
    for (SessionRow* row : m_rows)
        delete row;
    m_rows.clear();
    int i = 0;
    for (const auto& session : m_model.sessions()) {
        auto* row = new SessionRow(session);
        row->setObjectName(QStringLiteral("sessionRow_%1").arg(i++));
        row->setChecked(m_model.selectedFilename() == session.filename);
        // Each click handler keeps its own copy of the name, as the model's list can be replaced
        // by a later reload.
        const QString filename = session.filename;
        connect(row, &QAbstractButton::clicked, this, [this, filename] { m_model.select(filename); });
        // The last item is the stretch, so count() - 1 places each row after the earlier ones but
        // before it.
        m_sidebarRows->insertWidget(m_sidebarRows->count() - 1, row);
        m_rows.push_back(row);
    }
}

void SessionLogWindow::refresh()
{
    for (SessionRow* row : m_rows)
        row->setChecked(m_model.selectedFilename() == row->session().filename);
    m_detail->setCurrentIndex(m_model.selectedFilename() ? 1 : 0);

    for (size_t i = 0; i < m_chips.size(); ++i) {
        const SessionEventCategory c(SessionEventCategory::allCases[i]);
        const QColor colour = categoryColor(c);
        const bool active = m_model.isActive(c);
        const QColor fill = active ? theme::withOpacity(colour, 0.2) : QColor(Qt::transparent);
        const QColor ink = active ? colour : theme::textSecondary();
        const QColor border =
            active ? theme::withOpacity(colour, 0.4) : theme::withOpacity(theme::textSecondary(), 0.3);
        // The colours are written with their alpha: the plain name() form drops it, and the 0.2
        // tint and the transparent fill would turn solid.
        m_chips[i]->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
                           "padding: 3px 8px; }")
                .arg(fill.name(QColor::HexArgb), ink.name(QColor::HexArgb), border.name(QColor::HexArgb)));
        m_chips[i]->setProperty("active", active);
    }
    // Setting the text moves the cursor to the end, so it is skipped when equal; otherwise typing
    // in the middle of a search would make the cursor jump.
    if (m_search->text() != m_model.searchText())
        m_search->setText(m_model.searchText());
    m_copy->setText(m_model.showCopied() ? QStringLiteral("Copied!") : QStringLiteral("Copy for LLM"));

    // The list shows the filtered events; the selection stays by position. The list is rebuilt
    // only when what it shows changed, so a click in it keeps its scroll and selection anchor.
    QString key = m_model.selectedFilename().value_or(QString()) + u'\n' + m_model.searchText() + u'\n'
                  + QString::number(m_model.loadedEvents().size());
    // One digit per category, 1 for active and 0 for not, so toggling a chip changes the key even
    // if the session, search text and event count stay the same.
    for (auto category : SessionEventCategory::allCases)
        key += m_model.isActive(category) ? u'1' : u'0';
    // Reached when the user's own selection is being stored. A click on row 3 makes
    // selectionChangedInList() pass {3} to the model; if the model reports that change, the list
    // already shows it and nothing needs redoing.
    if (key == m_listKey && m_applyingSelection)
        return;
    // The old value is restored at the end instead of false, because this call may be running
    // inside selectionChangedInList(), which still needs the flag set.
    const bool wasApplying = m_applyingSelection;
    m_applyingSelection = true;
    if (key != m_listKey)
        m_eventModel->setEvents(m_model.filteredEvents());
    m_listKey = key;
    QItemSelection selection;
    // Indices are positions in the filtered list and may lie past its end after a narrower filter.
    // With {2, 9} and five rows, row 2 is selected and 9 is skipped.
    for (int row : m_model.selectedEventIndices()) {
        if (row >= 0 && row < m_eventModel->rowCount())
            selection.select(m_eventModel->index(row), m_eventModel->index(row));
    }
    // Replaces the whole selection in one step; an empty one clears it. The flag set above keeps
    // the resulting signal from writing back to the model.
    m_events->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_applyingSelection = wasApplying;
}

void SessionLogWindow::selectionChangedInList()
{
    // Selections made by refresh() came from the model, so they are not stored again.
    if (m_applyingSelection)
        return;
    // The set gives the model each row once and in ascending order, whatever order the rows were
    // clicked in.
    std::set<int> rows;
    for (const QModelIndex& index : m_events->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    // Kept without a redraw of the list: only the rows' highlight changed.
    m_applyingSelection = true;
    m_model.setSelectedEventIndices(std::move(rows));
    m_applyingSelection = false;
}

void SessionLogWindow::copySelection()
{
    const QStringList texts = m_model.copySelectedEvents();
    // With nothing to copy the writer is not called, so the clipboard keeps what it had.
    if (!texts.isEmpty())
        m_write(texts.join(u'\n'));
}

// ---- the controller ----

void SessionLogWindowController::showSessionLogs()
{
    // An existing window is brought forward with its model, so its search, filters and selection
    // stay as they were.
    if (m_window) {
        m_window->show();
        m_window->raise();
        m_window->activateWindow();
        return;
    }
    // A new viewer each opening: everything starts afresh.
    m_model = std::make_unique<SessionLogViewerModel>();
    // The window keeps a reference to the model and uses it in its destructor, so the model is
    // replaced just on this path, where no window is held.
    auto* window = new SessionLogWindow(*m_model);
    // The window has no parent to delete it, so closing it has to free it.
    window->setAttribute(Qt::WA_DeleteOnClose);
    // 400 and 300 are half the default size of 800 by 600 set in the window's constructor; a
    // change there needs one here.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - QPoint(400, 300));
    m_window = window;
    // Showing the window triggers showEvent(), which loads the sessions and fills the sidebar.
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace vornix::feedback
