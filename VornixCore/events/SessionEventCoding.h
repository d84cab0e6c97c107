#pragma once
// JSON form of session events. A kind is an object with exactly one member, named by its case key,
// whose value object holds the kind's labelled values (absent optionals left out, never null):
//   {"iceRestart" : {"reason" : "network change"}}
// An event is {"timestamp", "offset", "event", "peerId" (only when present)}; dates are whole-second
// UTC ISO 8601 text. Reading is strict about an event's shape and ignores members it does not know.
// Failures throw json::CodingError carrying the path of the failing member.
#include "VornixCore/events/SessionEventKind.h"
#include "VornixCore/json/JsonCoding.h"

namespace vornix::events {

// Throws CodingError(invalidValue) for a non-finite number anywhere in the kind.
json::Json encodeKind(const SessionEventKind& kind, std::string_view path = {});
// Throws CodingError; "Invalid number of keys found, expected one." when the object holds no case
// key or more than one.
SessionEventKind decodeKindOrThrow(const json::Json& value, std::string_view path = {});

json::Json encodeEvent(const SessionEvent& event, std::string_view path = {});
SessionEvent decodeEventOrThrow(const json::Json& value, std::string_view path = {});

} // namespace vornix::events
