/*
 * Draws the row of displays to choose from and, while the menu is open, keeps their pictures
 * fresh. The constructor builds one button per display holding a painted device and a caption;
 * hovering highlights both and a click passes the id to m_onSelect. Pictures run in a loop:
 * startPreviews() prepares the camera on m_queue, captureNext() captures there, and
 * applyPictures() shows the result on the widget's thread and sets the pause before the next
 * capture. stopPreviews() raises m_generation, and results carrying an older number are dropped.
 */
#include "VornixAppCore/sharing/DisplayPickerView.h"

#include "Platform/Bundle.h"
#include "Platform/DesktopSession.h"
#include "Platform/SerialQueue.h"
#include "VornixAppCore/calls/CallLook.h"
#include "VornixAppCore/ui/Theme.h"
#include "VornixCore/events/VUru.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <chrono>

namespace vornix::sharing {

namespace {

QColor grey(double white, double alpha = 1.0)
{
    return QColor::fromRgbF(float(white), float(white), float(white), float(alpha));
}

QColor accent(bool dark)
{
    return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
}

// A device and its caption: entering, leaving and clicking it.
class DeviceButton final : public QAbstractButton {
public:
    // `hovered` is called without a check, so it must be a valid function.
    DeviceButton(std::function<void(bool)> hovered, QWidget* parent)
        : QAbstractButton(parent)
        , m_hovered(std::move(hovered))
    {
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }

protected:
    void paintEvent(QPaintEvent*) override {} // the device and its caption draw themselves
    void enterEvent(QEnterEvent*) override { m_hovered(true); }
    void leaveEvent(QEvent*) override { m_hovered(false); }

private:
    std::function<void(bool)> m_hovered;
};

} // namespace

// MARK: device

DisplayDeviceView::DisplayDeviceView(const DisplayDeviceShape& shape, QWidget* parent) : QWidget(parent), m_shape(shape)
{
    setAttribute(Qt::WA_TransparentForMouseEvents); // the button around it takes the pointer
    // The shape does not change after construction, so the size is fixed once and neither
    // highlighting nor a new picture disturbs the layout.
    setFixedSize(sizeHint());
}

QSize DisplayDeviceView::sizeHint() const
{
    // The bezel's x is the margin by which a laptop's base sticks out on each side: 92.4 + 2 * 8.8
    // = 110. For a monitor it is 0. Room for the lift is included all the time, so a highlighted
    // device can rise inside its own widget.
    const double width = m_shape.bezel.width() + 2 * m_shape.bezel.x();
    return QSize(qCeil(width + 2 * shadowRoom), qCeil(m_shape.height + lift + 2 * shadowRoom));
}

void DisplayDeviceView::setThumbnail(const QImage& image)
{
    m_thumbnail = image;
    update();
}

void DisplayDeviceView::setPlaceholderText(const QString& text)
{
    m_placeholderText = text;
    update();
}

void DisplayDeviceView::setHighlighted(bool highlighted)
{
    // setHovered() calls this for each device on each change; the test limits repainting to those
    // whose state really differs.
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

void DisplayDeviceView::paintEvent(QPaintEvent*)
{
    const bool dark = calls::look::isDark(this);
    const QColor metal1 = dark ? grey(0.62) : grey(0.92);
    const QColor metal2 = dark ? grey(0.40) : grey(0.72);
    const QColor tint = accent(dark);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // At rest the device is drawn lower by `lift`; highlighted, it moves up by that amount.
    p.translate(shadowRoom, shadowRoom + (m_highlighted ? 0 : lift));
    // Corner radius of 5% of the bezel, at least 3: a bezel 110 wide gets 5.5.
    const double r = std::max(0.05 * m_shape.bezel.width(), 3.0);

    // The shadow: one soft rounded rectangle under the bezel.
    {
        const QColor shadow = m_highlighted ? QColor(tint.red(), tint.green(), tint.blue(), 82) : QColor(0, 0, 0, 46);
        const QPointF offset(0, m_highlighted ? 3 : 2);
        const int radius = m_highlighted ? 7 : 3;
        // Stacked translucent layers imitate a blur. At rest there are three, each with a third of
        // the shadow's alpha, reaching 1.5, 1 and 0.5 beyond the bezel; they overlap in the middle
        // and thin out towards the edge.
        for (int i = radius; i > 0; --i) {
            QColor c = shadow;
            c.setAlphaF(shadow.alphaF() / radius);
            p.setPen(Qt::NoPen);
            p.setBrush(c);
            p.drawRoundedRect(m_shape.bezel.translated(offset).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
                              r + i / 2.0, r + i / 2.0);
        }
    }

    // The stand.
    p.setPen(Qt::NoPen);
    // A monitor has a neck and a foot and no notch; a shape with a single stand part is drawn as a
    // laptop base in the other branch.
    if (!m_shape.notch && m_shape.stand.size() == 2) {
        const QRectF neck = m_shape.stand[0];
        QLinearGradient across(neck.topLeft(), neck.topRight());
        across.setColorAt(0, metal2);
        across.setColorAt(0.5, metal1);
        across.setColorAt(1, metal2);
        // The neck narrows towards the top by 12% on each side: one that is 16.5 wide at the foot
        // is about 12.5 wide under the bezel.
        const double inset = 0.12 * neck.width();
        QPainterPath tapered;
        tapered.moveTo(neck.left() + inset, neck.top());
        tapered.lineTo(neck.right() - inset, neck.top());
        tapered.lineTo(neck.right(), neck.bottom());
        tapered.lineTo(neck.left(), neck.bottom());
        tapered.closeSubpath();
        p.fillPath(tapered, across);
        const QRectF foot = m_shape.stand[1];
        QLinearGradient down(foot.topLeft(), foot.bottomLeft());
        down.setColorAt(0, metal1);
        down.setColorAt(1, metal2);
        p.setBrush(down);
        p.drawRoundedRect(foot, foot.height() / 2, foot.height() / 2);
    } else if (!m_shape.stand.empty()) {
        const QRectF base = m_shape.stand[0];
        QLinearGradient down(base.topLeft(), base.bottomLeft());
        down.setColorAt(0, metal1);
        down.setColorAt(1, metal2);
        p.setBrush(down);
        p.drawRoundedRect(base, 0.4 * base.height(), 0.4 * base.height());
        const QRectF lip(base.center().x() - 0.08 * base.width(), base.top(), 0.16 * base.width(),
                         0.35 * base.height());
        p.setBrush(QColor(0, 0, 0, 36));
        p.drawRoundedRect(lip, 0.3 * base.height(), 0.3 * base.height());
    }

    // The bezel with its edge.
    p.setBrush(grey(0.09));
    if (m_highlighted) {
        p.setPen(QPen(tint, 1.5));
    } else {
        QLinearGradient edge(m_shape.bezel.topLeft(), m_shape.bezel.bottomLeft());
        edge.setColorAt(0, grey(1, 0.35));
        edge.setColorAt(1, grey(1, 0.06));
        p.setPen(QPen(QBrush(edge), 0.75));
    }
    // A pen is centred on its path, so the rectangle is pulled in by half a unit to keep the edge
    // line within the bezel.
    p.drawRoundedRect(m_shape.bezel.adjusted(0.5, 0.5, -0.5, -0.5), r, r);

    // The screen: the picture (or a grey placeholder), a glare, and the pill while highlighted.
    const QRectF screen = m_shape.screen;
    const double sr = std::max(r - 2, 1.5);
    QPainterPath clip;
    clip.addRoundedRect(screen, sr, sr);
    // The rounded clip must cover the picture, the glare and the pill but not the notch, hence the
    // save here and the restore before the notch is drawn.
    p.save();
    p.setClipPath(clip);
    p.setPen(Qt::NoPen);
    if (!m_thumbnail.isNull()) {
        // The picture is scaled to cover the screen and centred, and the clip cuts off the excess.
        // A 1600 by 1200 picture on a 160 by 100 screen becomes 160 by 120 and loses 10 at the top
        // and at the bottom.
        const QSizeF fill = QSizeF(m_thumbnail.size()).scaled(screen.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(
            QRectF(QPointF(screen.center().x() - fill.width() / 2, screen.center().y() - fill.height() / 2), fill),
            m_thumbnail);
    } else {
        QLinearGradient placeholder(screen.topLeft(), screen.bottomLeft());
        placeholder.setColorAt(0, grey(0.3));
        placeholder.setColorAt(1, grey(0.2));
        p.fillRect(screen, placeholder);
        // The text and the "Share" pill share the centre of the screen, so the text gives way
        // while highlighted.
        if (!m_placeholderText.isEmpty() && !m_highlighted) {
            p.setPen(grey(0.85));
            // A tenth of the screen's width, kept between 7 and 10: a width of 104.5 gives 10, and
            // a width of 62 gives 6, raised to 7.
            p.setFont(ui::theme::font(qBound(7, int(0.1 * screen.width()), 10)));
            p.drawText(screen, Qt::AlignCenter, m_placeholderText);
            p.setPen(Qt::NoPen);
        }
    }
    QLinearGradient glare(screen.topLeft(),
                          QPointF(screen.left() + 0.55 * screen.width(), screen.top() + 0.6 * screen.height()));
    glare.setColorAt(0, grey(1, 0.16));
    glare.setColorAt(1, grey(1, 0));
    p.fillRect(screen, glare);
    if (m_highlighted) {
        QFont font = ui::theme::font(qBound(8, int(0.13 * screen.width()), 11), QFont::DemiBold);
        const QFontMetricsF metrics(font);
        const QString text = QStringLiteral("Share");
        // The pill is sized from the measured text, with 7 spare at each side and 3 above and
        // below, so it fits whatever font is in use.
        const QSizeF pill(metrics.horizontalAdvance(text) + 14, metrics.height() + 6);
        const QRectF pillRect(screen.center() - QPointF(pill.width() / 2, pill.height() / 2), pill);
        p.setBrush(QColor(0, 0, 0, 64));
        p.drawRoundedRect(pillRect.translated(0, 1), pill.height() / 2, pill.height() / 2);
        p.setBrush(tint);
        p.drawRoundedRect(pillRect, pill.height() / 2, pill.height() / 2);
        p.setPen(Qt::white);
        p.setFont(font);
        p.drawText(pillRect, Qt::AlignCenter, text);
    }
    p.restore();

    // Painted last and in the bezel's own grey, so it lies over the picture and looks like part of
    // the frame.
    if (m_shape.notch) {
        p.setPen(Qt::NoPen);
        p.setBrush(grey(0.09));
        const QRectF notch = *m_shape.notch;
        QPainterPath path;
        const double cr = 0.6 * notch.height();
        path.moveTo(notch.topLeft());
        path.lineTo(notch.topRight());
        path.lineTo(notch.right(), notch.bottom() - cr);
        path.quadTo(notch.bottomRight(), QPointF(notch.right() - cr, notch.bottom()));
        path.lineTo(notch.left() + cr, notch.bottom());
        path.quadTo(notch.bottomLeft(), QPointF(notch.left(), notch.bottom() - cr));
        path.closeSubpath();
        p.drawPath(path);
    }
}

// MARK: picker

DisplayPickerView::DisplayPickerView(std::vector<capture::DisplayInfo> displays,
                                     std::function<void(uint32_t id)> onSelect, Options options, QWidget* parent)
    : QWidget(parent)
    , m_displays(std::move(displays))
    , m_onSelect(std::move(onSelect))
    , m_options(std::move(options))
    , m_clock(m_options.clock ? *m_options.clock : platform::Clock::system())
    , m_queue(std::make_unique<platform::SerialQueue>(QStringLiteral("com.vornix.displayThumbnails"),
                                                      platform::SerialQueue::Priority::background))
{
    setObjectName(QStringLiteral("displayPicker"));
    // An unset choice is settled here, before the devices are built; the code below and
    // setMenuOpen() read the value without testing it again.
    if (!m_options.pictures) {
        m_options.pictures = !platform::isWaylandSession();
    }
    if (!*m_options.pictures) {
        VUru::log(QStringLiteral("[DisplayPicker] no previews: a Wayland desktop shows its screen only through its "
                                 "own dialog"));
    }
    if (!m_options.camera) {
        // This function is called on m_queue and not on the widget's thread, and so must a
        // replacement given in the options be able to run there.
        m_options.camera = [](const std::vector<uint32_t>& ids) {
            return DisplayThumbnails::camera(ids, 480, platform::systemScreenGrabber(), platform::Bundle::identifier());
        };
    }
    // The items come sorted from left to right, and adding them in that order makes the row match
    // the arrangement of the screens.
    const auto icons = DisplayPickerIcons::items(m_displays);
    const auto labels = DisplayPickerLabel::labels(
        m_displays, m_options.screens ? *m_options.screens : DisplayPickerLabel::systemScreens(),
        m_options.hasBattery ? *m_options.hasBattery : DisplayPickerLabel::systemHasBattery());

    auto* column = new QVBoxLayout(this);
    // At the sides the devices' own shadow room is the padding: a full row (290 with its gaps,
    // 306 with the shadows) fits the in-call card's 320.
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(14);
    auto* title = new QLabel(QStringLiteral("Choose a display to share"), this);
    title->setObjectName(QStringLiteral("displayPickerTitle"));
    title->setFont(ui::theme::font(13, QFont::Medium));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    auto* row = new QHBoxLayout;
    // Each device widget has its own shadow room at both sides, so that much is taken off the gap:
    // with 8 a side, 18 - 16 leaves 2 between the widgets and 18 between the drawn devices.
    row->setSpacing(int(DisplayPickerIcons::gap - 2 * DisplayDeviceView::shadowRoom));
    row->addStretch(1);
    for (const auto& item : icons) {
        const auto info =
            std::find_if(m_displays.begin(), m_displays.end(), [&](const auto& d) { return d.id == item.id; });
        const auto found = labels.find(item.id);
        const DisplayPickerLabel label =
            found != labels.end() ? found->second
                                  : DisplayPickerLabel{QStringLiteral("Display"), DisplayPickerLabel::displaySymbol};
        const bool laptop = label.symbol == DisplayPickerLabel::laptopSymbol;
        // The cast keeps the division from being done in integers, and a display with no height
        // gets 1.6 instead of a division by zero.
        const double aspect = (info != m_displays.end() && info->frame.height() > 0)
                                  ? double(info->frame.width()) / info->frame.height()
                                  : 1.6;
        const uint32_t id = item.id;
        auto* button = new DeviceButton(
            [this, id](bool inside) {
                if (inside) {
                    setHovered(id);
                } else if (m_hoveredId == id) {
                    setHovered(std::nullopt);
                }
            },
            this);
        // The id is captured by value, since the loop variable is gone by the time of the click.
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (m_onSelect) {
                m_onSelect(id);
            }
        });
        button->setObjectName(QStringLiteral("displayChoice_%1").arg(id));
        const bool isMain = info != m_displays.end() && info->isMain;
        // Uses the full title, so a screen reader gets the whole name even where the caption below
        // is shortened.
        button->setAccessibleName(label.title + (isMain ? QStringLiteral(", primary display") : QString()));
        auto* stack = new QVBoxLayout(button);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6 - int(DisplayDeviceView::shadowRoom));
        auto* device = new DisplayDeviceView(
            DisplayDeviceShape(laptop ? DisplayDeviceShape::Kind::laptop : DisplayDeviceShape::Kind::monitor,
                               item.width, aspect),
            button);
        // Without pictures the device shows the display's size instead, for example "2560 × 1440",
        // which helps to tell similar displays apart.
        if (!*m_options.pictures && info != m_displays.end()) {
            device->setPlaceholderText(QStringLiteral("%1 \u00D7 %2").arg(info->width).arg(info->height));
        }
        stack->addWidget(device, 0, Qt::AlignHCenter);
        auto* caption = new QLabel(button);
        caption->setObjectName(QStringLiteral("displayCaption"));
        caption->setTextFormat(Qt::PlainText); // the monitor names itself
        caption->setText(label.title);
        caption->setFont(ui::theme::font(11, QFont::DemiBold));
        caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        caption->setWordWrap(true);
        // Its own width and the height of its lines, so the row never squeezes a name into a
        // narrower, taller block than it has room for; past two lines the name ends in "…".
        const int captionWidth = int(std::max(item.width, 70.0));
        caption->setFixedWidth(captionWidth);
        const QFontMetrics metrics(caption->font());
        QString shown = label.title;
        // Each pass cuts two characters off the length shown and adds the ellipsis, so the text
        // gets shorter by at least one: 20 characters become 18 and "…", then 17 and "…". It is
        // cut from the original title, so no second ellipsis builds up, and the size test ends the
        // loop when just one character is left.
        while (shown.size() > 1 && caption->heightForWidth(captionWidth) > 2 * metrics.lineSpacing() + 2) {
            shown = label.title.left(shown.size() - 2).trimmed() + QChar(0x2026);
            caption->setText(shown);
        }
        caption->setFixedHeight(caption->heightForWidth(captionWidth));
        stack->addWidget(caption, 0, Qt::AlignHCenter);
        row->addWidget(button, 0, Qt::AlignBottom);
        m_devices[id] = device;
        m_captions[id] = caption;
    }
    row->addStretch(1);
    column->addLayout(row);
}

