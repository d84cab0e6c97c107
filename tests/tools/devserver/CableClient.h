/*
 * Opens a WebSocket to /cable on loopback with a bearer token and appends each text message,
 * parsed, to `frames`. A test calls subscribe() before command(), then polls messages() within
 * waitUntil, because frames arrive through a Qt signal and not as return values. Waiting for a
 * count of messages to grow tells a new reply from an earlier one.
 */
#pragma once
// A bare ActionCable client of the development service that keeps every frame it receives.
#include "support/TestUtil.h"

#include "VornixCore/signaling/WebSocketSignaling.h"

#include <QNetworkRequest>
#include <QWebSocket>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace vornix::test {

// A bare ActionCable client that keeps every frame it receives.
struct CableClient {
    QWebSocket socket;
    std::vector<nlohmann::json> frames;

    CableClient(quint16 port, const QString& token)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString& t) {
            // Parsed without exceptions: text that is not JSON is stored as a discarded value
            // rather than throwing inside the slot.
            frames.push_back(nlohmann::json::parse(t.toStdString(), nullptr, false));
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/cable").arg(port)));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        socket.open(request);
    }
    void send(const nlohmann::json& frame) { socket.sendTextMessage(QString::fromStdString(frame.dump())); }
    void command(const char* action, nlohmann::json data = nlohmann::json::object())
    {
        // `data` is a copy, and it travels as a JSON string inside the frame, not as a nested
        // object.
        data["action"] = action;
        send(nlohmann::json{{"command", "message"},
                            {"identifier", signaling::WebSocketSignaling::channelIdentifier},
                            {"data", data.dump()}});
    }
    // The channel messages of a type, in arrival order.
    std::vector<nlohmann::json> messages(const std::string& type) const
    {
        std::vector<nlohmann::json> out;
        for (const auto& f : frames) {
            // ActionCable pings carry a number as "message", and value() throws on anything but an
            // object, so is_object() is tested first.
            if (f.contains("message") && f["message"].is_object() && f["message"].value("type", "") == type) {
                out.push_back(f["message"]);
            }
        }
        return out;
    }
    bool subscribe()
    {
        // The server speaks first; the subscription goes out only after that frame.
        if (!waitUntil([&] { return !frames.empty(); })) {
            return false;
        }
        send(
            nlohmann::json{{"command", "subscribe"}, {"identifier", signaling::WebSocketSignaling::channelIdentifier}});
        return waitUntil([&] {
            return std::any_of(frames.begin(), frames.end(),
                               [](const nlohmann::json& f) { return f.value("type", "") == "confirm_subscription"; });
        });
    }
};

} // namespace vornix::test
