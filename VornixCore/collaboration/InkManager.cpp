/*
 * Turns pen input into stroke state and outgoing ink messages, and applies peers' messages to the
 * same stroke list. Public calls capture what they need on the caller's thread and go through
 * post(), so the State code runs one task at a time on the serial queue and takes no lock of its
 * own. A change moves the revision on; post() then decides whether to copy the strokes into an
 * immutable Published object for readers. The settings, the change callback and the published
 * pointer each have a small mutex, because other threads reach them directly.
 */
#include "VornixCore/collaboration/InkManager.h"

#include "Platform/CallbackSlot.h"
#include "Platform/MainQueue.h"
#include "VornixCore/collaboration/AbsoluteTime.h"
#include "VornixCore/events/VUru.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace vornix::collaboration {

// A posted notice keeps only a weak_ptr to this, so one that runs after the manager is gone finds
// nothing to lock and returns.
struct InkManager::Callbacks {
    // Called on the ink queue; clearing it waits for a send under way, so the owner may go after.
    platform::CallbackSlot<const InkMessage&> onSend;
    std::mutex lock; // guards onStrokesChanged, which runs on the main thread only
    ChangeCallback onStrokesChanged;
    // A change notice waits on the main thread: changes until it runs share it.
    std::atomic<bool> changePending{false};
};

