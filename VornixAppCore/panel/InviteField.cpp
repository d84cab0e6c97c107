/*
 * Shows and edits a list of addresses that is kept in the shared invitation model, not in the
 * widgets. Typing, keys and the chips' crosses change the draft through editDraft. The model's
 * changed signal leads to modelChanged, which copies the draft's text and chips back to the
 * screen. New chips bring a new height, because the box has a fixed height worked out from the
 * flow layout's rows. Measuring and placing use the same static row arithmetic, so the two agree.
 */
#include "VornixAppCore/panel/InviteField.h"

#include "VornixAppCore/panel/PanelPaint.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>

namespace vornix::panel {

using invitations::InviteDraft;

// ---- ChipFlowLayout ----

std::vector<ChipFlowLayout::Row> ChipFlowLayout::arrange(const std::vector<QSize>& sizes, int width, int spacing)
{
    // Starting with one row means an empty list still gives a row, of height 0, which height()
    // relies on.
    std::vector<Row> rows(1);
    int x = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        QSize size(std::min(sizes[i].width(), width), sizes[i].height());
        // The x > 0 test keeps an item at the start of a row from wrapping and leaving an empty
        // row behind. With width 100, spacing 5 and widths 60, 30 and 20, the second sits at 65
        // and ends at 95, the third would start at 100 and so wraps, and being last it is widened
        // to 100.
        if (x > 0 && x + size.width() > width) {
            rows.emplace_back();
            x = 0;
        }
        if (i + 1 == sizes.size() && size.width() <= width - x)
            size.setWidth(width - x);
        Row& row = rows.back();
        row.items.push_back({int(i), x, size});
        row.height = std::max(row.height, size.height());
        x += size.width() + spacing;
    }
    return rows;
}

int ChipFlowLayout::height(const std::vector<Row>& rows, int spacing)
{
    int h = 0;
    for (const Row& row : rows)
        h += row.height;
    // There is one gap fewer than there are rows: heights 24 and 22 with spacing 5 give 51.
    return h + spacing * (int(rows.size()) - 1);
}

ChipFlowLayout::ChipFlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

ChipFlowLayout::~ChipFlowLayout()
{
    // The layout owns its items but not the widgets they wrap, which belong to their parent
    // widget.
    while (!m_items.isEmpty())
        delete m_items.takeFirst();
}

void ChipFlowLayout::addItem(QLayoutItem* item)
{
    m_items.push_back(item);
}

int ChipFlowLayout::count() const
{
    return int(m_items.size());
}

