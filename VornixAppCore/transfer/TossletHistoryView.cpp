/*
 * Builds the history list from transfer records. Each record is first turned into display texts,
 * then into a row widget that keeps its own copy of the record. The view places its title bar,
 * scroll area and empty notice by hand, while the rows live in a layout that ends in a stretch. A
 * reload throws the old rows away and builds new ones; clicks travel outward from a row's button
 * through the view's callbacks.
 */
#include "VornixAppCore/transfer/TossletHistoryView.h"

#include "VornixAppCore/transfer/TossletTheme.h"
#include "VornixCore/transfer/TossletMessage.h"

#include "VornixAppCore/ui/Labels.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace vornix::transfer {

using ui::plainLabel;

// A count of 0 or 1 gives the bare file name; a count of 3 gives the first name "+ 2 more". The
// size is that of the record as a whole, and the direction picks "from" or "to" before the peer's
// name.
TossletHistoryRowTexts TossletHistoryRowTexts::make(const TossletTransferRecord& record)
{
    TossletHistoryRowTexts t;
    t.name = record.fileCount < 2 ? record.fileName
                                  : QStringLiteral("%1 + %2 more").arg(record.fileName).arg(record.fileCount - 1);
    const bool received = record.direction == TossletTransferRecord::Direction::received;
    t.detail = humanReadableSize(record.fileSize) + (received ? QStringLiteral(" from ") : QStringLiteral(" to "))
               + record.peerName;
    using K = TossletTransferRecord::Outcome::Kind;
    // There is no default: a kind without a case here would leave the badge text empty and its
    // colour unset.
    switch (record.outcome.kind) {
    case K::completed: t.badge = QStringLiteral("Done"), t.badgeColor = theme::green(); break;
    case K::cancelled: t.badge = QStringLiteral("Cancelled"), t.badgeColor = theme::orange(); break;
    case K::declined: t.badge = QStringLiteral("Declined"), t.badgeColor = theme::yellow(); break;
    case K::failed: t.badge = QStringLiteral("Failed"), t.badgeColor = theme::red(); break;
    }
    t.time = record.timestamp.toLocalTime().toString(QStringLiteral("HH:mm"));
    // The row constructor reads savedPath without a test of its own and relies on this flag for
    // it.
    t.canReveal = received && record.savedPath.has_value();
    return t;
}

TossletHistoryRow::TossletHistoryRow(TossletTransferRecord record, std::function<void(const QString&)> reveal,
                                     QWidget* parent)
    : QWidget(parent)
    , m_record(std::move(record))
{
    // Made from m_record, since the record parameter has been moved from by now.
    const auto texts = TossletHistoryRowTexts::make(m_record);
    setFixedHeight(44);
    setObjectName(QStringLiteral("tossletHistoryRow_") + m_record.id);
    const bool received = m_record.direction == TossletTransferRecord::Direction::received;
    auto* icon = new QLabel(this);
    icon->setPixmap(theme::symbol(received ? theme::Symbol::arrowDownCircle : theme::Symbol::arrowUpCircle, 18,
                                  received ? theme::blue() : theme::amber()));
    icon->setFixedSize(18, 18);
    auto* name = plainLabel(texts.name, theme::font(11, QFont::Medium), Qt::white, this);
    name->setObjectName(QStringLiteral("name"));
    auto* detail = plainLabel(texts.detail, theme::font(10), theme::white(1.0, 0.5), this);
    detail->setObjectName(QStringLiteral("detail"));
    auto* badge = plainLabel(texts.badge, theme::font(9, QFont::Bold), texts.badgeColor, this);
    badge->setObjectName(QStringLiteral("badge"));
    badge->setAlignment(Qt::AlignCenter);
    badge->setMinimumWidth(50);
    // The badge sits on a faint tint of its own text colour. The style sheet needs the HexArgb
    // form, because a plain name() would drop the 0.15 alpha.
    QColor badgeBack = texts.badgeColor;
    badgeBack.setAlphaF(0.15f);
    badge->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 3px; padding: 1px 4px;").arg(badgeBack.name(QColor::HexArgb)));
    auto* time = plainLabel(texts.time, theme::monospacedDigits(9), theme::white(1.0, 0.35), this);
    time->setObjectName(QStringLiteral("time"));
    time->setAlignment(Qt::AlignRight);

    auto* texts2 = new QVBoxLayout;
    texts2->setContentsMargins(0, 0, 0, 0);
    texts2->setSpacing(1);
    texts2->addWidget(name);
    texts2->addWidget(detail);
    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(2);
    right->addWidget(badge);
    right->addWidget(time);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(icon);
    // The stretch of 1 gives this column the spare width, which pushes the badge and time to the
    // right edge.
    row->addLayout(texts2, 1);
    // m_reveal stays null for sent files and for received ones without a saved path; the enter and
    // leave handlers test for that.
    if (texts.canReveal) {
        m_reveal = new QToolButton(this);
        m_reveal->setObjectName(QStringLiteral("tossletRevealButton"));
        m_reveal->setAccessibleName(QStringLiteral("Show in folder"));
        m_reveal->setAutoRaise(true);
        m_reveal->setIcon(QIcon(theme::symbol(theme::Symbol::folder, 16, theme::white(1.0, 0.4))));
        m_reveal->setFixedSize(20, 20);
        m_reveal->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
        // Hidden until the pointer enters the row. A hidden widget takes no room in the layout, so
        // the text column loses 28 pixels when the button appears: 20 for the button and 8 for the
        // spacing.
        m_reveal->hide();
        // The click handler owns copies of the path and the callback, so it does not depend on the
        // constructor's arguments.
        const QString path = *m_record.savedPath;
        connect(m_reveal, &QToolButton::clicked, this, [reveal, path] {
            if (reveal) {
                reveal(path);
            }
        });
        row->addWidget(m_reveal);
        setAttribute(Qt::WA_Hover);
    }
    row->addLayout(right);
}

