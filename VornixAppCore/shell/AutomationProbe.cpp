/*
 * Lets a test program look at and operate the running application through a local socket.
 * startIfAutomated creates the probe just for automated runs with a data directory, and the
 * constructor listens there. Each request is one line holding a JSON object whose "op" names the
 * action; serve reads the lines in order, answer carries each out on the live widgets and returns
 * one JSON line. Two process-wide hooks, peerSender and counters, are filled in from outside and
 * give access to the session and its figures; while unset, they have neutral replies.
 */
#include "VornixAppCore/shell/AutomationProbe.h"

#include "Platform/Bundle.h"
#include "Platform/Paths.h"
#include "VornixCore/events/TestModeConfig.h"
#include "VornixCore/events/VUru.h"
#include "VornixCore/media/gst/GstStart.h"

#include "VornixAppCore/overlays/HostOverlayWindows.h"
#include "VornixAppCore/ui/NoticeBubble.h"
#include "VornixAppCore/ui/TextFit.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace vornix::shell {

namespace {

// Limits what a client may leave unread without finishing a line: 65536 bytes.
constexpr qint64 maxRequestBytes = 64 * 1024;

// The first matching cast wins, so the eliding label is tried before the plain QLabel and gives
// its whole text. A widget of another kind gives an empty string.
QString textOf(const QWidget* w)
{
    if (const auto* eliding = qobject_cast<const ui::ElidingLabel*>(w))
        return eliding->fullText(); // what the label says, however short its place
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* bubble = qobject_cast<const ui::NoticeBubble*>(w))
        return bubble->text(); // a toast draws its own text
    if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->echoMode() == QLineEdit::Normal ? edit->text() : QString(); // never a password
    return {};
}

QJsonObject describeWindow(QWidget* window)
{
    const QRect g = window->frameGeometry();
    QJsonArray items;
    // The search goes through all levels, so named widgets inside an unnamed container are still
    // listed. A widget without an object name is left out because a request could not address it.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (child->objectName().isEmpty() || !child->isVisible())
            continue;
        QJsonObject item{{QStringLiteral("id"), child->objectName()}, {QStringLiteral("text"), textOf(child)}};
        // Cards that share one identifier (a consent card per peer) tell themselves apart by name.
        if (!child->accessibleName().isEmpty())
            item.insert(QStringLiteral("name"), child->accessibleName());
        // Shown but not taking clicks (a toolbar faded after the share ended).
        if (!child->isEnabled())
            item.insert(QStringLiteral("disabled"), true);
        // Text that does not fit its place without a "…" mark.
        const auto* label = qobject_cast<const QLabel*>(child);
        // Labels have their own measure of cut text; any other widget goes to the button check.
        if (label ? ui::textIsCut(label) : ui::buttonTextIsCut(child))
            item.insert(QStringLiteral("cut"), true);
        items.append(item);
    }
    QJsonObject described{{QStringLiteral("id"), window->objectName()},
                          {QStringLiteral("title"), window->windowTitle()},
                          {QStringLiteral("x"), g.x()},
                          {QStringLiteral("y"), g.y()},
                          {QStringLiteral("width"), g.width()},
                          {QStringLiteral("height"), g.height()},
                          // Drawn by the application to its edges (rounded cards and panels, overlays).
                          {QStringLiteral("frameless"), window->windowFlags().testFlag(Qt::FramelessWindowHint)},
                          {QStringLiteral("items"), items}};
    // The host's ink overlay stays mapped for the whole share and waits off every screen while
    // there is no ink: mapped, yet shown nowhere.
    if (const auto* ink = qobject_cast<const overlays::HostInkWindow*>(window); ink && ink->isParked())
        described.insert(QStringLiteral("parked"), true);
    return described;
}