namespace {

// Counts the input one cap dropped; logs the first ten times, then every hundredth, so a peer
// flooding ink cannot flood the log.
class CapLog {
public:
    // The pointer is kept, not the text, so `counted` must outlive the log; the uses here are
    // string literals.
    explicit CapLog(const char* counted = "dropped") : m_counted(counted) {}
    void drop(const QString& what)
    {
        // Counted even when not logged, so each line carries the running total: drops 1 to 10 are
        // logged, then 100, 200 and so on.
        ++m_count;
        if (m_count <= 10 || m_count % 100 == 0) {
            VUru::log(QStringLiteral("[Ink] %1 [%2 %3]").arg(what).arg(m_count).arg(QLatin1String(m_counted)));
        }
    }

private:
    const char* m_counted;
    uint64_t m_count = 0;
};

double unit(double v)
{
    return std::clamp(v, 0.0, 1.0);
}

// Absolute times near 8e8 s carry about 1e-7 s of rounding; an age this close to a duration has
// reached it.
constexpr double kTimeSlack = 1e-6;

// In fractions of the picture, the unit of the jitter thresholds, not in pixels.
double distance(const InkPoint& a, const InkPoint& b)
{
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

// A local stroke is active from begin() to end(). Undo, clear or a peer's message may remove it
// from `strokes` meanwhile without resetting activeStrokeId, so code that looks the active stroke
// up must expect null.
class InkManager::State {
public:
    explicit State(InkManager& owner) : m_owner(owner) {}

    std::vector<Stroke> strokes;
    std::optional<QString> activeStrokeId;
    // Points accepted since the last flush; for a straight line only its newest end point.
    std::vector<InkPoint> pendingPoints;
    // "ink_begin" carries no point, so the start is held here and leads the first batch.
    std::optional<InkPoint> unsentStartPoint;
    // The last point accepted into the stroke, whether or not it has been sent; the jitter test
    // measures from it.
    std::optional<InkPoint> lastEmittedPoint;
    platform::Timer coalescingTimer;
    CapLog strokeCap;
    CapLog pointCap;
    CapLog rangeLog{"clamped"};
    CapLog budgetLog;

    // Searches from the newest stroke, so the stroke being drawn is found at once and the newest
    // wins if two share an id. The pointer is good only until `strokes` grows or loses an element.
    Stroke* find(const QString& id)
    {
        const auto it = std::find_if(strokes.rbegin(), strokes.rend(), [&](const Stroke& s) { return s.id == id; });
        return it == strokes.rend() ? nullptr : &*it;
    }

    void send(const InkMessage& message) { m_owner.m_callbacks->onSend(message); }

    void notifyChanged()
    {
        // Moved on before the notice is posted, so a reader woken by the notice already sees a new
        // revision.
        m_owner.m_revision.fetch_add(1, std::memory_order_acq_rel);
        // A peer's burst of messages is one notice, not one main-thread event each: the notice
        // reads the strokes when it runs, so it sees every change made before it.
        if (m_owner.m_callbacks->changePending.exchange(true, std::memory_order_acq_rel)) {
            return;
        }
        platform::MainQueue::async([weak = std::weak_ptr<Callbacks>(m_owner.m_callbacks)] {
            const auto callbacks = weak.lock();
            if (!callbacks) {
                return;
            }
            // Cleared before the callback runs: a change made while it is running then posts a
            // fresh notice. Cleared afterwards, that change would share a notice that had already
            // read the strokes.
            callbacks->changePending.store(false, std::memory_order_release);
            ChangeCallback callback;
            {
                // The lock covers only the copy, so the callback can itself call
                // setOnStrokesChanged() without deadlock.
                std::lock_guard lock(callbacks->lock);
                callback = callbacks->onStrokesChanged;
            }
            if (callback) {
                callback();
            }
        });
    }

    void begin(const QString& id, const Settings& s, const InkPoint& point, bool pinned, bool laser, bool straightLine)
    {
        if (activeStrokeId) {
            end();
        }
        Stroke stroke{id, s.drawColor, s.drawWidth, pinned, true, laser, straightLine, {point}, false, std::nullopt};
        strokes.push_back(std::move(stroke));
        activeStrokeId = id;
        lastEmittedPoint = point;
        // Nothing of an earlier stroke may be left here, since flush() sends whatever is pending
        // under the active stroke's id.
        pendingPoints.clear();
        unsentStartPoint = point;
        send(InkBegin{QStringLiteral("ink_begin"), id, s.drawColor, s.drawWidth, pinned, laser, straightLine,
                      m_owner.now(), std::nullopt});
        if (!coalescingTimer.isActive()) {
            // Fires in the queue's context, so flush() reads the same state as the posted work
            // without a lock. end() cancels it, so it runs only while a stroke is being drawn.
            coalescingTimer = m_owner.m_clock.repeating(
                coalescingInterval, [this] { flush(false); }, m_owner.m_queue->context());
        }
        notifyChanged();
    }

    void add(const InkPoint& point)
    {
        if (!activeStrokeId) {
            return;
        }
        Stroke* stroke = find(*activeStrokeId);
        if (stroke == nullptr) {
            return;
        }
        const double epsilon = stroke->isLaser ? laserJitterEpsilon : jitterEpsilon;
        // A refused point does not become the reference, so slow movement still adds up. From x =
        // 0 with an epsilon of 0.001, a point at 0.0006 is dropped and the next at 0.0012 is kept.
        if (lastEmittedPoint && distance(point, *lastEmittedPoint) < epsilon) {
            return;
        }
        if (stroke->isStraightLine) {
            stroke->replaceEndpoint(point);
            // Replaces rather than appends: between two flushes only the latest end of a straight
            // line matters.
            pendingPoints = {point};
        } else {
            stroke->points.push_back(point);
            pendingPoints.push_back(point);
        }
        lastEmittedPoint = point;
        notifyChanged();
    }

    // Sends what has gathered since the last batch and does nothing when nothing has. A straight
    // line first goes out as {start, end} and then as {end}; the receiving code tells the two
    // apart by the number of points.
    void flush(bool strokeEnded)
    {
        if (!activeStrokeId || (!unsentStartPoint && pendingPoints.empty())) {
            return;
        }
        const Stroke* stroke = find(*activeStrokeId);
        // A straight line's start waits for an end point, or for the stroke to end.
        if (stroke != nullptr && stroke->isStraightLine && pendingPoints.empty() && !strokeEnded) {
            return;
        }
        std::vector<InkPoint> batch;
        batch.reserve(pendingPoints.size() + 1);
        if (unsentStartPoint) {
            batch.push_back(*unsentStartPoint);
            unsentStartPoint.reset();
        }
        batch.insert(batch.end(), pendingPoints.begin(), pendingPoints.end());
        // Laser downsampling and thinning touch only the outgoing batch; the local stroke keeps
        // every accepted point. Both keep the first and last point and leave batches under three
        // points alone, so a straight line's batch passes unchanged.
        if (stroke != nullptr && stroke->isLaser) {
            batch = laserDownsample(batch, 0.26, 0.01);
        }
        if (m_owner.settings().channelBufferedAmount > backPressureBytes) {
            batch = thinned(batch);
        }
        pendingPoints.clear();
        send(InkPoints{QStringLiteral("ink_points"), *activeStrokeId, std::move(batch), m_owner.now(), std::nullopt});
    }

    void end()
    {
        if (!activeStrokeId) {
            return;
        }
        // Must come before "ink_end" is sent and before activeStrokeId is reset: flush() needs the
        // id, and the last points have to go out ahead of the end. Passing true also releases the
        // start of a straight line that never got an end point.
        flush(true);
        coalescingTimer.cancel();
        if (Stroke* stroke = find(*activeStrokeId)) {
            stroke->finish(m_owner.now());
        }
        send(InkEnd{QStringLiteral("ink_end"), *activeStrokeId, m_owner.now(), std::nullopt});
        activeStrokeId.reset();
        lastEmittedPoint.reset();
        notifyChanged();
    }

    void undo()
    {
        if (strokes.empty()) {
            return;
        }
        // The message names the stroke removed here, because a peer may hold its strokes in
        // another order and its newest may be a different one.
        const QString target = strokes.back().id;
        removeAll(target);
        send(InkUndo{QStringLiteral("ink_undo"), target, m_owner.now(), std::nullopt});
        notifyChanged();
    }

    void clear()
    {
        strokes.clear();
        send(InkClear{QStringLiteral("ink_clear"), m_owner.now(), std::nullopt});
        notifyChanged();
    }

    void removeAll(const QString& id)
    {
        std::erase_if(strokes, [&](const Stroke& s) { return s.id == id; });
    }

    void apply(const InkMessage& message, const QString& sender)
    {
        // Set before the visit, since applying a begin stores it as the new stroke's owner, which
        // the per-peer point budget goes by.
        m_sender = sender;
        std::visit([this](const auto& record) { applyRecord(record); }, message.value);
        notifyChanged();
    }

private:
    void applyRecord(const InkBegin& m)
    {
        // Counts all strokes on the screen, local ones included. Later points and ends for a
        // refused stroke find no such id and are ignored.
        if (strokes.size() >= maxStrokes) {
            strokeCap.drop(
                QStringLiteral("refused a received stroke: the screen already holds %1 strokes").arg(maxStrokes));
            return;
        }
        // A peer's colour and width are drawn on this screen: kept within what the controls make.
        const InkColor color{unit(m.color.r), unit(m.color.g), unit(m.color.b), unit(m.color.a)};
        const double width = std::clamp(m.width, 0.0, maxRemoteWidth);
        if (color != m.color || width != m.width) {
            rangeLog.drop(QStringLiteral("a received stroke's colour or width was outside the drawable range"));
        }
        strokes.push_back(
            Stroke{m.id, color, width, m.pinned, false, m.laser, m.straightLine, {}, false, std::nullopt, m_sender});
    }

    // Makes room for `adding` more points of `keep`'s owner: its other strokes go, oldest first,
    // until the owner's points fit maxPointsPerPeer. Returns how many of `adding` now fit.
    size_t makeRoom(const Stroke& keep, size_t adding)
    {
        // Includes the points `keep` already has. With 19,900 held and 200 to add, the total of
        // 20,100 is over 20,000; dropping an oldest stroke of 3,000 leaves 16,900, and all 200
        // fit.
        size_t held = 0;
        for (const auto& s : strokes) {
            if (!s.isLocal && s.owner == keep.owner) {
                held += s.points.size();
            }
        }
        if (held + adding <= maxPointsPerPeer) {
            return adding;
        }
        // Copied because `keep` refers into `strokes`, and erasing an earlier element shifts the
        // others under that reference.
        const QString owner = keep.owner;
        const QString keepId = keep.id;
        size_t dropped = 0;
        for (auto it = strokes.begin(); it != strokes.end() && held + adding > maxPointsPerPeer;) {
            if (!it->isLocal && it->owner == owner && it->id != keepId) {
                held -= it->points.size();
                ++dropped;
                it = strokes.erase(it);
            } else {
                ++it;
            }
        }
        if (dropped > 0) {
            budgetLog.drop(QStringLiteral("dropped %1 oldest received strokes: a peer's strokes hold at most %2 points")
                               .arg(dropped)
                               .arg(maxPointsPerPeer));
        }
        // The min() keeps the unsigned subtraction from wrapping. Less than `adding` is returned
        // only when strokes sharing the kept id still fill the budget, since those are not
        // dropped.
        return held + adding <= maxPointsPerPeer ? adding : maxPointsPerPeer - std::min(held, maxPointsPerPeer);
    }

    void applyRecord(const InkPoints& m)
    {
        Stroke* stroke = find(m.id);
        if (stroke == nullptr || m.points.empty()) {
            return;
        }
        std::vector<InkPoint> received;
        received.reserve(m.points.size());
        // One flag for the whole message, so a batch with many points out of range counts as one
        // drop in the log. A point at x = 1.2 is kept at 1.05.
        bool clamped = false;
        for (const auto& p : m.points) {
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
                clamped = true; // never drawn: not kept
                continue;
            }
            received.push_back(clampedRemotePoint(p));
            const auto moved = [](double kept, double given) { return std::isfinite(given) && kept != given; };
            clamped = clamped || moved(received.back().x, p.x) || moved(received.back().y, p.y);
        }
        if (clamped) {
            rangeLog.drop(QStringLiteral("a received stroke had points outside the picture and its margin"));
        }
        if (received.empty()) {
            return;
        }
        // A straight line holds at most its two ends, so the point caps below do not concern it.
        // One point moves the end, or is the start if the line is still empty; more set both ends
        // from the first and last.
        if (stroke->isStraightLine) {
            const bool one = received.size() == 1;
            if (stroke->points.empty()) {
                stroke->points = one ? std::vector{received.back()} : std::vector{received.front(), received.back()};
            } else if (one) {
                stroke->replaceEndpoint(received.back());
            } else {
                stroke->setLine(received.front(), received.back());
            }
            return;
        }
        // For a stroke holding 9,990 points that receives 25, room is 10: ten are appended and 15
        // are logged as dropped. A full stroke gets room 0 and drops the whole batch.
        const size_t room = maxRemotePoints - std::min(maxRemotePoints, stroke->points.size());
        size_t taken = std::min(room, received.size());
        if (taken > 0) {
            const QString id = stroke->id;
            taken = makeRoom(*stroke, taken);
            stroke = find(id); // strokes before it may have gone
            if (stroke == nullptr) {
                return;
            }
        }
        stroke->points.insert(stroke->points.end(), received.begin(),
                              received.begin() + static_cast<std::ptrdiff_t>(taken));
        if (taken < received.size()) {
            pointCap.drop(QStringLiteral("dropped %1 points of a received stroke: a stroke holds at most %2 points")
                              .arg(received.size() - taken)
                              .arg(maxRemotePoints));
        }
    }

    void applyRecord(const InkEnd& m)
    {
        // Stamped with this side's clock, not the time in the message, so a peer's clock setting
        // cannot shorten or stretch the fade.
        if (Stroke* stroke = find(m.id)) {
            stroke->finish(m_owner.now());
        }
    }

    void applyRecord(const InkUndo& m)
    {
        // Without a target the newest stroke here goes, whoever drew it.
        if (m.targetId) {
            removeAll(*m.targetId);
        } else if (!strokes.empty()) {
            strokes.pop_back();
        }
    }

    void applyRecord(const InkClear&) { strokes.clear(); }

    InkManager& m_owner;
    QString m_sender; // of the message being applied
};

// Non-finite coordinates come back unchanged; the code applying received points drops those before
// calling this.
InkPoint InkManager::clampedRemotePoint(const InkPoint& point)
{
    const auto hold = [](double v) {
        return std::isfinite(v) ? std::clamp(v, -remotePointMargin, 1.0 + remotePointMargin) : v;
    };
    InkPoint out = point;
    out.x = hold(point.x);
    out.y = hold(point.y);
    return out;
}

InkManager::InkManager(platform::Clock& clock)
    : m_clock(clock)
    , m_callbacks(std::make_shared<Callbacks>())
    , m_state(std::make_unique<State>(*this))
    , m_queue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.ink")))
{
}

InkManager::~InkManager()
{
    // The order matters: callbacks go first so none reaches an owner being torn down, then the
    // timer is cancelled on the queue, then the queue goes while m_state still exists for any work
    // left on it.
    m_callbacks->onSend.reset();
    {
        std::lock_guard lock(m_callbacks->lock);
        m_callbacks->onStrokesChanged = nullptr;
    }
    // After the work already handed over; the timer is stopped on the thread it fires on.
    runOnQueue([this] { m_state->coalescingTimer.cancel(); });
    m_queue.reset();
}

void InkManager::setOnSend(SendCallback callback)
{
    m_callbacks->onSend.set(std::move(callback));
}

void InkManager::setOnStrokesChanged(ChangeCallback callback)
{
    std::lock_guard lock(m_callbacks->lock);
    m_callbacks->onStrokesChanged = std::move(callback);
}

// Returns a copy, so a caller works with one consistent set of values while other threads go on
// writing.
InkManager::Settings InkManager::settings() const
{
    std::lock_guard lock(m_settingsLock);
    return m_settings;
}

#define VORNIX_INK_SETTER(Type, field, setter)                                                                         \
    void InkManager::setter(Type value)                                                                                \
    {                                                                                                                  \
        std::lock_guard lock(m_settingsLock);                                                                          \
        m_settings.field = value;                                                                                      \
    }
#define VORNIX_INK_GETTER(Type, getter)                                                                                \
    Type InkManager::getter() const                                                                                    \
    {                                                                                                                  \
        std::lock_guard lock(m_settingsLock);                                                                          \
        return m_settings.getter;                                                                                      \
    }

VORNIX_INK_GETTER(double, ephemeralFadeDuration)
VORNIX_INK_GETTER(double, laserTailDuration)
VORNIX_INK_SETTER(uint64_t, channelBufferedAmount, setChannelBufferedAmount)
#undef VORNIX_INK_GETTER
#undef VORNIX_INK_SETTER

InkColor InkManager::drawColor() const
{
    std::lock_guard lock(m_settingsLock);
    return m_settings.drawColor;
}

void InkManager::setDrawColor(const InkColor& color)
{
    std::lock_guard lock(m_settingsLock);
    m_settings.drawColor = color;
}

double InkManager::now() const
{
    return absoluteTime(m_clock);
}

void InkManager::runOnQueue(const std::function<void()>& fn)
{
    // A sync from the queue onto itself would wait for its own task to finish, so work already
    // there runs in place.
    if (m_queue->isCurrent()) {
        fn();
    } else {
        m_queue->sync(fn);
    }
}

void InkManager::beginStroke(const InkPoint& point, bool pinned, bool laser, bool straightLine)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // The colour and width in force when the user began, whatever the owner sets meanwhile.
    const Settings s = settings();
    post([this, id, s, point, pinned, laser, straightLine] {
        m_state->begin(id, s, point, pinned, laser, straightLine);
    });
}

