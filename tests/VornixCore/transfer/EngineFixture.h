#pragma once
// One engine facing a recording channel: the test plays the peer by handing it crafted messages
// and reads what it sent back. Time is a manual clock; received files go to a scratch folder.
#include "VornixCore/transfer/ReceivedFileStore.h"
#include "VornixCore/transfer/TossletChannelAdapter.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

#include "Platform/MainQueue.h"
#include "support/ManualClock.h"
#include "support/QtPrinters.h"
#include "support/TestUtil.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace vornix::transfer::test {

// Records every message the engine sends; safe from the engine's work queue.
class RecordingChannel : public TossletChannelSender {
public:
    void sendTossletControl(const QByteArray& data) override
    {
        std::lock_guard lock(mutex);
        controls.push_back(data);
        sequence.push_back(data);
    }
    void sendTossletBinary(const QByteArray& data) override
    {
        std::lock_guard lock(mutex);
        chunks.push_back(data);
        sequence.push_back(QByteArray("#chunk ") + QByteArray::number(data.size() - 8));
        if (holdsWhatItIsGiven) {
            buffered += std::uint64_t(data.size());
        }
    }
    std::uint64_t tossletBufferedAmount() const override
    {
        ++fillLooks;
        return buffered.load();
    }
    std::int64_t tossletMaxMessageSize() const override { return maxMessage; }

    std::vector<TossletMessage> messages() const
    {
        std::lock_guard lock(mutex);
        std::vector<TossletMessage> out;
        for (const auto& c : controls) {
            out.push_back(*TossletMessage::fromJSON(c));
        }
        return out;
    }
    std::vector<QByteArray> sent() const
    {
        std::lock_guard lock(mutex);
        return sequence;
    }
    std::size_t chunkCount() const
    {
        std::lock_guard lock(mutex);
        return chunks.size();
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        controls.clear();
        chunks.clear();
        sequence.clear();
    }

    mutable std::mutex mutex;
    std::vector<QByteArray> controls;
    std::vector<QByteArray> chunks;
    std::vector<QByteArray> sequence; // controls as sent, chunks as "#chunk <payload size>"
    std::atomic<std::uint64_t> buffered{0};
    std::atomic<bool> holdsWhatItIsGiven{false}; // a channel that never drains: chunks add to `buffered`
    mutable std::atomic<int> fillLooks{0};       // how often the engine read `buffered`
    std::int64_t maxMessage = 262144;
};

// What the engine reported, in order.
struct Reports {
    std::vector<std::pair<QString, TossletTransferState>> states;
    std::vector<TossletMessage::Request> offers;
    std::vector<TossletProgress> progress;
    std::vector<std::tuple<QString, std::int64_t, QString, QString>> files; // id, index, name, path
    std::vector<QString> completed;
    std::vector<QString> order; // "state:<id>:<state>", "history", "file", "complete"
    int historyChanges = 0;

    void attach(TossletTransferEngine& e)
    {
        e.onStateChanged = [this](const QString& id, const TossletTransferState& s) {
            states.emplace_back(id, s);
            order.push_back("state:" + s.description());
        };
        e.onIncomingRequest = [this](const TossletMessage::Request& r) {
            offers.push_back(r);
            order.push_back("offer");
        };
        e.onProgress = [this](const TossletProgress& p) { progress.push_back(p); };
        e.onFileReceived = [this](const QString& id, std::int64_t i, const QString& name, const QString& path) {
            files.emplace_back(id, i, name, path);
            order.push_back("file");
        };
        e.onTransferComplete = [this](const QString& id) {
            completed.push_back(id);
            order.push_back("complete");
        };
        e.onHistoryChanged = [this] {
            ++historyChanges;
            order.push_back("history");
        };
    }
    std::optional<TossletTransferState> lastState(const QString& id) const
    {
        for (auto it = states.rbegin(); it != states.rend(); ++it) {
            if (it->first == id) {
                return it->second;
            }
        }
        return std::nullopt;
    }
};

// Runs everything the main queue holds now (a barrier: what was posted before it has run).
inline void drainMainQueue()
{
    bool reached = false;
    platform::MainQueue::async([&] { reached = true; });
    ASSERT_TRUE(vornix::test::waitUntil([&] { return reached; }, 10000));
}

// The names in a folder, hidden ones included.
inline QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        downloads = scratch.filePath("Downloads");
        store = std::make_shared<ReceivedFileStore>(downloads, scratch.filePath("ledger"));
        makeEngine();
    }

    void makeEngine()
    {
        TossletTransferEngine::Options o;
        o.clock = &clock;
        o.fileSink = store;
        o.peerName = "Grace";
        engine = TossletTransferEngine::create(std::move(o));
        engine->setChannelSender(channel);
        reports.attach(*engine);
    }

    // The peer's offer of (name, size) files.
    static QByteArray offer(const QString& id, std::vector<std::pair<QString, std::int64_t>> files,
                            const QString& sender = "Eve")
    {
        TossletMessage::Request r{id, sender, {}};
        for (auto& [name, size] : files) {
            r.files.push_back({name, size, "application/octet-stream", std::nullopt});
        }
        return *TossletMessage::request(r).toJSON();
    }
    static QByteArray chunk(const QString& id, std::uint32_t seq, const QByteArray& payload)
    {
        return TossletChunkHeader(id, seq).toData() + payload;
    }
    void complete(const QString& id, std::int64_t index)
    {
        routeTossletControl(*engine, *TossletMessage::complete({id, index}).toJSON());
    }
    // The peer sends `bytes` as file `index` of transfer `id`, in 16 KiB chunks, then completes it.
    void deliverFile(const QString& id, std::int64_t index, const QByteArray& bytes)
    {
        std::uint32_t seq = 0;
        for (qsizetype at = 0; at < bytes.size(); at += 16384) {
            engine->handleBinaryMessage(chunk(id, seq++, bytes.mid(at, 16384)));
        }
        complete(id, index);
    }

    platform::ManualClock clock;
    QTemporaryDir scratch;
    QString downloads;
    std::shared_ptr<ReceivedFileStore> store;
    std::shared_ptr<RecordingChannel> channel = std::make_shared<RecordingChannel>();
    Reports reports;
    std::shared_ptr<TossletTransferEngine> engine;
};

} // namespace vornix::transfer::test
