#pragma once
// The capture's reference to its owner's delegate, shared (reference-counted) by every source
// that hands frames over: the grab loop, the frame repeat and the synthetic source. The delegate
// sits in the project's one hand-off, a platform::CallbackSlot: a frame is handed over without any
// lock held, so the delegate may call back into the manager, even to detach itself; replacing or
// dropping it waits until hand-overs of the former delegate running on other threads have
// returned, so that once it returns the former delegate receives nothing more. Which delegate is
// set is read from the slot itself.
#include "VornixCore/capture/CaptureTypes.h"

#include "Platform/CallbackSlot.h"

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
    // What one hand-over tells the delegate.
    struct Call {
        enum class Kind { frame, pictureSize, stop };
        Kind kind = Kind::frame;
        const CapturedFrame* frame = nullptr;
        int64_t timestampNs = 0;
        int width = 0;
        int height = 0;
    };
    // The slot's callback: passes a hand-over on to one delegate.
    struct Forward {
        ScreenCaptureDelegate* delegate = nullptr;
        ScreenCaptureManager* manager = nullptr;
        void operator()(const Call& call) const;
    };

    ScreenCaptureManager& m_manager;
    platform::CallbackSlot<const Call&> m_slot;
};

} // namespace vornix::capture