void InkManager::continueStroke(const InkPoint& point)
{
    post([this, point] { m_state->add(point); });
}

void InkManager::endStroke()
{
    post([this] { m_state->end(); });
}

void InkManager::undoLast()
{
    post([this] { m_state->undo(); });
}

void InkManager::clearAll()
{
    post([this] { m_state->clear(); });
}

void InkManager::handleRemote(const InkMessage& message, const QString& sender)
{
    post([this, message, sender] { m_state->apply(message, sender); });
}

void InkManager::post(std::function<void()> fn)
{
    // Counted before the hand-over, so isBusy() includes the task from the moment it is queued.
    m_backlog.fetch_add(1, std::memory_order_acq_rel);
    m_queue->async([this, fn = std::move(fn)] {
        fn();
        const bool caughtUp = m_backlog.fetch_sub(1, std::memory_order_acq_rel) == 1;
        if (m_revision.load(std::memory_order_acquire) == m_publishedRevision) {
            return;
        }
        const auto at = m_clock.monotonicNow();
        // In a long burst the first task publishes, then one about every 33 ms, then the last. A
        // task that skips publishing has another behind it, which sees the revision still ahead,
        // so the final change is not left out.
        if (caughtUp || !m_lastPublish || at - *m_lastPublish >= publishInterval) {
            m_lastPublish = at;
            publish();
        }
    });
}

