#include "Platform/Sounds.h"

#include "Platform/Log.h"
#include "Platform/MediaLibraries.h"
#include "Platform/SerialQueue.h"
#include "Platform/SoundServer.h"

#include <QFileInfo>
#include <QUrl>

#include <gst/gst.h>

#include <atomic>
#include <map>

namespace vornix::platform {

namespace {

const QString themeDir = QStringLiteral("/usr/share/sounds/freedesktop/stereo/");

// The app's sound names and the theme's sound for each.
const std::map<QString, QString>& themeTable()
{
    static const std::map<QString, QString> table{
        {QStringLiteral("Glass"), QStringLiteral("complete")},
        {QStringLiteral("Tink"), QStringLiteral("message")},
        {QStringLiteral("Pop"), QStringLiteral("bell")},
        {QStringLiteral("Blow"), QStringLiteral("dialog-warning")},
        {QStringLiteral("Ping"), QStringLiteral("dialog-information")},
        {QStringLiteral("screen_sharing_started.caf"), QStringLiteral("screen-capture")},
        {QStringLiteral("end_record.caf"), QStringLiteral("service-logout")},
    };
    return table;
}

std::optional<QString> existing(const QString& path)
{
    return QFileInfo(path).isFile() ? std::optional<QString>(path) : std::nullopt;
}

// One playbin and what its bus tells. Made, driven and released on the sound worker: setting a
// playbin's state opens the sound server, which can wait for seconds when nothing answers. The bus's
// sync handler runs on GStreamer's threads and only hands end-of-stream and errors over to the worker.
struct PlaybackState {
    GstElement* playbin = nullptr;
    bool loop = false;
    Timer startTimer;

    ~PlaybackState()
    {
        startTimer.cancel();
        if (playbin != nullptr) {
            // Joins the streaming threads, so no sync handler runs after this.
            gst_element_set_state(playbin, GST_STATE_NULL);
            gst_object_unref(playbin);
        }
    }

    void handle(bool endOfStream)
    {
        if (endOfStream && loop) {
            gst_element_seek_simple(playbin, GST_FORMAT_TIME,
                                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
        } else {
            gst_element_set_state(playbin, GST_STATE_NULL);
        }
    }
};

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
{
    const auto type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) {
        std::weak_ptr<PlaybackState> state = *static_cast<std::weak_ptr<PlaybackState>*>(data);
        const bool endOfStream = type == GST_MESSAGE_EOS;
        SoundServer::worker().async([state, endOfStream] {
            if (auto s = state.lock()) {
                s->handle(endOfStream);
            }
        });
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// What a handle and the worker share. The state is only touched on the worker, and its last owner
// lets go of it there, so the playbin is also stopped there.
struct PlaybackSlot {
    std::atomic<bool> stopped{false};
    std::shared_ptr<PlaybackState> state; // worker only
};

class WorkerPlayback final : public SoundPlayback {
public:
    explicit WorkerPlayback(std::shared_ptr<PlaybackSlot> slot) : m_slot(std::move(slot)) {}
    ~WorkerPlayback() override { stop(); }
    void stop() override
    {
        if (!m_slot) {
            return;
        }
        m_slot->stopped = true;
        SoundServer::worker().async([slot = std::move(m_slot)] { slot->state.reset(); });
        m_slot.reset();
    }

private:
    std::shared_ptr<PlaybackSlot> m_slot;
};

// On the worker: builds and starts the playbin, or logs why the sound stays silent.
std::shared_ptr<PlaybackState> startPlayback(const SoundRequest& request)
{
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* sink = gst_element_factory_make(SoundServer::sinkElement, nullptr);
    if (playbin == nullptr || sink == nullptr) {
        if (playbin) {
            gst_object_unref(playbin);
        }
        if (sink) {
            gst_object_unref(sink);
        }
        Log::print(QStringLiteral("[Sounds] GStreamer playback elements are missing"));
        return nullptr;
    }
    gst_object_ref_sink(playbin);
    const QByteArray uri = QUrl::fromLocalFile(request.path).toEncoded();
    g_object_set(playbin, "uri", uri.constData(), "volume", request.volume, "audio-sink", sink, nullptr);

    auto state = std::make_shared<PlaybackState>();
    state->playbin = playbin;
    state->loop = request.loop;
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, onBusMessage, new std::weak_ptr<PlaybackState>(state),
                             [](gpointer data) { delete static_cast<std::weak_ptr<PlaybackState>*>(data); });
    gst_object_unref(bus);

    if (gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        Log::print(QStringLiteral("[Sounds] %1 cannot be played").arg(QFileInfo(request.path).fileName()));
        return nullptr; // the state's destructor releases the playbin
    }
    if (request.delay <= Duration::zero()) {
        gst_element_set_state(playbin, GST_STATE_PLAYING);
    } else {
        std::weak_ptr<PlaybackState> weak = state;
        state->startTimer = Clock::system().singleShot(
            request.delay,
            [weak] {
                if (auto s = weak.lock()) {
                    gst_element_set_state(s->playbin, GST_STATE_PLAYING);
                }
            },
            SoundServer::worker().context());
    }
    return state;
}

} // namespace

namespace SoundFiles {

std::optional<QString> systemSound(const QString& name)
{
    const auto& table = themeTable();
    const auto it = table.find(name);
    if (it == table.end()) {
        return std::nullopt;
    }
    return existing(themeDir + it->second + QStringLiteral(".oga"));
}

std::optional<QString> ringtone()
{
    const QString dirs = QStringLiteral(VORNIX_SOUNDS_DIRS);
    for (const auto& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (auto path = existing(dir + QStringLiteral("/vornix-ring.wav"))) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace SoundFiles

SoundOutput& SoundOutput::system()
{
    static ServerSoundOutput output(SoundServer::answers);
    return output;
}

// Whether the server answers, asked once before the first sound. Worker only, after construction.
struct ServerSoundOutput::ServerCheck {
    std::function<bool()> answers;
    bool checked = false;
    bool hasServer = false;

    bool ask()
    {
        if (!checked) {
            checked = true;
            hasServer = answers && answers();
            if (!hasServer) {
                Log::print(QStringLiteral("[Sounds] No sound server answers — call sounds are silent"));
            }
        }
        return hasServer;
    }
};

ServerSoundOutput::ServerSoundOutput(std::function<bool()> serverAnswers) : m_check(std::make_shared<ServerCheck>())
{
    m_check->answers = std::move(serverAnswers);
}

// The server check and the playbin run on the worker; the sound just does not play where the
// server does not answer.
std::unique_ptr<SoundPlayback> ServerSoundOutput::play(const SoundRequest& request, QString* error)
{
    if (!QFileInfo(request.path).isFile()) {
        if (error) {
            *error = QStringLiteral("no such file");
        }
        return nullptr;
    }
    auto slot = std::make_shared<PlaybackSlot>();
    SoundServer::worker().async([check = m_check, slot, request] {
        if (!MediaLibraries::startGStreamer()) {
            return;
        }
        if (check->ask() && !slot->stopped) {
            slot->state = startPlayback(request);
        }
    });
    return std::make_unique<WorkerPlayback>(std::move(slot));
}

} // namespace vornix::platform
