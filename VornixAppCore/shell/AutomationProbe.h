#pragma once
// The automation probe of end-to-end runs: a local socket, openable only by this user, on which a
// test asks what the app shows and clicks by identifier. Built only where automation is compiled
// in, and started only in automated runs.
//
// Requests and answers are single lines of JSON:
//   {"op":"windows"}          -> {"windows":[{"id","title","x","y","width","height","items":[{"id","text"}]}]}
//                                (an item with an accessible name also carries it as "name";
//                                one that does not take clicks carries "disabled":true)
//   {"op":"click","id":"..."} -> {"ok":true} when a visible, enabled button (or an enabled menu
//                                action) of that name was clicked; with "in" and "named", only a
//                                button inside the container of that identifier whose name
//                                contains the text (one consent card among several); with
//                                "later":true a button is clicked on the next turn, after the
//                                answer (one that opens a modal dialog)
//   {"op":"type","id":"...","text":"...","submit":false}
//                             -> {"ok":true} when a visible, enabled text field of that name took
//                                the text in place of its own (and Return, with "submit")
//                             (a multi-line field of that name takes the text as a whole)
//   {"op":"close","id":"..."} -> {"ok":true} when a visible window of that name was closed
//   {"op":"grab","id":"..."}  -> {"ok":true,"width","height","png"} the picture a visible widget of
//                                that name shows now (PNG, base64), without what lies above it
//   {"op":"clipboard"}        -> {"text":"..."}: the clipboard's text, as the app sees it
//   {"op":"ping"}             -> {"ok":true}: nothing else, for benches that time the main
//                                thread's answers (the clipboard asks the X server)
//   {"op":"peerSend","channel":"...","data":"...","count":N}
//                             -> {"ok":true,"sent":M}: `data` sent N times (at most 100000) on the
//                                data channel of that name ("control", "latency", "ink", "click",
//                                "clipboard", "tosslet") to every peer of the call, with "{n}" in
//                                it replaced by the message's number and "{b}" by true and false
//                                in turn (binary data as "base64" instead of "data"): what a
//                                hostile or broken peer sends, for flood tests of the other side
//   {"op":"counters"}         -> {"ok":true,"counters":{...}}: figures the application keeps for
//                                tests (viewer windows built, live pipelines and webrtcbins while
//                                the call accounting counts them, the main thread's longest
//                                turn since the last read while the stall watch runs)
// A line longer than 64 KB closes the connection.
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace vornix::events {
class TestModeConfig;
}

namespace vornix::shell {

class AutomationProbe final : public QObject {
    Q_OBJECT
public:
    // The probe of this process at `<data folder>/automation.sock`, or none when automation is not
    // built in, the run (`config`) is not automated, or it has no data folder of its own.
    static AutomationProbe* startIfAutomated(const events::TestModeConfig& config, QObject* parent);

    AutomationProbe(const QString& socketPath, QObject* parent);
    bool isListening() const;

    // The answer to one request line (public for tests of the answers themselves).
    static QByteArray answer(const QByteArray& request);

    // What "peerSend" sends through: the number of messages sent; set by the application once its
    // session exists (main thread). None: "peerSend" is refused.
    using PeerSender = std::function<int(const QString& channel, const QByteArray& data, int count)>;
    static void setPeerSender(PeerSender sender);

    // What "counters" answers with; set by the application (main thread). None: an empty object.
    using Counters = std::function<QJsonObject()>;
    static void setCounters(Counters counters);

private:
    void serve(QLocalSocket* socket);
    static PeerSender& peerSender();
    static Counters& counters();

    QLocalServer* m_server;
};

} // namespace vornix::shell
