#pragma once
// Remote-control standing of one peer, in both directions.
namespace vornix::callflow {

// A remote peer's standing to control the local host.
enum class IncomingControl { none, pending, granted };

// The local viewer's remote-control phase towards one peer.
enum class ViewerControlPhase { idle, requested, pending, assumed, controlling };

// The viewer counts as controlling that peer from the request on, until it is idle or left pending.
constexpr bool isControlling(ViewerControlPhase phase)
{
    return phase == ViewerControlPhase::requested || phase == ViewerControlPhase::assumed
           || phase == ViewerControlPhase::controlling;
}

} // namespace vornix::callflow
