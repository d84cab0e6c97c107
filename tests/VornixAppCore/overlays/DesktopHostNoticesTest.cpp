#include "VornixAppCore/overlays/DesktopHostNotices.h"

#include <gtest/gtest.h>

#include <vector>

namespace vornix::test {
namespace {

// The desktop's notification service as the seam answers it: every post is held until the test
// answers it.
class HeldNotifier final : public platform::DesktopNotifier {
public:
    struct Post {
        QString title, body;
        Done done;
    };
    std::vector<Post> posts;
    void post(const QString& title, const QString& body, Done done) override
    {
        // The callback is moved into the list, so it can be called even after the sender is gone.
        posts.push_back({title, body, std::move(done)});
    }
    void probe(ServerDone done) override { done(std::nullopt); }
};

class RecordedNotices final : public session::HostNotices {
public:
    std::vector<QString> shown;
    void showNotice(const QString& text) override { shown.push_back(text); }
};

TEST(DesktopHostNotices, TheDesktopShowsTheNoticeAndTheToastOnlyWhereNoServiceTookIt)
{
    HeldNotifier desktop;
    RecordedNotices toast;
    overlays::DesktopHostNotices notices(QStringLiteral("Vornix"), desktop, toast);

    notices.showNotice(QStringLiteral("Transfer complete"));
    notices.showNotice(QStringLiteral("Failed to save notes.txt"));
    ASSERT_EQ(desktop.posts.size(), 2u);
    EXPECT_EQ(desktop.posts[0].title, QStringLiteral("Vornix"));
    EXPECT_EQ(desktop.posts[0].body, QStringLiteral("Transfer complete"));

    // Each post is answered on its own, so a refusal must bring up the text of its own notice.
    desktop.posts[0].done(true);
    EXPECT_TRUE(toast.shown.empty()) << "a notice the desktop took is not shown twice";
    desktop.posts[1].done(false);
    EXPECT_EQ(toast.shown, std::vector<QString>{QStringLiteral("Failed to save notes.txt")});
}

TEST(DesktopHostNotices, AnAnswerAfterTheNoticesWentIsDropped)
{
    HeldNotifier desktop;
    RecordedNotices toast;
    {
        overlays::DesktopHostNotices notices(QStringLiteral("Vornix"), desktop, toast);
        notices.showNotice(QStringLiteral("Transfer complete"));
    }
    ASSERT_EQ(desktop.posts.size(), 1u);
    // A refusal would normally raise the toast, so silence here shows that the late answer was
    // dropped.
    desktop.posts[0].done(false);
    EXPECT_TRUE(toast.shown.empty());
}

} // namespace
} // namespace vornix::test
