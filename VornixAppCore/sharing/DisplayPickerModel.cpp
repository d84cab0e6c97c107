/*
 * Turns the list of displays into the sizes, captions and outlines the picker draws, without any
 * widgets. items() orders and scales the row, labels() matches each display to a system screen by
 * frame and passes the captions to numberDuplicates(), and DisplayDeviceShape lays out one device
 * from a width and an aspect ratio. The results for a display are joined by its id. Two small
 * functions read the real screens and the battery, so the rest can be run with given values.
 */
#include "VornixAppCore/sharing/DisplayPickerModel.h"

#include "Platform/PowerSupply.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace vornix::sharing {

std::vector<DisplayPickerIcons::Item> DisplayPickerIcons::items(const std::vector<capture::DisplayInfo>& displays)
{
    double widest = 0;
    for (const auto& d : displays) {
        widest = std::max(widest, double(d.frame.width()));
    }
    // Also guards the arithmetic below: the widths are divided by `widest`, and the gap count is
    // the unsigned size minus one.
    if (displays.empty() || widest <= 0) {
        return {};
    }
    std::vector<capture::DisplayInfo> sorted = displays;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        if (a.frame.x() != b.frame.x()) {
            return a.frame.x() < b.frame.x();
        }
        return a.frame.y() < b.frame.y();
    });
    std::vector<Item> out;
    double sum = 0;
    for (const auto& d : sorted) {
        // Widths are relative to the widest display, with a floor of 0.6. For 2560 and 1280 the
        // ratios are 1 and 0.5, the second is raised to 0.6, and the drawn widths are 110 and 66.
        const double width = std::max(d.frame.width() / widest, minRatio) * maxWidth;
        out.push_back({d.id, width});
        sum += width;
    }
    const double gaps = gap * double(out.size() - 1);
    if (sum + gaps > rowWidth) {
        // The gaps keep their size and the devices take up the shrinking. Three equal displays
        // need 330 + 36 = 366, so each is scaled by (290 - 36) / 330 to about 84.7. The 0.6 floor
        // is applied before this, so a scaled device can end up narrower than 66.
        const double scale = (rowWidth - gaps) / sum;
        for (auto& item : out) {
            item.width *= scale;
        }
    }
    return out;
}

bool DisplayPickerLabel::isBuiltInConnector(const QString& outputName)
{
    // Just the start of the name is compared, ignoring case: "eDP-1" matches, "DP-1" does not.
    for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
        if (outputName.startsWith(QLatin1String(prefix), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

std::map<uint32_t, DisplayPickerLabel> DisplayPickerLabel::labels(const std::vector<capture::DisplayInfo>& displays,
                                                                  const std::vector<Screen>& screens, bool hasBattery)
{
    std::vector<Record> records;
    for (const auto& d : displays) {
        std::optional<QString> name;
        bool builtIn = false;
        for (const auto& s : screens) {
            // The whole rectangle must be equal, position included. A display with no such screen
            // keeps no name and counts as external, so it becomes "Display".
            if (s.geometry == d.frame) {
                // Spaces and tabs only: a name is never several lines long anyway.
                QString trimmed = s.modelName;
                while (!trimmed.isEmpty() && (trimmed.front() == u' ' || trimmed.front() == u'\t')) {
                    trimmed.remove(0, 1);
                }
                while (!trimmed.isEmpty() && (trimmed.back() == u' ' || trimmed.back() == u'\t')) {
                    trimmed.chop(1);
                }
                // A blank name counts as none, so the generic captions below apply instead of an
                // empty one.
                name = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
                builtIn = s.builtIn;
            }
        }
        DisplayPickerLabel label;
        // A built-in panel on a machine with a battery is called "Laptop" whatever its model name;
        // without a battery the name is used.
        if (builtIn && hasBattery) {
            label = {QStringLiteral("Laptop"), laptopSymbol};
        } else if (builtIn) {
            label = {name.value_or(QStringLiteral("Built-in display")), desktopSymbol};
        } else {
            label = {name.value_or(QStringLiteral("Display")), displaySymbol};
        }
        records.push_back({d.id, label, double(d.frame.x())});
    }
    return numberDuplicates(records);
}

std::map<uint32_t, DisplayPickerLabel> DisplayPickerLabel::numberDuplicates(const std::vector<Record>& records)
{
    std::map<QString, std::vector<Record>> groups;
    for (const auto& r : records) {
        groups[r.label.title].push_back(r);
    }
    std::map<uint32_t, DisplayPickerLabel> out;
    for (auto& [title, group] : groups) {
        if (group.size() == 1) {
            out[group[0].id] = group[0].label;
            continue;
        }
        // Two records titled "Display" at minX 1920 and 0 become "Display (2)" and "Display (1)";
        // at equal minX the input order decides. A title that occurs once stays without a number.
        std::stable_sort(group.begin(), group.end(), [](const Record& a, const Record& b) { return a.minX < b.minX; });
        for (std::size_t k = 0; k < group.size(); ++k) {
            out[group[k].id] = {QStringLiteral("%1 (%2)").arg(title).arg(k + 1), group[k].label.symbol};
        }
    }
    return out;
}

std::vector<DisplayPickerLabel::Screen> DisplayPickerLabel::systemScreens()
{
    std::vector<Screen> out;
    for (const QScreen* screen : QGuiApplication::screens()) {
        out.push_back({screen->geometry(), screen->model(), isBuiltInConnector(screen->name())});
    }
    return out;
}

bool DisplayPickerLabel::systemHasBattery()
{
    return platform::hasInternalBattery();
}

DisplayDeviceShape::DisplayDeviceShape(Kind kind, double w, double screenAspect)
{
    // The aspect is a divisor below, so zero, negative, infinite and NaN values are replaced
    // first.
    const double a = (std::isfinite(screenAspect) && screenAspect > 0) ? screenAspect : 1.6;
    if (kind == Kind::monitor) {
        // For w = 110 and aspect 1.6 the border is 2.75, the screen 104.5 by about 65.3 and the
        // bezel about 70.8 high; a neck of 11 and a foot of 3.08 bring the height to about 84.9.
        // The minimums keep the parts visible on small devices.
        const double b = std::max(0.025 * w, 2.0);
        const double screenH = (w - 2 * b) / a;
        bezel = QRectF(0, 0, w, 2 * b + screenH);
        screen = QRectF(b, b, w - 2 * b, screenH);
        const QRectF neck((w - 0.15 * w) / 2, bezel.bottom(), 0.15 * w, std::max(0.1 * w, 5.0));
        const QRectF foot((w - 0.4 * w) / 2, neck.bottom(), 0.4 * w, std::max(0.028 * w, 2.5));
        stand = {neck, foot};
        height = foot.bottom();
        return;
    }
    const double lid = 0.84 * w;
    // The base takes the full width and the lid is centred over it: for w = 110 the lid is 92.4
    // wide and starts at 8.8. A view can regain the full width as the bezel's width plus twice its
    // x.
    const double lidX = (w - lid) / 2;
    const double b = std::max(0.03 * lid, 2.0);
    const double screenH = (lid - 2 * b) / a;
    bezel = QRectF(lidX, 0, lid, 2 * b + screenH);
    screen = QRectF(lidX + b, b, lid - 2 * b, screenH);
    const double n = std::max(0.13 * screen.width(), 5.0);
    notch = QRectF(screen.center().x() - n / 2, screen.top(), n, std::max(0.9 * b, 1.5));
    const QRectF base(0, bezel.bottom(), w, std::max(0.045 * w, 3.5));
    stand = {base};
    height = base.bottom();
}

} // namespace vornix::sharing
