/*
 * Pulls pictures from a portal screen cast through a GStreamer pipeline and hands them to the
 * capture loop as opaque BGRA copies. A ScreenCastSession owns the descriptor and the portal
 * session, and its SessionClosedWatch sets a shared flag when the desktop closes that session.
 * open() builds the pipeline, or a view without a pipeline when the flag is already set. From then
 * on the caller polls: readBus() turns the flag and the pipeline's messages into a lasting loss,
 * and pullNewest() replaces the one stored picture, which grab() repeats until another comes.
 */
#include "Platform/portal/PipeWireScreenGrabber.h"

#include "Platform/Log.h"
#include "Platform/MainQueue.h"
#include "Platform/MediaLibraries.h"
#include "Platform/portal/PortalRequest.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace vornix::platform::portal {

namespace {
constexpr const char* kSession = "org.freedesktop.portal.Session";
} // namespace

// The flag is shared, not borrowed from the session: the watch is deleted through the main queue
// and may outlive the session that made it, so a late Closed signal must still have somewhere to
// write.
SessionClosedWatch::SessionClosedWatch(QDBusConnection bus, QString sessionHandle,
                                       std::shared_ptr<std::atomic<bool>> ended)
    : m_bus(std::move(bus))
    , m_sessionHandle(std::move(sessionHandle))
    , m_ended(std::move(ended))
{
    m_bus.connect(QLatin1String(kPortalService), m_sessionHandle, QLatin1String(kSession), QStringLiteral("Closed"),
                  this, SLOT(closed(QVariantMap)));
}

SessionClosedWatch::~SessionClosedWatch()
{
    m_bus.disconnect(QLatin1String(kPortalService), m_sessionHandle, QLatin1String(kSession), QStringLiteral("Closed"),
                     this, SLOT(closed(QVariantMap)));
}

void SessionClosedWatch::closed(const QVariantMap& details)
{
    (void)details;
    // exchange() returns the earlier value, so a repeated signal logs nothing.
    if (!m_ended->exchange(true))
        Log::print(QStringLiteral("[Capture] the desktop ended the screen cast"));
}

// Takes ownership of the descriptor. With an empty handle there is no watch, so ended() stays
// false and no Close is sent at the end.
ScreenCastSession::ScreenCastSession(int pipeWireFd, QString sessionHandle, const QDBusConnection& bus)
    : m_fd(pipeWireFd)
    , m_sessionHandle(std::move(sessionHandle))
    , m_bus(bus)
{
    if (!m_sessionHandle.isEmpty())
        m_watch = new SessionClosedWatch(m_bus, m_sessionHandle, m_ended);
}

ScreenCastSession::~ScreenCastSession()
{
    // A negative descriptor means there is no connection, which open() also refuses.
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_watch != nullptr) {
        // The pointer is copied out because the deletion may run after this object is gone;
        // capturing this would leave it dangling.
        SessionClosedWatch* watch = m_watch;
        MainQueue::runOrPost([watch] { delete watch; });
    }
    // A session the desktop already closed gets no Close call.
    if (!m_sessionHandle.isEmpty() && !ended()) {
        // Ends the cast (the desktop's sharing indicator goes); sending is safe from any thread.
        m_bus.send(QDBusMessage::createMethodCall(QLatin1String(kPortalService), m_sessionHandle,
                                                  QLatin1String(kSession), QStringLiteral("Close")));
    }
}

namespace {

// The stream's node is the monitor's id: stable while the stream lives.
constexpr const char* kLaunch =
    "pipewiresrc name=src fd=%1 path=%2 always-copy=true ! videoconvert ! video/x-raw,format=BGRx "
    "! appsink name=sink max-buffers=1 drop=true sync=false emit-signals=false";

// One picture, rows packed at width * 4 bytes with no padding. The pixels are null until the first
// picture comes, and shared so that an image already handed out stays valid when the newest one is
// replaced.
struct Picture {
    std::shared_ptr<std::vector<uint8_t>> pixels;
    int width = 0;
    int height = 0;
};

} // namespace

// The grabber's whole state. The session is held here so that its descriptor and cast last as long
// as the pipeline: the destructor's body stops the pipeline before the members, and with them the
// session, are let go.
struct PipeWireScreenGrabber::Impl {
    std::shared_ptr<ScreenCastSession> session;
    uint32_t node = 0;
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstBus* bus = nullptr;
    int width = 0; // the stream's size: announced, then the newest picture's
    int height = 0;
    Picture newest;
    // Once set it is never cleared; a lost grabber has to be replaced by a new one.
    bool lost = false;
    bool monitorsChanged = false;
    // Makes the first takeChanges() answer true even when no picture has come.
    bool firstChanges = true;
    bool endedView = false; // no stream: only whether its monitor is still there

    ~Impl()
    {
        // A GStreamer element must be in the NULL state before its last reference goes, so the
        // pipeline is stopped first. Each pointer may be null, since open() can fail halfway and
        // leaves the clean-up to this destructor.
        if (pipeline != nullptr) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
        if (sink != nullptr)
            gst_object_unref(sink);
        if (bus != nullptr)
            gst_object_unref(bus);
    }
};