DisplayPickerView::~DisplayPickerView()
{
    stopPreviews();
    m_queue->shutdown(); // a capture still running finishes; its pictures find the picker gone
}

void DisplayPickerView::setHovered(std::optional<uint32_t> id)
{
    m_hoveredId = id;
    const bool dark = calls::look::isDark(this);
    for (auto& [deviceId, device] : m_devices) {
        // An empty optional equals no id, so setHovered(std::nullopt) turns every highlight off.
        const bool on = id == deviceId;
        device->setHighlighted(on);
        if (auto* caption = qobject_cast<QLabel*>(m_captions[deviceId])) {
            QPalette pal = caption->palette();
            pal.setColor(QPalette::WindowText, on ? accent(dark) : calls::look::label(dark));
            caption->setPalette(pal);
        }
    }
}

void DisplayPickerView::setMenuOpen(bool open)
{
    // A repeated call with the same state must not restart running previews or reset their counts.
    if (open == m_menuOpen) {
        return;
    }
    m_menuOpen = open;
    // Done for opening as well, so that a new opening begins with no timer or camera left over
    // from an earlier one.
    stopPreviews();
    if (open && *m_options.pictures) {
        startPreviews();
    }
}

void DisplayPickerView::startPreviews()
{
    // The number marks this opening of the menu; the steps below carry it along and stop once it
    // is no longer the current one.
    const std::uint64_t generation = ++m_generation;
    std::vector<uint32_t> ids;
    for (const auto& d : m_displays) {
        ids.push_back(d.id);
    }
    // The camera is made and used on m_queue, while this side just holds the shared slot. A
    // capture that is still running keeps the slot alive after stopPreviews() has let go of it.
    auto slot = std::make_shared<std::optional<DisplayThumbnails::Camera>>();
    m_camera = slot;
    m_pictures = 0;
    m_captureSeconds = 0;
    m_queue->async([this, slot, ids, generation, make = m_options.camera] {
        *slot = make(ids); // prepared once per opening of the panel
        // Queued onto this widget's thread, because the generation, the counters and the widgets
        // are touched there and not on m_queue.
        QMetaObject::invokeMethod(
            this,
            [this, generation] {
                // The menu may have been closed while the camera was being prepared.
                if (generation != m_generation) {
                    return;
                }
                // Set once the camera is ready, so a menu closed before that logs neither
                // "previews on" nor "previews off".
                m_previewsOn = true;
                VUru::log(QStringLiteral("[DisplayPicker] previews on"));
                captureNext(generation);
            },
            Qt::QueuedConnection);
    });
}

