// The session-log viewer window over a real session-log folder: the sidebar's rows, choosing a
// session, the chips and search narrowing the list, "Copy for LLM" with its confirmation on the
// manual clock, and the Copy command on the selected rows.
#include "VornixAppCore/feedback/SessionLogWindow.h"

#include "VornixAppCore/ui/Controls.h"
#include "VornixAppCore/ui/Fonts.h"
#include "VornixAppCore/ui/PanelButton.h"
#include "VornixCore/events/SessionLogStore.h"
#include "support/LookCheck.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace vornix::test {
namespace {

using namespace vornix::events;
using feedback::SessionLogViewerModel;
using feedback::SessionLogWindow;
using feedback::SessionRow;

// A fixed UTC time, so that the order of the sessions does not depend on the day or time zone of
// the run.
const QDateTime kStart(QDate(2026, 6, 1), QTime(9, 0, 0), Qt::UTC);

// Fills in the fields the tests vary, and keeps the local user the same for each session.
SessionLogMetadata meta(const QString& filename, const QDateTime& start, const QString& peer, const QString& role)
{
    SessionLogMetadata m;
    m.filename = filename;
    m.startDate = start;
    m.role = role;
    m.localUserId = QStringLiteral("u1");
    m.localUserName = QStringLiteral("Ann");
    m.peerName = peer;
    return m;
}

// Writes two sessions to a temporary folder, then puts a real model and window over it. Copied
// text goes into a list through the window's callback, so the system clipboard is not involved.
class SessionLogWindowTest : public ::testing::Test {
protected:
    // Done here rather than in a constructor because ASSERT_TRUE returns from the function, which
    // a constructor does not allow.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The sessions are written before the model is made over the same folder, so they are
        // there whenever it reads them.
        SessionLogStore store(dir.path());
        // Each event gives its time, its offset in seconds, its kind and an optional peer. The
        // offset is what the copied text shows: 2 becomes "+0:02.0".
        store.write(meta(QStringLiteral("a.json"), kStart, QStringLiteral("Ben"), QStringLiteral("host")),
                    {{kStart, 0, kinds::SignalingConnected{}, std::nullopt},
                     {kStart, 2, kinds::IceRestart{QStringLiteral("lost")}, QStringLiteral("u2")},
                     {kStart, 3, kinds::Error{QStringLiteral("x"), QStringLiteral("y")}, std::nullopt}});
        // Starts 60 s after a.json and so comes first in the sidebar. It has no events, which is
        // why the tests choose the other session.
        store.write(meta(QStringLiteral("b.json"), kStart.addSecs(60), QStringLiteral("Cy"), QStringLiteral("viewer")),
                    {});
        model = std::make_unique<SessionLogViewerModel>(dir.path(), clock);
        window = std::make_unique<SessionLogWindow>(*model, [this](const QString& text) { copied << text; });
        window->show();
    }

    template <class T = QWidget>
    T* find(const QString& id) const
    {
        // Searches the whole window by name and type; null when there is no match.
        return window->findChild<T*>(id);
    }

    QTemporaryDir dir;
    platform::ManualClock clock;
    QStringList copied;
    std::unique_ptr<SessionLogViewerModel> model;
    // Declared after the model, which it holds on to, so that it is destroyed first.
    std::unique_ptr<SessionLogWindow> window;
};

TEST_F(SessionLogWindowTest, ListsSessionsAndShowsTheChosenOne)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Session Logs"));
    // Rows are named by their place in the sidebar, not by session: sessionRow_1 is Ben's because
    // his session started earlier.
    auto* first = find<SessionRow>(QStringLiteral("sessionRow_0"));
    auto* second = find<SessionRow>(QStringLiteral("sessionRow_1"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->text(), QStringLiteral("Cy")) << "latest start first";
    EXPECT_EQ(second->text(), QStringLiteral("Ben"));
    EXPECT_TRUE(find(QStringLiteral("sessionLogPlaceholder"))->isVisible());

    second->click();
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(first->isChecked());
    EXPECT_FALSE(find(QStringLiteral("sessionLogPlaceholder"))->isVisible());
    EXPECT_EQ(window->findChild<QListView*>(QStringLiteral("sessionLogEvents"))->model()->rowCount(), 3);
    // Index 1 is the second event written. The peer is appended because this event carries one.
    EXPECT_EQ(window->findChild<QListView*>(QStringLiteral("sessionLogEvents"))->model()->index(1, 0).data().toString(),
              QStringLiteral("ICE restart: lost  (peer u2)"));

    // Two of the three events pass the chip. The ICE restart is one of them, although the copied
    // report puts it under [Connection].
    find<QPushButton>(QStringLiteral("filterChip_Errors"))->click();
    EXPECT_EQ(window->findChild<QListView*>(QStringLiteral("sessionLogEvents"))->model()->rowCount(), 2);
    // The search applies on top of the chip: of the two rows left, only the restart contains
    // "ICE".
    find<QLineEdit>(QStringLiteral("sessionLogSearch"))->setText(QStringLiteral("ICE"));
    EXPECT_EQ(window->findChild<QListView*>(QStringLiteral("sessionLogEvents"))->model()->rowCount(), 1);
    // A second click switches the chip off again; with the search cleared as well, all three
    // events return.
    find<QPushButton>(QStringLiteral("filterChip_Errors"))->click();
    find<QLineEdit>(QStringLiteral("sessionLogSearch"))->clear();
    EXPECT_EQ(window->findChild<QListView*>(QStringLiteral("sessionLogEvents"))->model()->rowCount(), 3);
}