std::unique_ptr<PipeWireScreenGrabber> PipeWireScreenGrabber::open(std::shared_ptr<ScreenCastSession> session,
                                                                   uint32_t node, int width, int height, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error != nullptr)
            *error = why;
        return nullptr;
    };
    if (!session || session->pipeWireFd() < 0)
        return fail(QStringLiteral("the screen cast has no PipeWire connection"));
    // Checked before GStreamer is started, as this view needs no pipeline. Its bus and sink stay
    // null, so readBus() and pullNewest() return at once: isLost() stays false, grab() fails for
    // want of a picture, and only monitors() has something to tell.
    if (session->ended()) {
        auto ended = std::make_unique<Impl>();
        ended->session = std::move(session);
        ended->node = node;
        ended->width = width;
        ended->height = height;
        ended->endedView = true;
        return std::unique_ptr<PipeWireScreenGrabber>(new PipeWireScreenGrabber(std::move(ended)));
    }
    if (!MediaLibraries::startGStreamer())
        return fail(QStringLiteral("GStreamer cannot start"));
    auto impl = std::make_unique<Impl>();
    impl->session = std::move(session);
    impl->node = node;
    impl->width = width;
    impl->height = height;
    // pipewiresrc takes a copy of the descriptor: a later grabber can open the same stream again.
    const QByteArray launch = QString::fromLatin1(kLaunch).arg(impl->session->pipeWireFd()).arg(node).toUtf8();
    GError* parseError = nullptr;
    impl->pipeline = gst_parse_launch(launch.constData(), &parseError);
    // The parser can report an error and still return a partly built pipeline. It is already
    // stored in impl, so returning here releases it too.
    if (parseError != nullptr) {
        const QString why = QString::fromUtf8(parseError->message);
        g_error_free(parseError);
        return fail(QStringLiteral("the screen cast's pipeline cannot be made: ") + why);
    }
    if (impl->pipeline == nullptr)
        return fail(QStringLiteral("the screen cast's pipeline cannot be made"));
    // Both calls return a reference of our own, which ~Impl gives back.
    impl->sink = gst_bin_get_by_name(GST_BIN(impl->pipeline), "sink");
    impl->bus = gst_element_get_bus(impl->pipeline);
    if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return fail(QStringLiteral("the screen cast's stream cannot start (it may have ended)"));
    return std::unique_ptr<PipeWireScreenGrabber>(new PipeWireScreenGrabber(std::move(impl)));
}

// The lambda keeps a share of the session, so the cast stays open as long as the factory exists,
// even between two grabbers.
ScreenGrabberFactory PipeWireScreenGrabber::factory(std::shared_ptr<ScreenCastSession> session, uint32_t node,
                                                    int width, int height)
{
    return [session = std::move(session), node, width, height](QString* error) -> std::unique_ptr<ScreenGrabber> {
        return open(session, node, width, height, error);
    };
}

PipeWireScreenGrabber::PipeWireScreenGrabber(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}

PipeWireScreenGrabber::~PipeWireScreenGrabber() = default;

// Looks for the end of the stream without waiting. Only the first reason is logged.
void PipeWireScreenGrabber::readBus()
{
    if (d->bus == nullptr)
        return;
    if (!d->lost && d->session->ended()) {
        Log::print(QStringLiteral("[Capture] screen cast stream lost: the desktop ended the screen cast"));
        d->lost = true;
    }
    // The filtered pop also discards messages of other types it passes, so they do not pile up on
    // a bus nobody else reads. The loop goes on after a loss to empty the queue.
    while (GstMessage* message =
               gst_bus_pop_filtered(d->bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
        if (!d->lost) {
            QString why = QStringLiteral("the stream ended");
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
                GError* err = nullptr;
                gst_message_parse_error(message, &err, nullptr);
                if (err != nullptr) {
                    why = QString::fromUtf8(err->message);
                    g_error_free(err);
                }
            }
            Log::print(QStringLiteral("[Capture] screen cast stream lost: ") + why);
        }
        d->lost = true;
        gst_message_unref(message);
    }
}

// Takes the waiting picture, if there is one, into newest and returns whether it did. On false the
// earlier picture stays in place.
bool PipeWireScreenGrabber::pullNewest()
{
    if (d->sink == nullptr)
        return false;
    // A timeout of 0 returns at once, so the capture queue never waits for the compositor.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(d->sink), 0);
    if (sample == nullptr)
        return false;
    bool taken = false;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    // The size is read from each sample's own caps, because it can change while the stream runs.
    GstCaps* caps = gst_sample_get_caps(sample);
    if (buffer != nullptr && caps != nullptr && gst_video_info_from_caps(&info, caps)) {
        GstVideoFrame frame;
        if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
            const int w = GST_VIDEO_FRAME_WIDTH(&frame);
            const int h = GST_VIDEO_FRAME_HEIGHT(&frame);
            // The source rows may be longer than w * 4 bytes, so they are stepped by the stride
            // and written out packed.
            const int srcStride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
            const auto* src = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            // Our own copy, made opaque (the padding byte of BGRx is undefined), so the stream's
            // buffer goes back to the compositor at once.
            auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
            for (int row = 0; row < h; ++row) {
                const auto* in = reinterpret_cast<const uint32_t*>(src + static_cast<ptrdiff_t>(row) * srcStride);
                auto* out = reinterpret_cast<uint32_t*>(pixels->data() + static_cast<size_t>(row) * w * 4);
                for (int x = 0; x < w; ++x)
                    out[x] = in[x] | 0xFF000000u; // B, G, R, A in memory on this little-endian machine
            }
            gst_video_frame_unmap(&frame);
            if (w != d->width || h != d->height) {
                // Learning a size that was unknown (0) is not a change. Going from 1920x1080 to
                // 1280x720 is, and takeMonitorsChanged() reports it once.
                d->monitorsChanged = d->width != 0;
                d->width = w;
                d->height = h;
            }
            d->newest = Picture{std::move(pixels), w, h};
            taken = true;
        }
    }
    gst_sample_unref(sample);
    return taken;
}

