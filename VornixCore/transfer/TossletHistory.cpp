/*
 * Appends one entry for a transfer that ended, stamped with wall-clock time, then posts a change
 * notice to the main thread. The notice does not carry the entry, so a listener has to read the
 * records again, which are handed out as a copy.
 */
#include "VornixCore/transfer/TossletHistory.h"

#include "VornixCore/transfer/TossletEngineShared.h"
#include "VornixCore/transfer/TossletTransferEngine.h"

namespace vornix::transfer {

void TossletHistory::recordLocked(const QString& id, TossletTransferRecord::Direction direction,
                                  const TossletTransferRecord::Outcome& outcome, const QString& fileName,
                                  std::int64_t fileSize, std::int64_t fileCount, const QString& peerName,
                                  std::optional<QString> savedPath)
{
    m_records.push_back(TossletTransferRecord{id, fileName, fileSize, fileCount, direction, peerName,
                                              m_shared.clock().wallNow(), outcome, std::move(savedPath)});
    m_shared.post([](TossletTransferEngine& e) {
        if (e.onHistoryChanged) {
            e.onHistoryChanged();
        }
    });
}

} // namespace vornix::transfer
