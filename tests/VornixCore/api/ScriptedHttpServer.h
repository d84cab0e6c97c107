/*
 * A listening socket on the loopback address hands every connection a buffer of its own, and each
 * arrival of data is appended to it and parsed again from the start. Once the head and the
 * announced body are complete, the request joins `requests`, the next scripted reply is taken and
 * sent, and the connection is closed. All of this runs from Qt signals, so a test must keep the
 * event loop turning while it waits. Replies go out in the order in which requests become
 * complete, whatever their target, so enqueue them in that order.
 */
#pragma once
// A loopback HTTP server that records each request (method, target, headers, body) and answers
// from a script of canned replies, for checking request shapes and status handling byte by byte.
#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <deque>
#include <map>
#include <utility>
#include <vector>

namespace vornix::test {

// Headers keep their arrival order and their repeats, and both lookups ignore letter case and take
// the first match. header() returns an empty array for a missing header as well as for an empty
// one, so use hasHeader() to tell them apart.
struct RecordedRequest {
    QByteArray method;
    QByteArray target; // path and query as sent
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    bool hasHeader(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers) {
            if (k.compare(name, Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        return false;
    }
    QByteArray header(const QByteArray& name) const
    {
        for (const auto& [k, v] : headers) {
            if (k.compare(name, Qt::CaseInsensitive) == 0) {
                return v;
            }
        }
        return {};
    }
};

// Tests fill this by position as {status, body, headers}, so the order of the fields matters.
// tryAnswer() adds Content-Length and Connection itself.
struct CannedReply {
    int status = 200;
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // The connection is closed without an answer, as by a server that went away.
    bool hangUp = false;
};

class ScriptedHttpServer : public QObject {
public:
    ScriptedHttpServer()
    {
        // Port 0 lets the system choose a free port, which baseURL() and port() read back.
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = m_server.nextPendingConnection()) {
                // A request may come in pieces, so the bytes must outlive one readyRead. The
                // disconnected handler frees them.
                auto* buffer = new QByteArray;
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s, buffer] {
                    *buffer += s->readAll();
                    tryAnswer(s, *buffer);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, [s, buffer] {
                    delete buffer;
                    s->deleteLater();
                });
            }
        });
    }

    QString baseURL() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    quint16 port() const { return m_server.serverPort(); }

    // Replies in order; when the script runs out, 200 with an empty body.
    void enqueue(CannedReply reply) { m_script.push_back(std::move(reply)); }
    void enqueue(int status, QByteArray body = {}) { m_script.push_back({status, std::move(body), {}}); }

    std::vector<RecordedRequest> requests;

private:
    void tryAnswer(QTcpSocket* s, QByteArray& buffer)
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            return;
        }
        RecordedRequest r;
        // Splitting at '\n' leaves a '\r' on each line but the last, whose '\r' was cut off at
        // `end`.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = first.value(0);
        r.target = first.value(1);
        qsizetype length = 0;
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i];
            const qsizetype colon = line.indexOf(':');
            if (colon < 0) {
                continue;
            }
            // Values are kept raw (only the line end removed) so "Bearer " keeps its blank.
            QByteArray value = line.mid(colon + 1);
            if (value.startsWith(' ')) {
                value = value.mid(1);
            }
            if (value.endsWith('\r')) {
                value.chop(1);
            }
            r.headers.emplace_back(line.left(colon), value);
            if (line.left(colon).compare("Content-Length", Qt::CaseInsensitive) == 0) {
                // Without a Content-Length header the length stays 0 and the request is complete
                // at the blank line.
                length = value.trimmed().toLongLong();
            }
        }
        // The 4 is the blank-line separator: with `end` at 60 and a length of 10, parsing waits
        // for 74 bytes.
        if (buffer.size() < end + 4 + length) {
            return;
        }
        r.body = buffer.mid(end + 4, length);
        // Emptied before answering, so later data on this connection cannot record the same
        // request twice.
        buffer.clear();
        requests.push_back(r);
        CannedReply reply = m_script.empty() ? CannedReply{} : m_script.front();
        if (!m_script.empty()) {
            m_script.pop_front();
        }
        if (reply.hangUp) {
            // abort() emits disconnected at once, which deletes the buffer, so `buffer` must not
            // be touched after this.
            s->abort();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
        for (const auto& [k, v] : reply.headers) {
            out += k + ": " + v + "\r\n";
        }
        out +=
            "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
        s->write(out);
        // Closes only after the pending bytes are written, unlike abort().
        s->disconnectFromHost();
    }

    QTcpServer m_server;
    std::deque<CannedReply> m_script;
};

} // namespace vornix::test