TEST_F(SessionLogWindowTest, CopiesTheReportAndTheSelectedRows)
{
    find<SessionRow>(QStringLiteral("sessionRow_1"))->click();
    auto* copy = find<QPushButton>(QStringLiteral("copyForLLM"));
    copy->click();
    ASSERT_EQ(copied.size(), 1);
    EXPECT_TRUE(copied.front().startsWith(QStringLiteral("# Session Log\n")));
    EXPECT_TRUE(copied.front().contains(QStringLiteral("+0:02.0  [Connection] ICE restart: lost  (peer u2)")));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied!"));
    // The confirmation is timed on the manual clock, so 1.5 s here brings the normal label back
    // without waiting.
    clock.advance(1.5);
    EXPECT_EQ(copy->text(), QStringLiteral("Copy for LLM"));

    QListView* list = window->findChild<QListView*>(QStringLiteral("sessionLogEvents"));
    // Selected from the bottom up on purpose: the copied lines must still come out in list order.
    list->selectionModel()->select(list->model()->index(2, 0), QItemSelectionModel::Select);
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    EXPECT_EQ(model->selectedEventIndices(), (std::set<int>{0, 2}));
    const auto actions = list->actions();
    ASSERT_EQ(actions.size(), 1);
    // QKeySequence::Copy is the platform's own copy shortcut. The action is triggered directly, so
    // the test needs neither focus nor key events.
    EXPECT_EQ(actions.front()->shortcut(), QKeySequence(QKeySequence::Copy));
    actions.front()->trigger();
    ASSERT_EQ(copied.size(), 2);
    EXPECT_EQ(copied.back(),
              QStringLiteral("+0:00.0  [Signaling] Signaling connected\n+0:03.0  [Errors] Error [x]: y"));

    // The selection stays by position when the list narrows, and only rows still there are copied.
    find<QPushButton>(QStringLiteral("filterChip_Signaling"))->click();
    EXPECT_EQ(model->selectedEventIndices(), (std::set<int>{0, 2}));
    actions.front()->trigger();
    EXPECT_EQ(copied.back(), QStringLiteral("+0:02.0  [Connection] ICE restart: lost"));
}

TEST_F(SessionLogWindowTest, EveryTextFitsAtTheDefaultSizeInBothLooks)
{
    // Text widths depend on the fonts, so these are registered before the windows that get
    // measured are made.
    ui::registerInterfaceFonts();
    for (const bool dark : {false, true}) {
        ui::Appearance::shared().setDark(dark);
        // The look is set first and a new window made for it, replacing the one from SetUp() or
        // the previous round.
        window = std::make_unique<SessionLogWindow>(*model, [this](const QString& text) { copied << text; });
        window->show();
        EXPECT_EQ(window->size(), QSize(800, 600));
        // Ben's session has events, so the list has rows whose texts can be measured.
        find<SessionRow>(QStringLiteral("sessionRow_1"))->click();
        // Lets pending layout and paint events run, so the measurements below see the final
        // geometry.
        QCoreApplication::processEvents();
        EXPECT_EQ(cutTexts(window.get()), std::vector<std::string>{}) << (dark ? "dark" : "light");
        EXPECT_EQ(lowContrastTexts(window.get(), 3.0), std::vector<std::string>{}) << (dark ? "dark" : "light");
        // A visible horizontal bar would mean that a row is wider than the list.
        EXPECT_FALSE(
            window->findChild<QListView*>(QStringLiteral("sessionLogEvents"))->horizontalScrollBar()->isVisible());
        // Every chip and the copy button lie inside the window.
        for (auto* button : window->findChildren<QPushButton*>()) {
            if (button->isVisible()) {
                // mapTo() turns the button's top-left corner into window coordinates; the whole
                // rectangle must fit, not just that corner.
                EXPECT_TRUE(window->rect().contains(QRect(button->mapTo(window.get(), QPoint()), button->size())))
                    << button->objectName().toStdString();
            }
        }
        // The search field and the copy button are the kit's, drawn for the look (not the
        // toolkit's stock controls, light on the dark window).
        auto* search = window->findChild<ui::TextField*>(QStringLiteral("sessionLogSearch"));
        // findChild also matches on type, so a plain QLineEdit of this name would give null here.
        ASSERT_NE(search, nullptr);
        EXPECT_NE(window->findChild<ui::PanelButton*>(QStringLiteral("copyForLLM")), nullptr);
        const QImage field = search->grab().toImage();
        // Samples the field's background 12 pixels from its right edge at mid-height. It must be
        // darker than the midpoint of 128 in the dark look and not in the light one.
        EXPECT_EQ(field.pixelColor(field.width() - 12, field.height() / 2).lightness() < 128, dark)
            << (dark ? "dark" : "light");
        saveLook(window.get(), QStringLiteral("session-log"));
    }
    // The look is shared by the whole process, so it is set to light again for the tests that
    // follow.
    ui::Appearance::shared().setDark(false);
}

} // namespace
} // namespace vornix::test
