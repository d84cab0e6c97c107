/*
 * Shows the incoming contact requests in one of three forms, or hides the widget when there are
 * none. The source's changed signal, the pile's click and the collapse chevron all lead to
 * rebuild(), which discards the current content and builds a fresh widget tree from the source's
 * list. m_expanded carries the user's choice from one rebuild to the next, so the click handlers
 * set it first and call rebuild() after. Accept and decline go straight to the source and touch
 * nothing here; what is on screen follows when the source signals a change.
 */
#include "VornixAppCore/panel/IncomingRequestsCard.h"

#include "VornixAppCore/panel/PanelPaint.h"
#include "VornixAppCore/panel/PanelPlans.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vornix::panel {

namespace {

// A rounded card: a fill and a border of the given colours.
class CardChrome final : public QWidget {
public:
    // A border of std::nullopt paints the fill alone, as the rows of the expanded list do.
    CardChrome(QColor fill, std::optional<QColor> border, double radius)
        : m_fill(fill)
        , m_border(border)
        , m_radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The inset of 0.25 is half the 0.5 pen, so the stroke covers 0 to 0.5 from the edge and
        // is not clipped by the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), m_radius, m_radius);
        p.fillPath(path, m_fill);
        if (m_border) {
            p.setPen(QPen(*m_border, 0.5));
            p.drawPath(path);
        }
    }

private:
    QColor m_fill;
    std::optional<QColor> m_border;
    double m_radius;
};

// The collapsed pile is one button over its whole rectangle.
class PileButton final : public QAbstractButton {
public:
    PileButton() { setCursor(Qt::PointingHandCursor); }
    // The size follows the avatars and labels laid out inside; without a layout the invalid
    // QSize() states no preference.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    // QAbstractButton leaves paintEvent() pure virtual, so the button draws its whole background
    // itself; the child labels paint on top of it afterwards.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 9, 9);
        p.fillPath(path, colour::withAlpha(colour::green(), 0.10));
        p.setPen(QPen(colour::withAlpha(colour::green(), 0.24), 0.5));
        p.drawPath(path);
    }
};

// Single card (30), pile (26) and expanded rows (28) all come here, so a request is drawn from the
// same letter, id and proportions at each size.
QPixmap requestAvatar(const api::ContactRequest& request, int size)
{
    return letterAvatar(avatarLetter(request.name), request.id, size, std::nullopt, 0.42);
}

// Avatars overlapping by `overlap`, each ringed in the window background so the overlaps read as cuts.
QLabel* avatarPile(const std::vector<api::ContactRequest>& requests, int size, int overlap)
{
    const int n = int(requests.size());
    // Each avatar after the first adds its size less the overlap: three at 26 with an overlap of
    // 10 give 26 + 2 * 16 = 58. Zero needs its own case, as the formula would yield 10.
    const int width = n == 0 ? 0 : size + (n - 1) * (size - overlap);
    // Twice the pixels at a ratio of 2 keeps the circles sharp on dense screens: a 58 x 26 pile is
    // 116 x 52 pixels. The ratio is set before the painter starts, so the drawing below stays in
    // logical units.
    QPixmap canvas(QSize(width, size) * 2);
    canvas.setDevicePixelRatio(2);
    // A new pixmap has undefined contents, and the corners around the circles are never painted.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < n; ++i) {
        // Steps of 16 in the example above: 0, 16, 32. Later avatars are drawn over earlier ones,
        // so the last one lies on top.
        const QRectF r(i * (size - overlap), 0, size, size);
        p.drawPixmap(r.topLeft(), requestAvatar(requests[i], size));
        p.setPen(QPen(colour::windowBackground(), 1.5));
        p.setBrush(Qt::NoBrush);
        // Inset by half of the 1.5 pen, which keeps the ring inside the avatar's square and uncut
        // at the canvas edge.
        p.drawEllipse(r.adjusted(0.75, 0.75, -0.75, -0.75));
    }
    // The painter has to release the pixmap before the label takes it.
    p.end();
    auto* label = new QLabel;
    label->setObjectName(QStringLiteral("popoverRequestsAvatarPile"));
    label->setPixmap(canvas);
    label->setFixedSize(width, size);
    return label;
}

QLabel* caption(const QString& text)
{
    QFont font = panelFont(9, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    return plainLabel(text, font, colour::green());
}

// The Ignored policy takes the text's width out of the layout's reckoning, so a long name cannot
// widen the card; the label gets the width its row has left, and at least 1.
QLabel* elidedName(const QString& name, const QFont& font)
{
    QLabel* label = plainLabel(name, font, colour::primary());
    label->setMinimumWidth(1);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return label;
}

} // namespace

