#pragma once
// What the transfer engine reports to the interface: the state of a transfer, one progress report
// and one history entry. Plain values, in memory only.
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace vornix::transfer {

struct TossletTransferState {
    enum class Kind { pendingAccept, incomingRequest, transferring, completed, cancelled, declined, failed };
    Kind kind = Kind::pendingAccept;
    QString reason; // failed only
    // Failed because the received file could not be written: its cleaned name.
    std::optional<QString> unsavedFile;

    static TossletTransferState pendingAccept() { return {Kind::pendingAccept, {}, std::nullopt}; }
    static TossletTransferState incomingRequest() { return {Kind::incomingRequest, {}, std::nullopt}; }
    static TossletTransferState transferring() { return {Kind::transferring, {}, std::nullopt}; }
    static TossletTransferState completed() { return {Kind::completed, {}, std::nullopt}; }
    static TossletTransferState cancelled() { return {Kind::cancelled, {}, std::nullopt}; }
    static TossletTransferState declined() { return {Kind::declined, {}, std::nullopt}; }
    static TossletTransferState failed(QString why) { return {Kind::failed, std::move(why), std::nullopt}; }
    // "Failed to save <name>": the file could not be created, written or given its name.
    static TossletTransferState saveFailed(const QString& fileName)
    {
        return {Kind::failed, QStringLiteral("Failed to save ") + fileName, fileName};
    }

    // Completed, cancelled, declined and failed end a transfer for good.
    bool isTerminal() const { return kind >= Kind::completed; }
    // "failed(Connection lost)", "transferring": for logs and test messages.
    QString description() const;

    friend bool operator==(const TossletTransferState&, const TossletTransferState&) = default;
};

struct TossletProgress {
    QString transferId;
    QString fileName;
    std::int64_t fileIndex = 0;
    std::int64_t fileCount = 0;
    std::int64_t bytesSent = 0; // of the current file, sent or received
    std::int64_t bytesTotal = 0;
    std::int64_t overallBytesSent = 0;
    std::int64_t overallBytesTotal = 0;
    double speedBytesPerSec = 0;

    // 0 to 100, unrounded; 0 when the total is below 1.
    double overallPercent() const;
    // "1.5 MB/s", "12 KB/s", "800 B/s" (binary units).
    QString speedFormatted() const;
};

struct TossletTransferRecord {
    enum class Direction { sent, received };
    struct Outcome {
        enum class Kind { completed, cancelled, declined, failed };
        Kind kind = Kind::completed;
        QString reason; // failed only
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    QString id;
    QString fileName; // the first file's name, "file" without files
    std::int64_t fileSize = 0;
    std::int64_t fileCount = 0;
    Direction direction = Direction::sent;
    QString peerName;
    QDateTime timestamp;
    Outcome outcome;
    std::optional<QString> savedPath; // where a received transfer's last file was saved
};

// The history outcome of an ended transfer's state; nothing for a state that does not end one.
std::optional<TossletTransferRecord::Outcome> outcomeFor(const TossletTransferState& state);

} // namespace vornix::transfer
