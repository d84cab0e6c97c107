// The six-digit code field offscreen: typing, pasting and Return, the marked box, the delayed focus.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>

#include "FakeSignInAccount.h"
#include "Platform/UserDefaults.h"
#include "VornixAppCore/signin/CodeInputView.h"
#include "VornixAppCore/signin/SignInViewModel.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

namespace vornix::test {
namespace {

using signin::CodeInputView;

// A view over a plain text owned by the test, counting commits.
class CodeField : public ::testing::Test {
protected:
    std::unique_ptr<CodeInputView> make(const QString& initial = QString())
    {
        text = initial;
        auto view = std::make_unique<CodeInputView>(
            signin::CodeBinding{[this] { return text; }, [this](const QString& t) { text = t; }}, [this] { ++commits; },
            clock);
        return view;
    }

    // Shows the view in an active window and gives the hidden field the focus through the delayed request.
    static void showFocused(CodeInputView& view)
    {
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    }

    platform::ManualClock clock;
    QString text;
    int commits = 0;
};

TEST_F(CodeField, FocusArrivesAMomentAfterShowingAndMarksTheNextBox)
{
    auto view = make();
    ASSERT_NO_FATAL_FAILURE(showFocused(*view));
    EXPECT_FALSE(view->isFocused());
    EXPECT_EQ(view->activeBox(), -1); // without the focus no box is marked
    clock.advance(0.149);
    EXPECT_FALSE(view->isFocused());
    clock.advance(0.001);
    ASSERT_TRUE(view->isFocused());
    EXPECT_EQ(view->activeBox(), 0);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(view->characterAt(i), QString());
    }

    QTest::keyClicks(view->field(), QStringLiteral("123"));
    EXPECT_EQ(text, QStringLiteral("123"));
    EXPECT_EQ(view->characterAt(2), QStringLiteral("3"));
    EXPECT_EQ(view->characterAt(3), QString());
    EXPECT_EQ(view->activeBox(), 3);
    EXPECT_EQ(view->characterAt(-1), QString());
    EXPECT_EQ(commits, 0);

    // The marked box is stroked in the accent colour, the others are not.
    QPalette palette = view->palette();
    palette.setColor(QPalette::Highlight, Qt::red);
    palette.setColor(QPalette::Mid, Qt::blue);
    view->setPalette(palette);
    const QImage picture = view->grab().toImage();
    const int left = (view->width() - view->sizeHint().width()) / 2;
    const int mid = view->height() / 2;
    const auto edgeOf = [&](int box) {
        return QColor(picture.pixel(left + box * (CodeInputView::kBoxWidth + CodeInputView::kSpacing), mid));
    };
    EXPECT_GT(edgeOf(3).red(), 200);
    EXPECT_LT(edgeOf(3).blue(), 60);
    for (const int box : {0, 2, 4}) {
        EXPECT_GT(edgeOf(box).blue(), edgeOf(box).red()) << box; // the thin separator stroke
    }

    view->field()->clearFocus();
    EXPECT_EQ(view->activeBox(), -1);
    // A click anywhere on the row, gaps included, focuses at once.
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, QPoint(view->width() / 2 + 0, view->height() / 2));
    EXPECT_TRUE(view->isFocused());
}

TEST_F(CodeField, TheSixthCharacterCommitsAndReturnCommitsAgain)
{
    auto view = make();
    ASSERT_NO_FATAL_FAILURE(showFocused(*view));
    view->field()->setFocus();
    QTest::keyClicks(view->field(), QStringLiteral("12345"));
    QTest::keyClick(view->field(), Qt::Key_Return); // five: nothing
    EXPECT_EQ(commits, 0);
    QTest::keyClicks(view->field(), QStringLiteral("6"));
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(view->activeBox(), -1);
    QTest::keyClick(view->field(), Qt::Key_Return);
    EXPECT_EQ(commits, 2); // the owner sees two calls for one code
}

TEST_F(CodeField, AnInitialOrOverlongCodeCommitsNothing)
{
    auto view = make(QStringLiteral("123456"));
    view->show();
    view->sync(); // no change from what it started with
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(view->characterAt(5), QStringLiteral("6"));

    text = QStringLiteral("12345678");
    view->sync();
    EXPECT_EQ(commits, 0);
    EXPECT_EQ(view->characterAt(5), QStringLiteral("6"));
    EXPECT_EQ(view->activeBox(), -1);

    // Characters are what a person sees: a digit with a combining mark is one.
    text = QStringLiteral("1\u0301") + QStringLiteral("23456");
    view->sync();
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(view->characterAt(0), QStringLiteral("1\u0301"));
}

class CodeFieldOnModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = &platform::UserDefaults::suite(QStringLiteral("signin-code-field"));
        defaults->removeAll();
        model = std::make_unique<signin::SignInViewModel>(account, *defaults, clock, [this] { ++restores; });
        model->setEmail(QStringLiteral("ada@x.test"));
        model->sendMagicLink();
        view.reset(CodeInputView::forModel(*model, clock));
        view->show();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        clock.advance(0.15);
        ASSERT_TRUE(view->isFocused());
    }
    void TearDown() override
    {
        view.reset();
        model.reset();
        defaults->removeAll();
    }

    FakeSignInAccount account;
    platform::UserDefaults* defaults = nullptr;
    platform::ManualClock clock;
    std::unique_ptr<signin::SignInViewModel> model;
    std::unique_ptr<CodeInputView> view;
    int restores = 0;
};

TEST_F(CodeFieldOnModel, APastedCodeIsFilteredAndSignsInOnce)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("Your code: 12 34 56."));
    view->field()->paste();
    EXPECT_EQ(model->code(), QStringLiteral("123456"));
    EXPECT_EQ(view->field()->text(), QStringLiteral("123456"));
    EXPECT_EQ(account.count(QStringLiteral("code")), 1);
    EXPECT_EQ(restores, 1);

    // More typing is dropped by the model's filter and commits nothing new; Return submits again,
    // which the model takes as a fresh exchange only once the first has finished.
    QTest::keyClicks(view->field(), QStringLiteral("7x"));
    EXPECT_EQ(model->code(), QStringLiteral("123456"));
    EXPECT_EQ(account.count(QStringLiteral("code")), 1);

    // Letters typed between digits never reach the boxes.
    QTest::keyClick(view->field(), Qt::Key_Backspace);
    EXPECT_EQ(model->code(), QStringLiteral("12345"));
    QTest::keyClicks(view->field(), QStringLiteral("a"));
    EXPECT_EQ(model->code(), QStringLiteral("12345"));
    EXPECT_EQ(view->activeBox(), 5);
}

} // namespace
} // namespace vornix::test
