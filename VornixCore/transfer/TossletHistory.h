#pragma once
// The record of every transfer that ended, both ways, as the history shows them. Guarded by the
// engine's lock; each new record is told to the main thread.
#include "VornixCore/transfer/TossletRecords.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace vornix::transfer {

class TossletEngineShared;

class TossletHistory {
public:
    explicit TossletHistory(const TossletEngineShared& shared) : m_shared(shared) {}

    void recordLocked(const QString& id, TossletTransferRecord::Direction direction,
                      const TossletTransferRecord::Outcome& outcome, const QString& fileName, std::int64_t fileSize,
                      std::int64_t fileCount, const QString& peerName, std::optional<QString> savedPath);
    std::vector<TossletTransferRecord> recordsLocked() const { return m_records; }

private:
    const TossletEngineShared& m_shared;
    std::vector<TossletTransferRecord> m_records;
};

} // namespace vornix::transfer
