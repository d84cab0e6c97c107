// The About and Acknowledgements windows: one of each while open, a new one after closing, the
// version line and the acknowledgements' fallback.
#include "VornixAppCore/shell/AboutWindowController.h"
#include "VornixAppCore/ui/PanelButton.h"

#include "support/QtPrinters.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vornix::shell;

namespace {
void flushDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The acknowledgements window, found by its name among the windows; none when none is open.
QWidget* acknowledgementsWindow()
{
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QLatin1String("acknowledgementsWindow")) {
            EXPECT_EQ(found, nullptr) << "a second acknowledgements window";
            found = w;
        }
    }
    return found;
}
} // namespace

TEST(AboutTexts, VersionLineWithQuestionMarksForMissingValues)
{
    EXPECT_EQ(AboutWindowController::versionString(QStringLiteral("2.4.1"), QStringLiteral("318")),
              QStringLiteral("Version 2.4.1 (318)"));
    EXPECT_EQ(AboutWindowController::versionString(QStringLiteral("2.4.1"), {}), QStringLiteral("Version 2.4.1 (?)"));
    EXPECT_EQ(AboutWindowController::versionString({}, {}), QStringLiteral("Version ? (?)"));
}

TEST(AboutWindows, OneOfEachWhileOpenAndANewOneAfterClosing)
{
    QTemporaryDir resources;
    QFile file(resources.filePath(QStringLiteral("Acknowledgements.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Thanks to Qt \xE2\x80\x94 and friends.\n");
    file.close();
    AboutWindowController controller({resources.path()});

    controller.showAbout();
    QPointer<QWidget> first = controller.window();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("About Vornix"));
    EXPECT_EQ(first->size(), QSize(300, 260));
    EXPECT_EQ(first->findChild<QLabel*>(QStringLiteral("aboutVersion"))->text(),
              AboutWindowController::versionString());
    controller.showAbout();
    EXPECT_EQ(controller.window(), first.data()) << "brought forward, not made again";

    first->findChild<vornix::ui::PanelButton*>(QStringLiteral("aboutAcknowledgements"))->click();
    QPointer<QWidget> ack = acknowledgementsWindow();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->findChild<QPlainTextEdit*>()->toPlainText(), QStringLiteral("Thanks to Qt \u2014 and friends.\n"));
    controller.showAcknowledgements();
    EXPECT_EQ(acknowledgementsWindow(), ack.data());

    first->close();
    ack->close();
    flushDeletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_EQ(acknowledgementsWindow(), nullptr);
    controller.showAbout();
    EXPECT_NE(controller.window(), nullptr);
    controller.window()->close();
    flushDeletes();
}

TEST(AboutWindows, MissingAcknowledgementsShowTheFallbackLine)
{
    QTemporaryDir empty;
    AboutWindowController controller({empty.path()});
    EXPECT_EQ(controller.loadAcknowledgementsText(), QStringLiteral("Acknowledgements file not found."));
    controller.showAcknowledgements();
    EXPECT_EQ(acknowledgementsWindow()->findChild<QPlainTextEdit*>()->toPlainText(),
              QStringLiteral("Acknowledgements file not found."));
    acknowledgementsWindow()->close();
    flushDeletes();

    // The file shipped with the app is found in the source tree of a development build.
    EXPECT_NE(AboutWindowController().loadAcknowledgementsText(), QStringLiteral("Acknowledgements file not found."));
}
