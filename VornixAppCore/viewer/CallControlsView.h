#pragma once
// The viewer window's toolbar: the sharing peer's name with its muted sign, then mute, the tools
// (remote control, scribble with its colour picker), send file, fit, and the red end-call capsule.
// It only reports clicks through its callbacks and is restyled from the state its owner pushes.
// A press held 0.5 s on the scribble button opens the colour picker and is not also a click.
// Main thread only.
#include "VornixCore/collaboration/InkMessage.h"
#include "VornixCore/collaboration/RemoteControlPolicy.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QTimer;
class QToolButton;
class QPushButton;

namespace vornix::viewer {

class CallControlsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int longPressMs = 500;

    explicit CallControlsView(QWidget* parent = nullptr);
    ~CallControlsView() override;

    std::function<void()> onMuteToggle;
    std::function<void()> onControlToggle;
    std::function<void()> onDrawToggle;
    std::function<void()> onEndCall;
    std::function<void()> onSendFile;
    std::function<void()> onFitToWindow;
    std::function<void(const collaboration::InkColor&)> onColorSelected;
    std::function<collaboration::InkColor()> currentInkColor;

    void setPeerName(const QString& name);
    QString peerName() const;
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }
    void setRemoteMuted(bool muted);

    collaboration::ViewerControlButton controlButtonMode = collaboration::ViewerControlButton::takeControl;
    void updateControlButtonImage();
    bool isDrawing = false;
    bool isMomentaryDrawing = false;
    void updateDrawButtonImage();

    // After the share ended: every control off and faded, the peer's name unchanged.
    void disableAll();
    // Opens the colour picker under the scribble button, or closes it when it shows.
    void showColorPicker();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyEndLook();
    QToolButton* makeButton(const QString& objectName, const QString& designSymbol, const QString& tip);
    void drawTapped();
    void pick(const collaboration::InkColor& color);

    QLabel* m_peerName = nullptr;
    QWidget* m_remoteMuteIcon = nullptr;
    QToolButton* m_mute = nullptr;
    QToolButton* m_control = nullptr;
    QToolButton* m_draw = nullptr;
    QToolButton* m_sendFile = nullptr;
    QToolButton* m_fit = nullptr;
    QPushButton* m_end = nullptr;
    QTimer* m_longPress = nullptr;
    bool m_longPressFired = false;
    bool m_muted = false;
    QPointer<QWidget> m_colorPanel;
};

// The control button's text for a mode ("Take Control", "Cancel Request", "Stop Controlling").
QString controlModeText(collaboration::ViewerControlButton mode);

} // namespace vornix::viewer