// Whether `w` lies inside a widget called `containerId` whose accessible name contains `namePart`;
// any widget passes when no container is asked for.
bool insideNamed(const QWidget* w, const QString& containerId, const QString& namePart)
{
    // An empty container name switches the check off, and the name part is then ignored too.
    if (containerId.isEmpty())
        return true;
    // Starts at the parent, so a widget does not count as its own container. An ancestor with the
    // right identifier but another name does not end the walk, since a further one may match. An
    // empty name part is contained in every name, so then the identifier alone decides.
    for (const QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
        if (p->objectName() == containerId && p->accessibleName().contains(namePart))
            return true;
    }
    return false;
}

// Compact JSON escapes line breaks inside strings, so the newline added here is the only one and
// marks the end of the message for the reader.
QByteArray line(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray failure(const QString& why)
{
    return line({{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}});
}

} // namespace

// Returns null when automation is compiled out, when the run is not automated, when there is no
// data directory or when listening fails. Callers have to expect null; a probe that is returned is
// listening and belongs to the parent.
AutomationProbe* AutomationProbe::startIfAutomated(const events::TestModeConfig& config, QObject* parent)
{
#if VORNIX_AUTOMATION_ENABLED
    if (!config.isAutomated() || !config.dataDir())
        return nullptr;
    // The directory has to exist before the socket can be created in it.
    platform::Paths::makeDirs(*config.dataDir());
    auto* probe = new AutomationProbe(*config.dataDir() + QStringLiteral("/automation.sock"), parent);
    // A constructor can't return failure, so the result of listening is asked for afterwards.
    if (!probe->isListening()) {
        delete probe;
        return nullptr;
    }
    return probe;
#else
    Q_UNUSED(config);
    Q_UNUSED(parent);
    return nullptr;
#endif
}