void DisplayPickerView::captureNext(std::uint64_t generation)
{
    // Copied on the widget's thread, so the task does not read m_camera, which stopPreviews() may
    // reset at the same time.
    auto slot = m_camera;
    m_queue->async([this, slot, generation] {
        const auto t0 = std::chrono::steady_clock::now();
        // With no camera, or one that cannot capture, the round yields no images; applyPictures()
        // then changes no device but still sets the next pause.
        DisplayThumbnails::Images images =
            (*slot && (*slot)->capture) ? (*slot)->capture() : DisplayThumbnails::Images{};
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        QMetaObject::invokeMethod(
            this,
            [this, generation, images = std::move(images), seconds]() mutable {
                applyPictures(generation, std::move(images), seconds);
            },
            Qt::QueuedConnection);
    });
}

void DisplayPickerView::applyPictures(std::uint64_t generation, DisplayThumbnails::Images images, double seconds)
{
    if (generation != m_generation) {
        return; // the panel closed meanwhile: dropped, not counted
    }
    for (auto& [id, image] : images) {
        // Images for ids without a device in the row are skipped, and a device that got no image
        // in this round keeps its last picture.
        if (auto it = m_devices.find(id); it != m_devices.end()) {
            it->second->setThumbnail(image);
        }
    }
    ++m_pictures;
    m_captureSeconds += seconds;
    // The pause starts after the pictures are shown, so captures do not pile up: if one takes 0.2
    // s and the pause is 1 s, a new round begins about every 1.2 s.
    m_pause = m_clock.singleShot(
        platform::fromSeconds(m_options.refreshEvery),
        [this, generation] {
            if (generation == m_generation) {
                captureNext(generation);
            }
        },
        this);
}

void DisplayPickerView::stopPreviews()
{
    // Raised even when previews are not on yet, which also cancels a start whose camera is still
    // being prepared.
    ++m_generation;
    m_pause.cancel();
    m_camera.reset();
    if (!m_previewsOn) {
        return;
    }
    m_previewsOn = false;
    // m_pictures counts capture rounds, not single images: 4 rounds taking 0.5 s together give 125
    // ms. Zero rounds are possible when the menu closes during the first capture, hence the test
    // before dividing.
    const int average = m_pictures > 0 ? int(m_captureSeconds / m_pictures * 1000) : 0;
    VUru::log(QStringLiteral("[DisplayPicker] previews off: %1 pictures, %2 ms each").arg(m_pictures).arg(average));
}

} // namespace vornix::sharing
