#pragma once
// A GStreamer device provider of the tests' own: it announces one microphone whenever a device
// monitor starts it, and another whenever a test plugs one in, so a real device monitor reports a
// device change as it does when a headset is plugged in.
namespace vornix::test {

// Registers the provider once per process; whether it is registered.
bool registerTestMicrophones();
// Announces one more microphone to the monitors that run the provider now; false when none does.
bool plugTestMicrophone();

} // namespace vornix::test