QLayoutItem* ChipFlowLayout::itemAt(int index) const
{
    // Qt walks a layout by counting up until it gets null, so an index past the end must be
    // answered, not asserted on.
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem* ChipFlowLayout::takeAt(int index)
{
    // Ownership of the item passes to the caller; removeWidget comes through here too.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

std::vector<QSize> ChipFlowLayout::itemSizes(int) const
{
    std::vector<QSize> sizes;
    // The item of a hidden widget is empty and counts as 0 by 0, but it keeps its place so that
    // Item::index still matches m_items.
    for (QLayoutItem* item : m_items)
        sizes.push_back(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    return sizes;
}

int ChipFlowLayout::heightForWidth(int width) const
{
    return height(arrange(itemSizes(width), width, m_spacing), m_spacing);
}

QSize ChipFlowLayout::sizeHint() const
{
    const int width = 300; // when the width is left open
    return {width, heightForWidth(width)};
}

QSize ChipFlowLayout::minimumSize() const
{
    // With no minimum, the content can be narrower than a long address, which arrange then cuts to
    // the row.
    return {0, 0};
}

void ChipFlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const auto rows = arrange(itemSizes(rect.width()), rect.width(), m_spacing);
    int y = rect.top();
    for (const Row& row : rows) {
        for (const Item& item : row.items) {
            // Items are centred in their row: one 22 high in a row of 26 starts 2 px below the
            // row's top.
            const QPoint topLeft(rect.left() + item.x, y + (row.height - item.size.height()) / 2);
            m_items[item.index]->setGeometry(QRect(topLeft, item.size));
        }
        y += row.height + m_spacing;
    }
}

// ---- chips ----

namespace {

// One address: its text cut in the middle when too long, then a small cross that removes it.
class Chip final : public QWidget {
public:
    Chip(const QString& address, std::function<void()> onRemove, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("inviteChip"));
        auto* row = new QHBoxLayout(this);
        // These margins, the spacing and the 10 px cross are repeated as plain numbers in sizeHint
        // and resizeEvent, so they have to change together.
        row->setContentsMargins(8, 3, 6, 3);
        row->setSpacing(4);
        m_label = plainLabel(address, panelFont(12), colour::primary());
        m_label->setObjectName(QStringLiteral("inviteChipText"));
        // The whole address is kept apart from the label, whose text may be a shortened form.
        m_address = address;
        row->addWidget(m_label);
        auto* remove = new PaintedButton;
        PaintedButton::Look look;
        look.symbol = QStringLiteral("xmark");
        look.symbolSize = 8;
        look.foreground = colour::secondary();
        look.padX = 0;
        look.padY = 0;
        look.fixedSize = QSize(10, 10);
        remove->setLook(look);
        remove->setAccessibleName(QStringLiteral("Remove ") + address);
        remove->setObjectName(QStringLiteral("inviteChipRemove"));
        QObject::connect(remove, &QAbstractButton::clicked, this, [onRemove] { onRemove(); });
        row->addWidget(remove);
    }

    // The full address's size: the layout cuts it to the row when it is too long.
    QSize sizeHint() const override
    {
        // Measured from the whole address, not the label's text; otherwise a chip cut once would
        // ask for its cut width and not grow back. A 100 px address asks for 8 + 100 + 4 + 10 + 6
        // = 128.
        const int text = m_label->fontMetrics().horizontalAdvance(m_address);
        return {8 + text + 4 + 10 + 6, std::max(m_label->fontMetrics().height(), 10) + 6};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // The address is cut in the middle to what the chip was given.
        const int room = std::max(0, width() - 8 - 6 - 4 - 10);
        // A chip given 90 px leaves 62 for the text. Changing the label here does not alter the
        // size hint, so it does not set off another arrangement with other sizes.
        m_label->setText(m_label->fontMetrics().elidedText(m_address, Qt::ElideMiddle, room));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The half pixel inset puts the 1 px outline on whole pixels inside the widget.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(colour::controlBackground());
        p.setPen(QPen(colour::primary(0.12), 1));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    }

private:
    QLabel* m_label;
    QString m_address;
};

} // namespace

// ---- InviteFieldView ----

InviteFieldView::InviteFieldView(invitations::MenuInvites& invites, std::function<InviteDraft::Taken()> taken,
                                 std::function<void()> onSubmitEmpty, std::function<void()> onEscape, QWidget* parent)
    : QWidget(parent)
    , m_invites(invites)
    , m_taken(std::move(taken))
    , m_onSubmitEmpty(std::move(onSubmitEmpty))
    , m_onEscape(std::move(onEscape))
    , m_scroll(new QScrollArea)
    , m_content(new QWidget)
    , m_field(new QLineEdit)
{
    setObjectName(QStringLiteral("inviteFieldBox"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(7, 6, 7, 6);
    outer->addWidget(m_scroll);

    m_scroll->setObjectName(QStringLiteral("inviteFieldScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so chips wrap to it instead of running off to the
    // side.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_content);
    // After setWidget, which turns it on: the chips and the text lie on the box's own rounded fill.
    m_content->setAutoFillBackground(false);
    m_flow = new ChipFlowLayout(m_content, 5);

    m_field->setObjectName(QStringLiteral("inviteEmailField"));
    m_field->setFrame(false);
    m_field->setFont(panelFont(13));
    // The flow sees at least this width, so the field moves to a new row when fewer than 120 px
    // are left beside the chips.
    m_field->setMinimumWidth(120);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    m_field->installEventFilter(this);
    m_flow->addWidget(m_field);
    // textEdited fires for the user's typing only, so the setText in modelChanged does not come
    // back as an edit.
    connect(m_field, &QLineEdit::textEdited, this, &InviteFieldView::textEdited);
    connect(&m_invites, &invitations::MenuInvites::changed, this, &InviteFieldView::modelChanged);
    // The model is shared and may already hold a draft, so the field takes it over at once.
    modelChanged();
}

void InviteFieldView::focusField()
{
    m_field->setFocus(Qt::OtherFocusReason);
}

void InviteFieldView::textEdited(const QString& text)
{
    const InviteDraft::Taken taken = m_taken ? m_taken() : InviteDraft::Taken{};
    // Each pass hands the draft the text it had before, and another pass runs only if the draft
    // rewrote its text meanwhile. If "a," were rewritten to an empty text, the second pass would
    // compare that with "a,", run once more and then stop. The limit of 3 ends the loop even if
    // the text keeps changing.
    m_invites.editDraft([&](InviteDraft& draft) {
        QString old = draft.text();
        draft.setText(text);
        // The draft's own rewrite is an edit too; it settles after one more pass.
        for (int pass = 0; pass < 3 && draft.text() != old; ++pass) {
            const QString before = draft.text();
            draft.textChanged(old, taken);
            old = before;
        }
    });
}

void InviteFieldView::modelChanged()
{
    const InviteDraft& draft = m_invites.draft();
    // After plain typing the field already holds the draft's text; setting it again would throw
    // the cursor to the end while the user edits in the middle.
    if (m_field->text() != draft.text()) {
        const QSignalBlocker block(m_field);
        m_field->setText(draft.text());
        m_field->setCursorPosition(int(draft.text().size()));
    }
    m_field->setPlaceholderText(draft.chips().isEmpty() ? QStringLiteral("Email addresses")
                                                        : QStringLiteral("Add another"));
    // Compared by content, so typing alone leaves the chip widgets as they are, while a swapped
    // address with the same count still rebuilds them.
    if (draft.chips() != m_shownChips)
        rebuildChips();
    update();
}

void InviteFieldView::rebuildChips()
{
    // Has to be read before the next line overwrites the chips last shown.
    const bool countChanged = m_invites.draft().chips().size() != m_shownChips.size();
    m_shownChips = m_invites.draft().chips();
    for (QWidget* chip : m_chips) {
        m_flow->removeWidget(chip);
        // The rebuild may have been started by this chip's own cross, whose click handler is then
        // still running, so the chip must outlive this call.
        chip->deleteLater();
    }
    m_chips.clear();
    // The field is taken out and added again after the chips, because the layout widens whichever
    // item is last.
    m_flow->removeWidget(m_field);
    for (const QString& address : m_shownChips) {
        // The address is captured by value, since m_shownChips is replaced at the next rebuild.
        // The cross edits only the draft; the chip goes when the model reports the change.
        auto* chip = new Chip(
            address, [this, address] { m_invites.editDraft([&](InviteDraft& d) { d.remove(address); }); }, m_content);
        m_chips.push_back(chip);
        m_flow->addWidget(chip);
        // Shown now, not on the layout's later turn, so the height counts it.
        chip->show();
    }
    m_flow->addWidget(m_field);
    updateHeight();
    if (countChanged) {
        // Keep the text field in view at the bottom.
        m_content->adjustSize();
        // The content is resized first so that the bar's maximum already counts the new rows.
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    }
}

void InviteFieldView::updateHeight()
{
    // The floor of 1 covers a viewport that has no width yet.
    const int width = std::max(1, m_scroll->viewport()->width());
    const int content = m_flow->heightForWidth(width);
    m_scroll->setFixedHeight(std::min(content, maxScrollHeight));
    // The 12 is the outer layout's top and bottom margin. Content 140 high gives a scroll area of
    // 110 and a box of 122; content 20 high gives a box of 34, the minimum.
    setFixedHeight(std::max(34, m_scroll->height() + 12));
}

void InviteFieldView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Another width can wrap the chips into more or fewer rows.
    updateHeight();
}

bool InviteFieldView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Text made only of separators counts as nothing to commit, so Return then goes to the
            // submit callback.
            if (!InviteDraft::trimmedOfSeparators(m_invites.draft().text()).isEmpty()) {
                const InviteDraft::Taken taken = m_taken ? m_taken() : InviteDraft::Taken{};
                m_invites.editDraft([&](InviteDraft& d) { d.commitText(taken); });
            } else if (m_onSubmitEmpty) {
                m_onSubmitEmpty();
            }
            // Consumed in both cases, so Return does not reach the line edit.
            return true;
        case Qt::Key_Backspace:
            // With text in the field, the key goes on to the line edit and deletes a character as
            // usual.
            if (m_invites.draft().text().isEmpty() && !m_invites.draft().chips().isEmpty()) {
                m_invites.editDraft([](InviteDraft& d) { d.removeLastChip(); });
                return true;
            }
            return false;
        case Qt::Key_Escape:
            // Without a callback the key is passed on, so a surrounding widget can still react to
            // it.
            if (m_onEscape) {
                m_onEscape();
                return true;
            }
            return false;
        default: return false;
        }
    }
    // The focus outline is painted by this box, not by the line edit, so the box needs its own
    // repaint. The event itself still goes through.
    if (watched == m_field && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void InviteFieldView::mousePressEvent(QMouseEvent* event)
{
    // Plain widgets ignore mouse presses, so one on a chip's text or on a gap climbs up to here.
    focusField();
    QWidget::mousePressEvent(event);
}

void InviteFieldView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath box;
    box.addRoundedRect(r, 8, 8);
    p.fillPath(box, colour::primary(0.05));
    const QColor accent = palette().color(QPalette::Highlight);
    p.setPen(QPen(m_field->hasFocus() ? colour::withAlpha(accent, 0.7) : colour::primary(0.08), 1));
    p.drawPath(box);
}

} // namespace vornix::panel
