#pragma once
// The capture's reference to its owner's delegate, shared (reference-counted) by every source
// that hands frames over: the grab loop, the frame repeat and the synthetic source. A frame is
// handed over without any lock held, so the delegate may call back into the manager, even to
// detach itself. Detaching waits until hand-overs running on other threads have returned, so
// that once it returns the former delegate receives nothing more.
#include "VornixCore/capture/CaptureTypes.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace vornix::capture {

class DelegateHandle {
public:
    explicit DelegateHandle(ScreenCaptureManager& manager) : m_manager(manager) {}

    ScreenCaptureDelegate* get() const;
    // Replaces the delegate; once this returns the former one receives nothing more. Called from
    // inside a callback, it only makes sure no later hand-over reaches the former delegate (a
    // hand-over running on another thread at that moment may still finish).
    void set(ScreenCaptureDelegate* delegate);

    // Hands one frame over; false when no delegate is set.
    bool deliverFrame(const CapturedFrame& frame, int64_t timestampNs);
    // Tells the delegate the capture ended by itself (called on the main thread).
    void deliverStop();
    // Tells the delegate the size of the pictures to come (called on the main thread).
    void deliverPictureSize(int width, int height);

private:
    ScreenCaptureDelegate* enter();
    void leave();

    ScreenCaptureManager& m_manager;
    // A leaf lock: held only to read or change the fields below, never during a call to the
    // delegate and never while taking another lock.
    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    ScreenCaptureDelegate* m_delegate = nullptr;
    std::vector<std::thread::id> m_inFlight; // threads inside a call to the delegate
};

} // namespace vornix::capture
