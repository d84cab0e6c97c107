#include "Platform/SoundServer.h"

#include "Platform/MainQueue.h"
#include "Platform/MediaLibraries.h"
#include "Platform/SerialQueue.h"

#include <QCoreApplication>

#include <gst/gst.h>

#include <cstdlib>

namespace vornix::platform::SoundServer {

bool answers()
{
    if (!MediaLibraries::loaded() || !gst_is_initialized()) {
        return false;
    }
    GstElement* sink = gst_element_factory_make(sinkElement, nullptr);
    if (sink == nullptr) {
        return false;
    }
    gst_object_ref_sink(sink);
    // Opening the sink (NULL -> READY) connects to the server; a refusal means there is none.
    const GstStateChangeReturn ret = gst_element_set_state(sink, GST_STATE_READY);
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return ret != GST_STATE_CHANGE_FAILURE;
}

SerialQueue& worker()
{
    // Never destroyed: playbacks may still be released while the process exits. Its thread is
    // stopped while the application object lives, or at exit for processes that never made one.
    static SerialQueue* queue = [] {
        auto* q = new SerialQueue(QStringLiteral("com.vornix.sounds"));
        qAddPostRoutine([] { worker().shutdown(); });
        std::atexit([] { worker().shutdown(); });
        return q;
    }();
    return *queue;
}

struct Status::State {
    Probe probe;
    std::optional<bool> answer;
    bool asking = false;
};

Status::Status(Probe probe) : m_state(std::make_shared<State>())
{
    m_state->probe = std::move(probe);
}

Status::~Status() = default;

std::optional<bool> Status::current() const
{
    return m_state->answer;
}

void Status::refresh()
{
    if (m_state->asking || m_state->answer == true) {
        return;
    }
    m_state->asking = true;
    std::weak_ptr<State> weak = m_state;
    // The probe is copied so the worker never reads the state, which belongs to the main thread.
    worker().async([weak, probe = m_state->probe] {
        const bool answered = probe && probe();
        MainQueue::async([weak, answered] {
            if (auto state = weak.lock()) {
                state->asking = false;
                state->answer = answered;
            }
        });
    });
}

} // namespace vornix::platform::SoundServer
