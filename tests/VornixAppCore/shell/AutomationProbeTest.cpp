// The automation probe's answers over real widgets: typing into a field by name, as a person
// types, and triggering menu entries.
#include "VornixAppCore/shell/AutomationProbe.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vornix::test {
namespace {

QJsonObject ask(const QByteArray& request)
{
    return QJsonDocument::fromJson(shell::AutomationProbe::answer(request)).object();
}

TEST(AutomationProbe, TypesIntoAVisibleFieldByNameWithItsEditSignalsAndReturn)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("probeField"));
    field->setText(QStringLiteral("old"));
    layout->addWidget(field);
    auto* hidden = new QLineEdit;
    hidden->setObjectName(QStringLiteral("hiddenField"));
    layout->addWidget(hidden);
    hidden->hide();
    window.show();
    QStringList edits;
    int returns = 0;
    QObject::connect(field, &QLineEdit::textEdited, [&](const QString& t) { edits << t; });
    QObject::connect(field, &QLineEdit::returnPressed, [&] { ++returns; });

    EXPECT_TRUE(ask(R"({"op":"type","id":"probeField","text":"new text"})").value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(field->text(), QStringLiteral("new text")); // in place of what was there
    EXPECT_EQ(edits, QStringList{QStringLiteral("new text")});
    EXPECT_EQ(returns, 0);
    EXPECT_TRUE(
        ask(R"({"op":"type","id":"probeField","text":"x","submit":true})").value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(returns, 1);

    EXPECT_FALSE(ask(R"({"op":"type","id":"hiddenField","text":"x"})").value(QStringLiteral("ok")).toBool());
    field->setEnabled(false);
    EXPECT_FALSE(ask(R"({"op":"type","id":"probeField","text":"y"})").value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(field->text(), QStringLiteral("x"));
}

TEST(AutomationProbe, ClickTriggersAnEnabledMenuEntryByName)
{
    QWidget window;
    auto* menu = new QMenu(&window);
    QAction* entry = menu->addAction(QStringLiteral("Log Out"));
    entry->setObjectName(QStringLiteral("probeMenuItem"));
    window.show();
    int triggered = 0;
    QObject::connect(entry, &QAction::triggered, [&] { ++triggered; });
    EXPECT_TRUE(ask(R"({"op":"click","id":"probeMenuItem"})").value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(triggered, 1);
    entry->setEnabled(false);
    EXPECT_FALSE(ask(R"({"op":"click","id":"probeMenuItem"})").value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(triggered, 1);
}

// A shown button that takes no clicks is listed as disabled, and a click on it is refused: a test
// can tell a faded toolbar from a missing one.
TEST(AutomationProbe, WindowsMarkShownButDisabledItemsAndClicksSkipThem)
{
    QWidget window;
    window.setObjectName(QStringLiteral("probeWindow"));
    auto* layout = new QVBoxLayout(&window);
    auto* live = new QPushButton(QStringLiteral("Live"));
    live->setObjectName(QStringLiteral("probeLive"));
    layout->addWidget(live);
    auto* faded = new QPushButton(QStringLiteral("End"));
    faded->setObjectName(QStringLiteral("probeFaded"));
    faded->setEnabled(false);
    layout->addWidget(faded);
    window.show();
    int clicks = 0;
    QObject::connect(faded, &QPushButton::clicked, [&] { ++clicks; });

    QMap<QString, bool> disabled;
    for (const auto& w : ask(R"({"op":"windows"})").value(QStringLiteral("windows")).toArray()) {
        if (w.toObject().value(QStringLiteral("id")).toString() != QLatin1String("probeWindow"))
            continue;
        for (const auto& item : w.toObject().value(QStringLiteral("items")).toArray())
            disabled[item.toObject().value(QStringLiteral("id")).toString()] =
                item.toObject().value(QStringLiteral("disabled")).toBool();
    }
    EXPECT_EQ(disabled,
              (QMap<QString, bool>{{QStringLiteral("probeLive"), false}, {QStringLiteral("probeFaded"), true}}));
    EXPECT_FALSE(ask(R"({"op":"click","id":"probeFaded"})").value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(clicks, 0);
}

// A grab is the widget's own picture, whatever its window holds beside it; hidden widgets and
// unknown names give none.
TEST(AutomationProbe, GrabAnswersAVisibleWidgetsPictureAsPng)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* red = new QWidget;
    red->setObjectName(QStringLiteral("probeRed"));
    red->setFixedSize(40, 30);
    red->setAutoFillBackground(true);
    QPalette palette = red->palette();
    palette.setColor(QPalette::Window, Qt::red);
    red->setPalette(palette);
    layout->addWidget(red);
    auto* hidden = new QWidget;
    hidden->setObjectName(QStringLiteral("probeHidden"));
    layout->addWidget(hidden);
    hidden->hide();
    window.show();

    const QJsonObject answer = ask(R"({"op":"grab","id":"probeRed"})");
    ASSERT_TRUE(answer.value(QStringLiteral("ok")).toBool());
    const QImage picture =
        QImage::fromData(QByteArray::fromBase64(answer.value(QStringLiteral("png")).toString().toLatin1()), "PNG");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(40, 30) * picture.devicePixelRatio());
    EXPECT_EQ(answer.value(QStringLiteral("width")).toInt(), picture.width());
    EXPECT_EQ(QColor(picture.pixel(picture.width() / 2, picture.height() / 2)), QColor(Qt::red));

    EXPECT_FALSE(ask(R"({"op":"grab","id":"probeHidden"})").value(QStringLiteral("ok")).toBool());
    EXPECT_FALSE(ask(R"({"op":"grab","id":"noSuchWidget"})").value(QStringLiteral("ok")).toBool());
}

} // namespace
} // namespace vornix::test
