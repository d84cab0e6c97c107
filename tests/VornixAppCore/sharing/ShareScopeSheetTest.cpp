// The sheet before a share of a screen whose stream holds every window: its words, its buttons'
// answers (each once), and a question taken away.
#include "VornixAppCore/sharing/ShareScopeSheet.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

namespace vornix::test {
namespace {

using session::ShareScope;
using session::ShareScopeQuestion;
using sharing::ShareScopeSheet;

class Answers final : public session::ShareScopeAnswers {
public:
    std::vector<std::pair<std::uint64_t, std::optional<ShareScope>>> heard;
    void shareScopeChosen(std::uint64_t ask, std::optional<ShareScope> scope) override
    {
        heard.emplace_back(ask, scope);
    }
};

QString labelText(QWidget* window, const char* id)
{
    auto* label = window ? window->findChild<QLabel*>(QString::fromLatin1(id)) : nullptr;
    return label ? label->text() : QString();
}

TEST(ShareScopeSheet, NamesTheHiddenAppsThatAreOpen)
{
    struct Case {
        QStringList open;
        QString line;
    };
    ShareScopeSheet sheet;
    Answers answers;
    std::uint64_t ask = 0;
    for (const Case& c : std::vector<Case>{
             {{}, {}},
             {{"Signal"}, "Signal is open and will be seen."},
             {{"Signal", "Thunderbird"}, "Signal and Thunderbird are open and will be seen."},
             {{"Calendar", "Signal", "Thunderbird"}, "Calendar, Signal and Thunderbird are open and will be seen."},
         }) {
        sheet.chooseShareScope(++ask, ShareScopeQuestion{c.open}, answers);
        EXPECT_EQ(labelText(sheet.window(), "shareScopeHiddenApps"), c.line);
        const QString detail = labelText(sheet.window(), "shareScopeDetail");
        EXPECT_TRUE(detail.contains(QStringLiteral("every window"))) << detail.toStdString();
        sheet.dropShareScopeQuestion();
    }
}

QAbstractButton* button(QWidget* window, const char* id)
{
    return window ? window->findChild<QAbstractButton*>(QString::fromLatin1(id)) : nullptr;
}

TEST(ShareScopeSheet, EachButtonAnswersOnceAndTheSheetGoes)
{
    ShareScopeSheet sheet;
    Answers answers;
    const std::vector<std::pair<const char*, std::optional<ShareScope>>> buttons{
        {"shareScopeScreen", ShareScope::wholeScreen},
        {"shareScopeWindow", ShareScope::oneWindow},
        {"shareScopeCancel", std::nullopt},
    };
    std::uint64_t ask = 0;
    for (const auto& [id, scope] : buttons) {
        sheet.chooseShareScope(++ask, ShareScopeQuestion{{QStringLiteral("Signal")}}, answers);
        QWidget* window = sheet.window();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->objectName(), QStringLiteral("shareScopeSheet"));
        EXPECT_TRUE(window->isVisible());
        auto* hidden = window->findChild<QLabel*>(QStringLiteral("shareScopeHiddenApps"));
        ASSERT_NE(hidden, nullptr);
        EXPECT_TRUE(hidden->text().startsWith(QStringLiteral("Signal")));
        ASSERT_NE(button(window, id), nullptr) << id;
        button(window, id)->click();
        EXPECT_EQ(sheet.window(), nullptr);
        ASSERT_EQ(answers.heard.size(), static_cast<size_t>(ask));
        EXPECT_EQ(answers.heard.back(), std::make_pair(ask, scope)) << id;
    }

    // Taken away: no answer comes, even from a click that raced it.
    sheet.chooseShareScope(++ask, ShareScopeQuestion{}, answers);
    QPointer<QWidget> window = sheet.window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("shareScopeHiddenApps")), nullptr);
    sheet.dropShareScopeQuestion();
    EXPECT_EQ(sheet.window(), nullptr);
    if (window) {
        if (auto* screen = button(window, "shareScopeScreen"))
            screen->click();
    }
    EXPECT_EQ(answers.heard.size(), 3u);
}

} // namespace
} // namespace vornix::test