AutomationProbe::AutomationProbe(const QString& socketPath, QObject* parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
{
    // Limits access to the user who runs the application. The option takes effect when the socket
    // is created, so it must be set before listen.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A run that ended without cleaning up can leave its socket file behind, and listening on the
    // same path would then fail.
    QLocalServer::removeServer(socketPath);
    if (!m_server->listen(socketPath)) {
        VUru::log(QStringLiteral("[App] automation probe not available: ") + m_server->errorString());
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // Takes every connection that is waiting, as several may have arrived by the time the
        // signal is handled.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            // The server owns its sockets until it is destroyed itself; deleting each at
            // disconnect keeps closed ones from piling up over a long run.
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

bool AutomationProbe::isListening() const
{
    return m_server->isListening();
}

void AutomationProbe::serve(QLocalSocket* socket)
{
    // A click may open a modal dialog whose own loop runs until it closes; the asker may have hung
    // up and its socket been freed by then.
    QPointer<QLocalSocket> alive(socket);
    // Only complete lines are taken. Half a request stays in the socket's buffer until more data
    // arrives, and several requests sent together are answered one after the other.
    while (alive && alive->canReadLine()) {
        const QByteArray reply = answer(alive->readLine().trimmed());
        if (alive)
            alive->write(reply);
    }
    // What is left here is an unfinished line. At exactly 65536 bytes it may still go on; one byte
    // more ends the connection, so the buffer can't grow without end.
    if (alive && alive->bytesAvailable() > maxRequestBytes)
        alive->abort();
}

// Always gives exactly one reply line, also for bad JSON or an unknown operation, so a client can
// pair replies with requests by their order. Missing fields read as an empty string or false, and
// most operations stop at the first match.
QByteArray AutomationProbe::answer(const QByteArray& request)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return failure(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();
    const QString op = o.value(QStringLiteral("op")).toString();
    if (op == QLatin1String("windows")) {
        QJsonArray windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->isWindow())
                windows.append(describeWindow(w));
        }
        return line({{QStringLiteral("windows"), windows}});
    }
    // Looks in three rounds: real buttons, then any widget of that name, then actions. A later
    // round is reached only when the earlier ones found nothing usable, so a real button wins over
    // another view with the same identifier.
    if (op == QLatin1String("click")) {
        const QString id = o.value(QStringLiteral("id")).toString();
        // Optionally only a button inside the container of that identifier and name.
        const QString in = o.value(QStringLiteral("in")).toString();
        const QString named = o.value(QStringLiteral("named")).toString();
        // A button that opens a modal dialog runs the dialog's loop inside its click, so the answer
        // would wait until the dialog closes: asked with "later", it is clicked on the next turn,
        // after the answer.
        const bool later = o.value(QStringLiteral("later")).toBool();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            for (auto* button : w->findChildren<QAbstractButton*>(id)) {
                if (button->isVisible() && button->isEnabled() && insideNamed(button, in, named)) {
                    if (later) {
                        // The button is the context of the queued call, so the click is dropped if
                        // the button is destroyed before the next turn.
                        QMetaObject::invokeMethod(
                            button, [button] { button->click(); }, Qt::QueuedConnection);
                    } else {
                        button->click();
                    }
                    return line({{QStringLiteral("ok"), true}});
                }
            }
        }
        // Views that take clicks themselves (round buttons, pills): a press and release at their centre.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            for (auto* view : w->findChildren<QWidget*>(id)) {
                if (view->isVisible() && view->isEnabled() && insideNamed(view, in, named)) {
                    // The centre is in the view's own coordinates. The global position is derived
                    // from it because a mouse event carries both, and a view may use either.
                    const QPointF centre = QRectF(view->rect()).center();
                    const QPointF global = view->mapToGlobal(centre);
                    QMouseEvent press(QEvent::MouseButtonPress, centre, global, Qt::LeftButton, Qt::LeftButton,
                                      Qt::NoModifier);
                    QApplication::sendEvent(view, &press);
                    // The held buttons are none here, since in a release event the button that
                    // went up no longer counts as pressed.
                    QMouseEvent release(QEvent::MouseButtonRelease, centre, global, Qt::LeftButton, Qt::NoButton,
                                        Qt::NoModifier);
                    QApplication::sendEvent(view, &release);
                    return line({{QStringLiteral("ok"), true}});
                }
            }
        }
        // Menu entries are actions: an enabled action of that name whose menu exists is triggered.
        for (QWidget* w : in.isEmpty() ? QApplication::topLevelWidgets() : QWidgetList{}) {
            for (auto* action : w->findChildren<QAction*>(id)) {
                if (action->isEnabled()) {
                    action->trigger();
                    return line({{QStringLiteral("ok"), true}});
                }
            }
        }
        return failure(QStringLiteral("no visible enabled button of that name"));
    }
    if (op == QLatin1String("type")) {
        const QString id = o.value(QStringLiteral("id")).toString();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            for (auto* edit : w->findChildren<QLineEdit*>(id)) {
                if (!edit->isVisible() || !edit->isEnabled())
                    continue;
                // As a person types: the field's edit signals fire, then Return when asked for.
                edit->setFocus(Qt::OtherFocusReason);
                // With everything selected, the insert replaces the old text. insert also checks
                // the result against the field's validator and length limit, so a value a person
                // could not enter is not forced in.
                edit->selectAll();
                edit->insert(o.value(QStringLiteral("text")).toString());
                if (o.value(QStringLiteral("submit")).toBool()) {
                    // The press is enough, as a line edit reports Return when the key goes down.
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
                    QApplication::sendEvent(edit, &press);
                }
                return line({{QStringLiteral("ok"), true}});
            }
        }
        // Multi-line fields take the text as a whole (no Return).
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            for (auto* edit : w->findChildren<QPlainTextEdit*>(id)) {
                // Read-only text, such as that of the Acknowledgements window, is passed over, as
                // a person could not type there either.
                if (!edit->isVisible() || !edit->isEnabled() || edit->isReadOnly())
                    continue;
                edit->setFocus(Qt::OtherFocusReason);
                edit->setPlainText(o.value(QStringLiteral("text")).toString());
                return line({{QStringLiteral("ok"), true}});
            }
        }
        return failure(QStringLiteral("no visible enabled text field of that name"));
    }
    // Only top-level windows are compared, not the widgets inside them. The reply means that a
    // window of that name was found and asked to close.
    if (op == QLatin1String("close")) {
        const QString id = o.value(QStringLiteral("id")).toString();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->objectName() == id) {
                w->close();
                return line({{QStringLiteral("ok"), true}});
            }
        }
        return failure(QStringLiteral("no visible window of that name"));
    }
    if (op == QLatin1String("grab")) {
        const QString id = o.value(QStringLiteral("id")).toString();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible())
                continue;
            // The name may be that of a window or of a widget inside one. When the first match in
            // a window is not visible, the search goes on with the next window.
            QWidget* target = w->objectName() == id ? w : w->findChild<QWidget*>(id);
            if (target == nullptr || !target->isVisible())
                continue;
            // The widget is drawn into a picture of its own, so windows lying over it don't show.
            // The size reported below is that of the picture in device pixels: a widget 300 wide
            // on a screen with scale 2 gives 600.
            const QImage picture = target->grab().toImage();
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            picture.save(&buffer, "PNG");
            // JSON has no type for raw bytes, so the PNG travels as Base64, which is pure ASCII
            // and passes through Latin-1 unchanged.
            return line({{QStringLiteral("ok"), true},
                         {QStringLiteral("width"), picture.width()},
                         {QStringLiteral("height"), picture.height()},
                         {QStringLiteral("png"), QString::fromLatin1(png.toBase64())}});
        }
        return failure(QStringLiteral("no visible widget of that name"));
    }
    if (op == QLatin1String("clipboard"))
        return line({{QStringLiteral("text"), QGuiApplication::clipboard()->text()}});
    if (op == QLatin1String("peerSend")) {
        // An empty function means that no sender has been set, and calling it would throw.
        if (!peerSender())
            return failure(QStringLiteral("no session"));
        // A missing count means 1. Others are brought into range: -5 becomes 0 and 250000 becomes
        // 100000.
        const int count = std::clamp(o.value(QStringLiteral("count")).toInt(1), 0, 100000);
        // Base64 is for payloads that are not text and wins when both fields are present.
        // Otherwise "data" is sent as UTF-8.
        const QByteArray data = o.contains(QStringLiteral("base64"))
                                    ? QByteArray::fromBase64(o.value(QStringLiteral("base64")).toString().toLatin1())
                                    : o.value(QStringLiteral("data")).toString().toUtf8();
        const int sent = peerSender()(o.value(QStringLiteral("channel")).toString(), data, count);
        // A negative result is the sender's sign for an unknown channel. Zero is a valid count and
        // is reported as sent.
        if (sent < 0)
            return failure(QStringLiteral("no such channel"));
        return line({{QStringLiteral("ok"), true}, {QStringLiteral("sent"), sent}});
    }
    if (op == QLatin1String("releaseMediaStart")) {
        media::gst::releaseInitialization();
        return line({{QStringLiteral("ok"), true}});
    }
    if (op == QLatin1String("ping")) {
        return line({{QStringLiteral("ok"), true}});
    }
    if (op == QLatin1String("counters")) {
        // With no source set, the reply is still ok and carries an empty object, so a client can
        // read the field without a special case.
        return line(
            {{QStringLiteral("ok"), true}, {QStringLiteral("counters"), counters() ? counters()() : QJsonObject{}}});
    }
    return failure(QStringLiteral("unknown op"));
}

// One sender for the whole process, made on first use. It does not depend on a probe, so it can be
// set before one exists or when none is started.
AutomationProbe::PeerSender& AutomationProbe::peerSender()
{
    static PeerSender sender;
    return sender;
}

void AutomationProbe::setPeerSender(PeerSender sender)
{
    // Replaces the earlier sender. Setting an empty function brings back the "no session" reply.
    peerSender() = std::move(sender);
}

// Held in the same way as the sender: a single instance for the process, returned by reference so
// that the setter can assign to it.
AutomationProbe::Counters& AutomationProbe::counters()
{
    static Counters counters;
    return counters;
}

void AutomationProbe::setCounters(Counters counters)
{
    // The class name is needed because the parameter hides the static function of the same name.
    AutomationProbe::counters() = std::move(counters);
}

} // namespace vornix::shell
