#pragma once
// The three builds of one code base, told apart by their application id alone: the release
// build, a development build and a staging build. The variant names the app, colours its logo,
// badges its window icon and tints its tray icon; it never selects servers or features.
#include <QColor>
#include <QImage>
#include <QString>

#include <array>
#include <optional>

namespace vornix::shell {

enum class BuildVariant { production, dev, staging };

// ".dev" or ".local" at the end: dev; "com.vornix.staging" or ".staging" at the end: staging;
// anything else, or no id: production. Letter case counts.
BuildVariant buildVariantFrom(const std::optional<QString>& bundleId);
// The variant of this build's application id.
BuildVariant currentBuildVariant();

// The logo's six flat colours: orange for release and development builds, green for staging.
std::array<QColor, 6> flameColors(BuildVariant variant);

// A copy of `image` whose opaque parts take `color`, keeping its transparency.
QImage tinted(const QImage& image, const QColor& color);

class DevBuild {
public:
    // "Vornix", "Vornix Dev" or "Vornix Staging", read from the application id each time.
    static QString appDisplayName();
    static QString displayName(BuildVariant variant);
    // The badge of development and staging builds, drawn into a copy of `icon`: `text` in white
    // on a rounded rectangle of `color` in the lower right corner.
    static QImage iconWithBadge(const QImage& icon, const QString& text, const QColor& color);
    // Badges the application's window icon in a development or staging build (no icon: nothing).
    static void applyDockBadge();
};

} // namespace vornix::shell
