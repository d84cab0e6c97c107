#pragma once
// Labels for text that comes from outside (names, peers' and the service's texts): always shown as
// typed, never read as markup.
#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace vornix::ui {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);
void setLabelColour(QLabel* label, const QColor& colour);

} // namespace vornix::ui
