#pragma once
// Whether the desktop asks applications for less motion. The celebration and the onboarding
// demonstration read it each time they start, so a change shows from the next start on.
namespace vornix::platform::ReduceMotion {

// VORNIX_REDUCE_MOTION, when set ("1" on, "0" off), overrides; else GNOME's
// org.gnome.desktop.interface enable-animations through GSettings (animations off means reduce),
// when that schema is installed; else off.
bool isOn();

} // namespace vornix::platform::ReduceMotion
