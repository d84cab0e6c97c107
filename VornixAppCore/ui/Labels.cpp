/*
 * Makes labels whose format is set to plain text before the text arrives, and colours them through
 * the palette.
 */
#include "VornixAppCore/ui/Labels.h"

#include <QLabel>
#include <QPalette>

namespace vornix::ui {

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setLabelColour(label, colour);
    return label;
}

void setLabelColour(QLabel* label, const QColor& colour)
{
    // Starts from the label's own palette, so its other colours stay.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

} // namespace vornix::ui