// Polls the bus itself, so a loss shows even when nobody is grabbing.
bool PipeWireScreenGrabber::isLost() const
{
    const_cast<PipeWireScreenGrabber*>(this)->readBus();
    return d->lost;
}

bool PipeWireScreenGrabber::monitorStillThere() const
{
    QString why;
    const auto listed = systemMonitors({}, &why);
    // A list that cannot be read counts as the monitor being gone, so monitors() then answers
    // empty.
    if (!listed) {
        Log::print(QStringLiteral("[Capture] the desktop's monitors cannot be read: ") + why);
        return false;
    }
    return std::any_of(listed->begin(), listed->end(),
                       [&](const MonitorInfo& m) { return m.width == d->width && m.height == d->height; });
}

std::vector<MonitorInfo> PipeWireScreenGrabber::monitors()
{
    if (d->endedView) {
        if (d->width <= 0 || d->height <= 0 || !monitorStillThere())
            return {};
        return {MonitorInfo{d->node, QStringLiteral("screen-cast"), 0, 0, d->width, d->height, true}};
    }
    if (d->width <= 0 || d->height <= 0) {
        // Not announced: the first picture tells.
        pullNewest();
    }
    if (d->width <= 0 || d->height <= 0)
        return {};
    return {MonitorInfo{d->node, QStringLiteral("screen-cast"), 0, 0, d->width, d->height, true}};
}

std::optional<std::vector<TopLevelWindow>> PipeWireScreenGrabber::windows()
{
    // The compositor gives no window list; the stream is what it composed.
    return std::vector<TopLevelWindow>{};
}

void PipeWireScreenGrabber::setExcludedWindows(const std::set<uint32_t>& ids)
{
    (void)ids;
}

void PipeWireScreenGrabber::setExclusionRule(ExclusionRule rule)
{
    (void)rule;
}

// The position is ignored, as the stream is a single monitor at 0,0. Without a fresh picture the
// last one is returned again.
GrabResult PipeWireScreenGrabber::grab(int x, int y, int width, int height)
{
    (void)x;
    (void)y;
    readBus();
    if (d->lost)
        return GrabResult::failed(QStringLiteral("the screen cast's stream ended"));
    pullNewest();
    const Picture picture = d->newest;
    if (!picture.pixels)
        return GrabResult::failed(QStringLiteral("no picture from the screen cast yet"));
    if (picture.width == width && picture.height == height) {
        // Nothing is copied here: the image carries a share of the pixels, which keeps them alive
        // after newest moves on.
        return GrabResult::ok(
            GrabbedImage{picture.pixels->data(), picture.width, picture.height, picture.width * 4, picture.pixels});
    }
    // The stream changed size since the loop last read it: the asked rectangle, the rest black.
    auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) * height * 4, 0);
    // Asked for 1920x1080 with a 1280x720 picture, this copies 720 rows of 5120 bytes into the top
    // left corner. A larger picture is cropped instead.
    const int w = std::min(width, picture.width);
    const int h = std::min(height, picture.height);
    for (int row = 0; row < h; ++row) {
        std::memcpy(pixels->data() + static_cast<size_t>(row) * width * 4,
                    picture.pixels->data() + static_cast<size_t>(row) * picture.width * 4, static_cast<size_t>(w) * 4);
    }
    // The buffer began as zeros, which would leave the area outside the picture transparent; every
    // fourth byte is alpha.
    for (size_t i = 3; i < pixels->size(); i += 4)
        (*pixels)[i] = 255;
    return GrabResult::ok(GrabbedImage{pixels->data(), width, height, width * 4, pixels});
}

bool PipeWireScreenGrabber::takeChanges(int x, int y, int width, int height)
{
    (void)x;
    (void)y;
    (void)width;
    (void)height;
    readBus();
    // Pulled before the return expression, since the || there would skip the pull on the first
    // call.
    const bool fresh = pullNewest();
    return std::exchange(d->firstChanges, false) || fresh;
}

bool PipeWireScreenGrabber::takeMonitorsChanged()
{
    return std::exchange(d->monitorsChanged, false);
}

} // namespace vornix::platform::portal
