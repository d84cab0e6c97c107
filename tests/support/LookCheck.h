#pragma once
// Checks of a window's look at its size: texts cut off without a "…" mark, and texts too close in
// colour to what lies behind them. With VORNIX_SCREENS_DIR set, saveLook() writes the window's
// picture there for review (scripts/screenshots). Header-only: the tests that use it link the
// interface library.
#include "VornixAppCore/ui/Appearance.h"
#include "VornixAppCore/ui/TextFit.h"
#include "VornixAppCore/ui/Theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <string>
#include <vector>

namespace vornix::test {

inline std::string describeWidget(const QWidget* w, const QString& text)
{
    return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString())
           + " \"" + text.toStdString() + "\"";
}

// Every visible label or button of `window` whose text does not fit.
inline std::vector<std::string> cutTexts(QWidget* window)
{
    std::vector<std::string> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->width() <= 0) {
            continue;
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (ui::textIsCut(label)) {
                out.push_back(describeWidget(w, label->text()) + " in " + std::to_string(label->width()) + "x"
                              + std::to_string(label->height()));
            }
        } else if (ui::buttonTextIsCut(w)) {
            out.push_back(describeWidget(w, qobject_cast<QAbstractButton*>(w)->text()) + " in "
                          + std::to_string(w->width()));
        }
    }
    return out;
}

// Every visible label whose text colour differs from the window's pixels just outside its text
// (the label's top-left corner in the window's picture) by less than `minimum` contrast. Pixels
// that are not opaque (a translucent window's clear parts) tell nothing and are skipped.
inline std::vector<std::string> lowContrastTexts(QWidget* window, double minimum)
{
    std::vector<std::string> out;
    const QImage picture = window->grab().toImage();
    const double ratio = picture.width() > 0 ? double(picture.width()) / window->width() : 1.0;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().trimmed().isEmpty() || !label->pixmap().isNull()
            || label->width() <= 0) {
            continue;
        }
        const QPoint at = label->mapTo(window, QPoint(0, 0));
        const QPoint pixel(int(at.x() * ratio), int(at.y() * ratio));
        if (!picture.rect().contains(pixel)) {
            continue;
        }
        const QColor background = picture.pixelColor(pixel);
        if (background.alpha() < 250) {
            continue;
        }
        const QColor text = label->palette().color(QPalette::WindowText);
        const double contrast = ui::theme::contrastRatio(text, background);
        if (contrast < minimum) {
            out.push_back(describeWidget(label, label->text()) + " " + text.name(QColor::HexArgb).toStdString() + " on "
                          + background.name().toStdString() + " = " + std::to_string(contrast));
        }
    }
    return out;
}

// Saves the window's picture as <VORNIX_SCREENS_DIR>/<name>-<light|dark>.png when that is set.
inline void saveLook(QWidget* window, const QString& name)
{
    const QString dir = qEnvironmentVariable("VORNIX_SCREENS_DIR");
    if (dir.isEmpty()) {
        return;
    }
    QDir().mkpath(dir);
    window->grab().save(
        dir + u'/' + name
        + (ui::Appearance::shared().isDark() ? QStringLiteral("-dark.png") : QStringLiteral("-light.png")));
}

} // namespace vornix::test