// Four requests named "Ann Lee", "Bob", "Cy Do" and "Di" give "Ann, Bob, Cy". The fourth is
// dropped without a mark, since the pile shows the full count next to the summary.
QString requestsSummaryNames(const std::vector<api::ContactRequest>& requests)
{
    QStringList firsts;
    for (size_t i = 0; i < requests.size() && i < 3; ++i) {
        const QString& name = requests[i].name;
        // Skipping empty parts makes " Ann  Lee" yield "Ann" rather than an empty first word. A
        // name that is empty or all spaces has no words and is taken as it stands.
        const QStringList words = name.split(QChar(u' '), Qt::SkipEmptyParts);
        firsts.push_back(words.isEmpty() ? name : words.front());
    }
    if (requests.size() == 2)
        return firsts.join(QStringLiteral(" & "));
    return firsts.join(QStringLiteral(", "));
}

IncomingRequestsCard::IncomingRequestsCard(ContactRequestsSource& requests, QWidget* parent)
    : QWidget(parent)
    , m_requests(requests)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("popoverRequestsCard"));
    m_layout->setContentsMargins(10, 10, 10, 6);
    m_layout->setSpacing(0);
    connect(&m_requests, &ContactRequestsSource::changed, this, &IncomingRequestsCard::rebuild);
    // The signal reports later changes; this call shows what the source already holds.
    rebuild();
}

// Runs on a source change and on expand or collapse. Nothing is updated in place, so widgets
// inside m_content must not be kept across a call.
void IncomingRequestsCard::rebuild()
{
    const auto& incoming = m_requests.incoming();
    if (m_content) {
        // The call may come from a click on a button inside this very content, so deletion waits
        // for the event loop; deleting at once would destroy the sender during its own signal.
        // Until then hide() keeps the old content from showing beside the new, and the null
        // pointer keeps the next rebuild from touching it.
        m_content->hide();
        m_content->deleteLater();
        m_content = nullptr;
    }
    if (incoming.empty()) {
        // The card leaves the panel: the next one starts collapsed.
        m_expanded = false;
        setVisible(false);
        return;
    }
    // A single request gets its own card whatever m_expanded says, and the flag is left alone:
    // going from three requests to one and back to two while expanded shows the list again, not
    // the pile.
    if (incoming.size() == 1) {
        m_content = singleCard(incoming.front());
    } else if (m_expanded) {
        m_content = expandedCard(incoming);
    } else {
        m_content = pile(incoming);
    }
    m_layout->addWidget(m_content);
    setVisible(true);
}

// Builds the decline and accept pair for one request; compact is the smaller form for the expanded
// rows, 22 instead of 26 a side.
QWidget* IncomingRequestsCard::answerButtons(const api::ContactRequest& request, bool compact)
{
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(compact ? 3 : 4);
    const int side = compact ? 22 : 26;
    // The click handler keeps its own copy of the request, because the reference passed in belongs
    // to a list that may have changed by the time of the click.
    const auto make = [&](bool accept) {
        auto* button = new PaintedButton;
        PaintedButton::Look look;
        look.symbol = accept ? QStringLiteral("checkmark") : QStringLiteral("xmark");
        look.symbolSize = compact ? 10 : 11;
        look.radius = compact ? 5 : 6;
        look.fixedSize = QSize(side, side);
        look.padX = 0;
        look.padY = 0;
        if (accept) {
            look.foreground = Qt::white;
            look.background = colour::green();
            look.backgroundHover = colour::withAlpha(colour::green(), 0.9);
        } else {
            look.foreground = colour::withAlpha(colour::red(), 0.8);
            look.foregroundHover = colour::withAlpha(colour::red(), 0.9);
            look.background = colour::withAlpha(colour::red(), 0.08);
            look.backgroundHover = colour::withAlpha(colour::red(), 0.15);
        }
        button->setLook(look);
        // The request's id makes the name distinct per row, so one request's button can be looked
        // up among several.
        button->setObjectName(
            (accept ? QStringLiteral("popoverRequestAccept_") : QStringLiteral("popoverRequestDecline_")) + request.id);
        // The button shows just a symbol, so assistive technology needs the word from here.
        button->setAccessibleName(accept ? QStringLiteral("Accept") : QStringLiteral("Decline"));
        // Each tap answers; repeated taps send repeated answers and the service decides.
        connect(button, &QAbstractButton::clicked, this, [this, request, accept] {
            if (accept)
                m_requests.accept(request);
            else
                m_requests.decline(request);
        });
        return button;
    };
    row->addWidget(make(false));
    row->addWidget(make(true));
    return box;
}

