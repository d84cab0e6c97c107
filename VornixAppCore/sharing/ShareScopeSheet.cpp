/*
 * Asks the host, before a share begins, whether to share the whole screen, share one window or
 * cancel. chooseShareScope turns the question into wording, builds a floating card and remembers
 * the ask number and the receiver of the answer. The buttons and Escape all end in answer, which
 * clears that state, closes the card and then reports the choice with the same ask number.
 * dropShareScopeQuestion takes the card away and reports nothing. At most one question is held at
 * a time, in m_window, m_ask and m_answers, which are set and cleared together.
 */
#include "VornixAppCore/sharing/ShareScopeSheet.h"

#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/calls/FloatingWindow.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixAppCore/ui/Symbols.h"
#include "VornixCore/events/VUru.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace vornix::sharing {

namespace {

// Wrapped plain text: application names come from desktop files.
QLabel* sheetLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    QLabel* label = ui::plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

// "A", "A and B", "A, B and C".
QString spokenList(const QStringList& names)
{
    // Handles the empty list as well as a single name, so last() below is not reached without an
    // element.
    if (names.size() <= 1)
        return names.join(QString());
    // For A, B and C, mid(0, 2) joins to "A, B" and the last name follows " and ". With two names
    // the joined part is just "A", so no comma appears.
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
}

// The sheet's words for a question.
struct ShareScopeTexts {
    QString title;
    QString detail;
    QString hiddenApps; // empty when no hidden application is open
};

// With no hidden application open, neither branch below runs and hiddenApps stays empty. The sheet
// then leaves that label out instead of showing a blank line.
ShareScopeTexts shareScopeTexts(const session::ShareScopeQuestion& question)
{
    ShareScopeTexts texts;
    texts.title = QStringLiteral("Share your entire screen?");
    texts.detail = QStringLiteral("On this desktop, everyone in the call will see every window on your screen, "
                                  "including apps you hide from sharing. To keep everything else private, share "
                                  "one window instead.");
    const QStringList& open = question.runningHiddenApps;
    if (open.size() == 1)
        texts.hiddenApps = open.first() + QStringLiteral(" is open and will be seen.");
    else if (open.size() > 1)
        texts.hiddenApps = spokenList(open) + QStringLiteral(" are open and will be seen.");
    return texts;
}

} // namespace

ShareScopeSheet::ShareScopeSheet(QObject* parent) : QObject(parent) {}

ShareScopeSheet::~ShareScopeSheet()
{
    // Deleted at once, not later, so the card does not outlive the object its buttons call. The
    // QPointer is null when the card is already gone, and deleting null does nothing.
    delete m_window;
}

