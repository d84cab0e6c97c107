#pragma once
// The project's own symbols: small single-colour SVG drawings on a 24-unit grid in
// VornixAppCore/ui/symbols/, built into the binary and tinted when they are painted. Black in a
// file is the shape; white details are cut out of it, so a tinted symbol shows what lies behind.
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vornix::ui {

// Every symbol name, sorted ("mic", "mic-off", "phone-end", ...).
QStringList symbolNames();
bool hasSymbol(const QString& name);

// Our symbol for a symbol name the design uses ("mic.slash.fill" -> "mic-off"); empty when the
// design's name has no drawing of ours.
QString symbolForDesignName(const QString& designName);

// The symbol drawn in a square of `logicalSize` pixels in `tint`, at `devicePixelRatio`. An unknown
// name gives a null image and one log line per name.
QImage symbolImage(const QString& name, int logicalSize, const QColor& tint, qreal devicePixelRatio = 1.0);
QPixmap symbolPixmap(const QString& name, int logicalSize, const QColor& tint, qreal devicePixelRatio = 1.0);
// An icon for menus and tool buttons: the tint when enabled, the tint at the disabled opacity when not.
QIcon symbolIcon(const QString& name, const QColor& tint);

// A widget that paints one symbol, centred, in its tint.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    explicit SymbolView(const QString& name = {}, int size = 16, const QColor& tint = Qt::black,
                        QWidget* parent = nullptr);
    QString symbol() const { return m_name; }
    void setSymbol(const QString& name);
    void setTint(const QColor& tint);
    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    int m_size;
    QColor m_tint;
};

} // namespace vornix::ui