QWidget* IncomingRequestsCard::singleCard(const api::ContactRequest& request)
{
    auto* card = new CardChrome(colour::withAlpha(colour::green(), 0.08), colour::withAlpha(colour::green(), 0.24), 9);
    card->setObjectName(QStringLiteral("popoverRequestCard"));
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(10, 8, 10, 8);
    row->setSpacing(10);
    auto* avatar = new QLabel;
    avatar->setPixmap(requestAvatar(request, 30));
    avatar->setFixedSize(30, 30);
    row->addWidget(avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(caption(QStringLiteral("CONTACT REQUEST")));
    texts->addWidget(elidedName(request.name, panelFont(13, QFont::DemiBold)));
    // The stretch of 1 hands all spare width to the texts, which is what gives the name, with its
    // ignored width hint, room to show.
    row->addLayout(texts, 1);
    row->addSpacing(4);
    row->addWidget(answerButtons(request, false));
    return card;
}

// The whole pile is the button that expands the list. rebuild() comes here with two or more
// requests.
QWidget* IncomingRequestsCard::pile(const std::vector<api::ContactRequest>& requests)
{
    auto* button = new PileButton;
    button->setObjectName(QStringLiteral("popoverRequestsCollapsed"));
    auto* row = new QHBoxLayout(button);
    row->setContentsMargins(10, 9, 10, 9);
    row->setSpacing(11);
    // Bounded by the list's size, so two requests copy two and the iterator does not run past the
    // end.
    const std::vector<api::ContactRequest> firstThree(requests.begin(),
                                                      requests.begin() + std::min<size_t>(3, requests.size()));
    row->addWidget(avatarPile(firstThree, 26, 10));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* countLine = new QHBoxLayout;
    countLine->setSpacing(4);
    QLabel* count = plainLabel(QString::number(requests.size()), panelFont(13, QFont::DemiBold), colour::green());
    count->setObjectName(QStringLiteral("popoverRequestsCount"));
    countLine->addWidget(count);
    countLine->addWidget(
        plainLabel(requests.size() == 1 ? QStringLiteral("contact request") : QStringLiteral("contact requests"),
                   panelFont(13, QFont::DemiBold), colour::primary()));
    countLine->addStretch();
    texts->addLayout(countLine);
    QLabel* summary = plainLabel(requestsSummaryNames(requests), panelFont(11), colour::secondary());
    summary->setObjectName(QStringLiteral("popoverRequestsSummary"));
    // Same sizing as in elidedName(): long names must not widen the pile.
    summary->setMinimumWidth(1);
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(summary);
    row->addLayout(texts, 1);
    row->addSpacing(4);
    auto* chevron = new QLabel;
    chevron->setPixmap(designSymbol(QStringLiteral("chevron.right"), 11, colour::green()));
    row->addWidget(chevron);
    // Replaces the pile with the list. The clicked button belongs to the content being replaced
    // and lives on until the event loop deletes it.
    connect(button, &QAbstractButton::clicked, this, [this] {
        m_expanded = true;
        rebuild();
    });
    return button;
}

// Lists every request with its own buttons. There is no scroll area, so the card grows by one row
// per request.
QWidget* IncomingRequestsCard::expandedCard(const std::vector<api::ContactRequest>& requests)
{
    auto* card = new CardChrome(colour::withAlpha(colour::green(), 0.09), colour::withAlpha(colour::green(), 0.24), 9);
    auto* column = new QVBoxLayout(card);
    // The column has no margins because header and rows bring their own: 10 at the sides for the
    // header, 4 for the rows, which therefore reach further out.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(10, 8, 10, 4);
    header->setSpacing(6);
    header->addWidget(caption(QStringLiteral("CONTACT REQUESTS")));
    QLabel* badge = plainLabel(QString::number(requests.size()), panelFont(9, QFont::Bold), Qt::white);
    badge->setObjectName(QStringLiteral("popoverRequestsBadge"));
    badge->setContentsMargins(5, 1, 5, 1);
    // name() gives the colour as #rrggbb without alpha, so the badge is opaque.
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 6px;").arg(colour::green().name()));
    header->addWidget(badge);
    header->addStretch();
    auto* collapse = new PaintedButton;
    PaintedButton::Look look;
    look.symbol = QStringLiteral("chevron.up");
    look.symbolSize = 10;
    look.foreground = colour::green();
    look.padX = 2;
    look.padY = 2;
    collapse->setLook(look);
    collapse->setObjectName(QStringLiteral("popoverRequestsCollapse"));
    connect(collapse, &QAbstractButton::clicked, this, [this] {
        m_expanded = false;
        rebuild();
    });
    header->addWidget(collapse);
    column->addLayout(header);

    auto* rows = new QVBoxLayout;
    rows->setContentsMargins(4, 0, 4, 4);
    rows->setSpacing(3);
    for (const api::ContactRequest& request : requests) {
        // White at 89 of 255, about 35 percent, lets the card's green show through the row.
        auto* rowCard = new CardChrome(QColor(255, 255, 255, 89), std::nullopt, 6);
        rowCard->setObjectName(QStringLiteral("popoverRequestRow_") + request.id);
        auto* row = new QHBoxLayout(rowCard);
        row->setContentsMargins(7, 4, 7, 4);
        row->setSpacing(9);
        auto* avatar = new QLabel;
        avatar->setPixmap(requestAvatar(request, 28));
        avatar->setFixedSize(28, 28);
        row->addWidget(avatar);
        row->addWidget(elidedName(request.name, panelFont(13, QFont::Medium)), 1);
        row->addSpacing(4);
        row->addWidget(answerButtons(request, true));
        rows->addWidget(rowCard);
    }
    column->addLayout(rows);
    return card;
}

} // namespace vornix::panel