void InkManager::publish()
{
    const uint64_t revision = m_revision.load(std::memory_order_acquire);
    if (revision == m_publishedRevision) {
        return;
    }
    // Filled in before the lock is taken, which then covers only the pointer swap. Readers holding
    // the previous object keep it intact, as a published one is not modified again.
    auto copy = std::make_shared<Published>();
    copy->strokes = m_state->strokes;
    copy->fading = std::any_of(copy->strokes.begin(), copy->strokes.end(), [](const Stroke& stroke) {
        return stroke.isLaser || (!stroke.pinned && stroke.finished && stroke.finishedAt);
    });
    copy->revision = revision;
    m_publishedRevision = revision;
    std::lock_guard lock(m_publishedLock);
    m_published = std::move(copy);
}

std::shared_ptr<const InkManager::Published> InkManager::published(bool waitWhenIdle)
{
    if (waitWhenIdle && !isBusy()) {
        // Runs behind the work queued so far, so the copy returned below includes it.
        runOnQueue([this] { publish(); });
    }
    std::lock_guard lock(m_publishedLock);
    return m_published;
}

void InkManager::pruneExpiredLater()
{
    post([this] { pruneExpired(); });
}

bool InkManager::pruneExpired()
{
    const double at = now();
    const Settings s = settings();
    bool removed = false;
    runOnQueue([&] {
        const size_t before = m_state->strokes.size();
        std::erase_if(m_state->strokes, [&](const Stroke& stroke) {
            if (stroke.pinned || !stroke.finished || !stroke.finishedAt) {
                return false;
            }
            const double lifetime = stroke.isLaser ? s.laserTailDuration : s.ephemeralFadeDuration;
            // The same threshold at which fadeOpacity() reaches 0. With a 5 s fade, an age that
            // rounding makes 4.9999999 already counts as over.
            return at - *stroke.finishedAt >= lifetime - kTimeSlack;
        });
        removed = m_state->strokes.size() != before;
        if (removed) {
            m_revision.fetch_add(1, std::memory_order_acq_rel);
            publish(); // readers that do not wait must not keep drawing what went
        }
    });
    return removed;
}

