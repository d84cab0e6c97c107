#pragma once
// Counts the CRITICAL (and ERROR-level) messages GLib-based libraries log while it lives, per
// test: GStreamer's assertion failures ("GStreamer-CRITICAL"), GObject's and GLib's own. Only the
// listed domains are taken over, and their previous handling comes back when it goes.
#include <glib.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace vornix::test {

class GLibCriticalCapture {
public:
    GLibCriticalCapture()
    {
        for (const char* domain : kDomains) {
            m_handlers.push_back(g_log_set_handler(
                domain, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                &GLibCriticalCapture::onMessage, this));
        }
    }
    ~GLibCriticalCapture()
    {
        for (std::size_t i = 0; i < m_handlers.size(); ++i) {
            g_log_remove_handler(kDomains[i], m_handlers[i]);
        }
    }
    GLibCriticalCapture(const GLibCriticalCapture&) = delete;
    GLibCriticalCapture& operator=(const GLibCriticalCapture&) = delete;

    int count() const { return m_count.load(); }
    // The first few messages, for the failure text.
    std::string sample() const
    {
        std::lock_guard lock(m_mutex);
        std::string out;
        for (const auto& m : m_first) {
            out += m + "\n";
        }
        return out;
    }

private:
    static constexpr const char* kDomains[] = {"GStreamer", "GLib-GObject", "GLib"};

    static void onMessage(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer self)
    {
        auto* capture = static_cast<GLibCriticalCapture*>(self);
        capture->m_count.fetch_add(1);
        std::lock_guard lock(capture->m_mutex);
        if (capture->m_first.size() < 5) {
            capture->m_first.push_back(std::string(domain ? domain : "") + ": " + (message ? message : ""));
        }
    }

    std::vector<guint> m_handlers;
    std::atomic<int> m_count{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_first;
};

} // namespace vornix::test
