/*
 * Binds both snapshot records to the shared record coder, which works from their fields() lists,
 * so a field added there is written and read without a change to these functions.
 */
#include "VornixCore/events/SnapshotData.h"

#include "VornixCore/events/FieldCoding.h"

namespace vornix::events {

json::Json QualitySnapshotData::toJson(std::string_view path) const
{
    return coding::encodeRecord(*this, path);
}

QualitySnapshotData QualitySnapshotData::fromJsonOrThrow(const json::Json& value, std::string_view path)
{
    return coding::decodeRecordOrThrow<QualitySnapshotData>(value, path);
}

json::Json AudioSnapshotData::toJson(std::string_view path) const
{
    return coding::encodeRecord(*this, path);
}

AudioSnapshotData AudioSnapshotData::fromJsonOrThrow(const json::Json& value, std::string_view path)
{
    return coding::decodeRecordOrThrow<AudioSnapshotData>(value, path);
}

} // namespace vornix::events