void InkManager::noteShown()
{
    // Read on the caller's thread, so time spent waiting in the queue does not delay the fade
    // further.
    const double at = now();
    post([this, at] {
        bool retimed = false;
        for (auto& stroke : m_state->strokes) {
            if (stroke.shown) {
                continue;
            }
            stroke.shown = true;
            // A received stroke that ended at 10.0 and was first drawn at 12.0 fades from 12.0, so
            // with a 5 s fade it goes at 17.0 instead of 15.0. `shown` is set once, so later draws
            // do not extend it again.
            if (!stroke.isLocal && stroke.finishedAt && *stroke.finishedAt < at) {
                stroke.finishedAt = at;
                retimed = true;
            }
        }
        if (retimed) {
            // Views keep their copy of the strokes until the revision moves.
            m_revision.fetch_add(1, std::memory_order_acq_rel);
        }
    });
}

std::vector<StrokeSnapshot> InkManager::snapshot()
{
    std::vector<StrokeSnapshot> copy;
    runOnQueue([&] { copy = m_state->strokes; });
    return copy;
}

double InkManager::fadeOpacity(const StrokeSnapshot& stroke) const
{
    // Lasers stay at full strength here; they go when pruning finds their tail over.
    if (stroke.isLaser || stroke.pinned || !stroke.finished || !stroke.finishedAt) {
        return 1.0;
    }
    const double duration = ephemeralFadeDuration();
    const double age = now() - *stroke.finishedAt;
    if (age >= duration - kTimeSlack) {
        return 0.0; // pruned from this instant on
    }
    // Two seconds into a 5 s fade gives 1 - 2/5 = 0.6.
    const double opacity = 1.0 - age / duration;
    return std::isnan(opacity) || opacity < 0 ? 0.0 : opacity;
}