// The receiver is kept as a plain pointer and not owned, so it must stay alive until the question
// is answered or dropped.
void ShareScopeSheet::chooseShareScope(std::uint64_t ask, const session::ShareScopeQuestion& question,
                                       session::ShareScopeAnswers& answers)
{
    namespace look = calls::look;
    // A card still open from an earlier question goes first. The new ask number and receiver then
    // replace the old ones, and the earlier question gets no answer from here.
    closeWindow();
    m_ask = ask;
    m_answers = &answers;
    const ShareScopeTexts texts = shareScopeTexts(question);

    auto* window = new calls::look::CardSurface;
    window->setObjectName(QStringLiteral("shareScopeSheet"));
    window->setAccessibleName(texts.title);
    calls::makeFloating(window, calls::FloatingKind::prompt);
    window->setFixedWidth(cardWidth);
    const bool dark = look::isDark(window);
    auto* outer = new QVBoxLayout(window);
    outer->setContentsMargins(18, 18, 18, 16);
    outer->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* icon = new QLabel(window);
    const QColor warningOrange(255, 149, 0); // the panel's
    icon->setPixmap(
        ui::symbolPixmap(ui::symbolForDesignName(QStringLiteral("exclamationmark.triangle.fill")), 28, warningOrange));
    icon->setFixedSize(32, 32);
    icon->setAlignment(Qt::AlignCenter);
    top->addWidget(icon, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(6);
    auto* title = sheetLabel(texts.title, look::font(14, QFont::DemiBold), look::label(dark), window);
    title->setObjectName(QStringLiteral("shareScopeTitle"));
    words->addWidget(title);
    auto* detail = sheetLabel(texts.detail, look::font(12), look::secondaryLabel(dark), window);
    detail->setObjectName(QStringLiteral("shareScopeDetail"));
    words->addWidget(detail);
    if (!texts.hiddenApps.isEmpty()) {
        auto* hidden = sheetLabel(texts.hiddenApps, look::font(12, QFont::Medium), look::label(dark), window);
        hidden->setObjectName(QStringLiteral("shareScopeHiddenApps"));
        words->addWidget(hidden);
    }
    top->addLayout(words, 1);
    outer->addLayout(top);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* cancel = new ui::PanelButton(QStringLiteral("Cancel"), ui::ButtonKind::secondary, window);
    cancel->setObjectName(QStringLiteral("shareScopeCancel"));
    auto* screen = new ui::PanelButton(QStringLiteral("Share Screen Anyway"), ui::ButtonKind::secondary, window);
    screen->setObjectName(QStringLiteral("shareScopeScreen"));
    // Sharing less is the safe choice: it is the one Return picks.
    auto* one = new ui::PanelButton(QStringLiteral("Share One Window"), ui::ButtonKind::primary, window);
    one->setObjectName(QStringLiteral("shareScopeWindow"));
    one->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(screen);
    buttons->addWidget(one);
    outer->addLayout(buttons);

    // In the three answers, an empty optional stands for cancel. It is kept apart from both
    // scopes, so the receiver can tell a refusal from a choice.
    connect(cancel, &QPushButton::clicked, this, [this] { answer(std::nullopt); });
    connect(screen, &QPushButton::clicked, this, [this] { answer(session::ShareScope::wholeScreen); });
    connect(one, &QPushButton::clicked, this, [this] { answer(session::ShareScope::oneWindow); });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    // Escape works while the focus is in the card or in one of its children, and other windows of
    // the application keep their own Escape.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    // Goes through the Cancel button's click, so the key and the mouse share one path.
    connect(escape, &QShortcut::activated, cancel, &QPushButton::click);

    window->adjustSize();
    QSize size = window->sizeHint().expandedTo(QSize(cardWidth, 0));
    // The labels wrap, so their height follows from the width. The size hint alone may be too low
    // for the text at the fixed card width, and the taller of the two is used.
    if (window->hasHeightForWidth())
        size.setHeight(std::max(size.height(), window->heightForWidth(cardWidth)));
    // Centred across, with the top edge a quarter of the way down the available area. On an area
    // of 1920 by 1080 at the origin, a card 400 wide lands at x = 959 - 200 = 759 and y = 270.
    // Without a primary screen the window system places it.
    if (const QScreen* primary = QGuiApplication::primaryScreen()) {
        const QRect visible = primary->availableGeometry();
        window->setGeometry(
            QRect(QPoint(visible.center().x() - size.width() / 2, visible.y() + visible.height() / 4), size));
    }
    m_window = window;
    window->show();
    window->raise();
    VUru::log(
        QStringLiteral("[E2E] panelShown kind=shareScope hiddenAppsOpen=%1").arg(question.runningHiddenApps.size()));
}

void ShareScopeSheet::answer(std::optional<session::ShareScope> scope)
{
    // Both fields are emptied before anything else happens, so a second answer from the same card
    // finds no receiver and reports nothing.
    auto* answers = std::exchange(m_answers, nullptr);
    const std::uint64_t ask = std::exchange(m_ask, 0);
    // Later: the click that answers runs inside a button of the window.
    closeWindow();
    VUru::log(QStringLiteral("[E2E] shareScopeAnswered choice=")
              + (!scope                                     ? QStringLiteral("cancel")
                 : *scope == session::ShareScope::oneWindow ? QStringLiteral("oneWindow")
                                                            : QStringLiteral("wholeScreen")));
    // Called last, when the sheet holds no question any more. The receiver may therefore ask a new
    // one from inside this call without its card being closed afterwards.
    if (answers != nullptr)
        answers->shareScopeChosen(ask, scope);
}

void ShareScopeSheet::dropShareScopeQuestion()
{
    m_answers = nullptr;
    m_ask = 0;
    closeWindow();
}

void ShareScopeSheet::closeWindow()
{
    // The member is cleared before the window is touched, so a repeated call does nothing. The
    // card disappears at once through hide, while its deletion waits for the event loop.
    if (QWidget* window = m_window) {
        m_window = nullptr;
        window->hide();
        window->deleteLater();
    }
}

} // namespace vornix::sharing