// Only a row with a reveal button reacts to the pointer, so the lighter background also tells
// which rows can be opened. Moving onto the button, a child of the row, sends the row no leave
// event, so the button stays up.
void TossletHistoryRow::enterEvent(QEnterEvent*)
{
    if (m_reveal) {
        m_hovered = true;
        m_reveal->show();
        update();
    }
}

void TossletHistoryRow::leaveEvent(QEvent*)
{
    if (m_reveal) {
        m_hovered = false;
        m_reveal->hide();
        update();
    }
}

void TossletHistoryRow::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme::white(m_hovered ? 0.14 : 0.1));
}

TossletHistoryView::TossletHistoryView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("tossletHistory"));
    m_titleBar = new QWidget(this);
    m_titleBar->setAutoFillBackground(true);
    QPalette bar = m_titleBar->palette();
    bar.setColor(QPalette::Window, theme::white(0.12));
    m_titleBar->setPalette(bar);
    auto* title =
        plainLabel(QStringLiteral("Transfer History"), theme::font(12, QFont::DemiBold), Qt::white, m_titleBar);
    m_close = new QToolButton(m_titleBar);
    m_close->setObjectName(QStringLiteral("tossletHistoryClose"));
    m_close->setAccessibleName(QStringLiteral("Close"));
    m_close->setAutoRaise(true);
    m_close->setIcon(QIcon(theme::symbol(theme::Symbol::close, 14, theme::white(1.0, 0.6))));
    m_close->setFixedSize(20, 20);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (onClose) {
            onClose();
        }
    });
    auto* barLayout = new QHBoxLayout(m_titleBar);
    barLayout->setContentsMargins(12, 0, 8, 0);
    barLayout->addWidget(title);
    barLayout->addStretch(1);
    barLayout->addWidget(m_close);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* document = new QWidget;
    document->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(document);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(1);
    // This stretch stays the last item: it takes the spare height, so a short list sits at the
    // top. reload() inserts before it.
    m_rows->addStretch(1);
    m_scroll->setWidget(document);

    m_empty = plainLabel(QStringLiteral("No transfers yet"), theme::font(12), theme::white(1.0, 0.4), this);
    m_empty->setObjectName(QStringLiteral("tossletHistoryEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    // Brings up the empty notice by the same path that later reloads use.
    reload({});
}

// The title bar takes the top 32 pixels and the list the rest, never less than 0. The notice is
// centred in the part below the bar, whose middle is (32 + height) / 2, hence the + 16: for a
// height of 220 that is 126.
void TossletHistoryView::resizeEvent(QResizeEvent*)
{
    m_titleBar->setGeometry(0, 0, width(), 32);
    m_scroll->setGeometry(0, 32, width(), std::max(0, height() - 32));
    const QSize hint = m_empty->sizeHint();
    m_empty->setGeometry(width() / 2 - hint.width() / 2, height() / 2 + 16 - hint.height() / 2, hint.width(),
                         hint.height());
}

void TossletHistoryView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), theme::white(0.08, 0.95));
}

// Old rows are deleted at once, so pointers taken earlier from rows() must not be used after a
// reload.
void TossletHistoryView::reload(const std::vector<TossletTransferRecord>& records)
{
    m_records = records;
    // rows() returns a list of its own, so taking items out of the layout does not disturb this
    // loop.
    for (auto* row : rows()) {
        m_rows->removeWidget(row);
        delete row;
    }
    m_empty->setVisible(records.empty());
    // Records come oldest first and are walked backwards. For A, B, C the layout holds only the
    // stretch at first, so C goes in at 0, B at 1 and A at 2, each time just before the stretch:
    // the newest ends on top.
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        auto* row = new TossletHistoryRow(*it, [this](const QString& path) {
            // onReveal is read at the click, so a handler set after the reload still works.
            if (onReveal) {
                onReveal(path);
            }
        });
        m_rows->insertWidget(m_rows->count() - 1, row);
    }
}

// The layout is the only list of rows, so the result runs from top to bottom as shown. The stretch
// has no widget, which makes the cast null and leaves it out.
std::vector<TossletHistoryRow*> TossletHistoryView::rows() const
{
    std::vector<TossletHistoryRow*> out;
    for (int i = 0; i < m_rows->count(); ++i) {
        if (auto* row = qobject_cast<TossletHistoryRow*>(m_rows->itemAt(i)->widget())) {
            out.push_back(row);
        }
    }
    return out;
}

} // namespace vornix::transfer