std::vector<InkPoint> InkManager::smoothedPoints(const std::vector<InkPoint>& points)
{
    if (points.size() < 3) {
        return points;
    }
    std::vector<InkPoint> out = points;
    // Reads from `points` and writes to `out`, so a smoothed value does not feed into the next. x
    // values 0, 0.6, 0 turn the middle into (0 + 4 * 0.6 + 0) / 6 = 0.4.
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        out[i].x = (points[i - 1].x + 4 * points[i].x + points[i + 1].x) / 6;
        out[i].y = (points[i - 1].y + 4 * points[i].y + points[i + 1].y) / 6;
    }
    return out;
}

std::vector<InkPoint> InkManager::laserDownsample(const std::vector<InkPoint>& points, double angleThreshold,
                                                  double maxGap)
{
    if (points.size() < 3) {
        return points;
    }
    std::vector<InkPoint> kept{points.front()};
    for (size_t i = 1; i + 1 < points.size(); ++i) {
        const InkPoint& k = kept.back();
        const InkPoint& p = points[i];
        const InkPoint& n = points[i + 1];
        const double dx = p.x - k.x, dy = p.y - k.y;
        const double ex = n.x - p.x, ey = n.y - p.y;
        // The gap is measured from the last kept point, so skipped steps add up: with maxGap 0.01,
        // a straight run at x = 0, 0.004, 0.008, 0.012, 0.016 keeps 0, 0.012 and 0.016. atan2 of
        // the cross product's size and the dot product gives the turn, 0 to pi, to either side.
        if (std::hypot(dx, dy) >= maxGap
            || std::atan2(std::abs(dx * ey - dy * ex), dx * ex + dy * ey) >= angleThreshold) {
            kept.push_back(p);
        }
    }
    kept.push_back(points.back());
    return kept;
}

std::vector<InkPoint> InkManager::thinned(const std::vector<InkPoint>& points)
{
    if (points.size() < 3) {
        return points;
    }
    std::vector<InkPoint> out{points.front()};
    // Stops short of the last index, which is added below, so it is not added twice: ten points
    // keep indexes 0, 4, 8 and 9, and nine keep 0, 4 and 8.
    for (size_t i = 4; i < points.size() - 1; i += 4) {
        out.push_back(points[i]);
    }
    out.push_back(points.back());
    return out;
}

} // namespace vornix::collaboration
