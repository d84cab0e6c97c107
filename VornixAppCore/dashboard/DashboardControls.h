#pragma once
// The dashboard's kit: page header, section label, the filled and the outlined button, the
// labelled text field, the toast capsule, and the page frame with the dashboard's margins. Every
// text is shown as plain text.
#include "Platform/Clock.h"
#include "VornixAppCore/ui/Labels.h"
#include "VornixAppCore/ui/Spinner.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <optional>

class QLineEdit;
class QFrame;
class QScrollArea;
class QVBoxLayout;

namespace vornix::dashboard {

class DashboardToast;

QFont dashboardFont(double pixels, QFont::Weight weight = QFont::Normal);

// The dashboard has the light look only, whatever the desktop's: its palette, and a window (the
// dashboard, its sheets) kept in it through every switch of look.
QPalette dashboardPalette();
void keepDashboardLook(QWidget* window);
// Labels that never interpret markup: the kit's one.
using ui::plainLabel;

// The 1 px hairline between a page's rows, black at 10 %.
QFrame* rowDivider(QWidget* parent);

// Title (24 px serif, semibold), optional subtitle, and the 40 x 2 accent bar, 8 apart.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    PageHeader(const QString& title, const std::optional<QString>& subtitle, QWidget* parent = nullptr);
};

// The caption, upper-cased, semibold, letter-spaced, in the rose colour.
QLabel* sectionLabel(const QString& text, QWidget* parent = nullptr);

// The filled main button: disabled while not enabled or loading, a white spinner while loading.
class PrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& title, QWidget* parent = nullptr,
                           platform::Clock& clock = platform::Clock::system());
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setAllowed(bool allowed);
    QColor fillColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    void applyEnabled();

    bool m_loading = false;
    bool m_allowed = true;
    bool m_hovering = false;
    ui::SpinnerAnimation m_spinner;
};

// The outlined button, regular or compact; never disables itself.
class SecondaryButton : public QAbstractButton {
    Q_OBJECT
public:
    SecondaryButton(const QString& title, bool compact, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_compact;
    bool m_hovering = false;
};

// Label, the value (an editable field, or plain text when read-only) and an optional note.
class DashboardTextField : public QWidget {
    Q_OBJECT
public:
    DashboardTextField(const QString& label, const std::optional<QString>& helperText, bool readOnly,
                       const QString& identifier, QWidget* parent = nullptr);
    QString text() const;
    void setText(const QString& text);
    // The editable field; none when read-only.

signals:
    void textEdited(const QString& text);
    void submitted();

private:
    QLineEdit* m_edit = nullptr;
    QLabel* m_value = nullptr;
};

// The toast capsule over the content area's top-right corner; hidden while there is no message.
class ToastView : public QWidget {
    Q_OBJECT
public:
    explicit ToastView(DashboardToast& toast, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refresh();

    DashboardToast& m_toast;
    QLabel* m_text;
    QLabel* m_icon;
};

// A page's frame: a vertical scroll area whose content has 48 px margins left and right, 24 above
// and 36 below, full width, aligned to the top.
struct PageFrame {
    QScrollArea* scroll;
    QWidget* content;
    QVBoxLayout* layout;
};
PageFrame makePageFrame(QWidget* parent);

} // namespace vornix::dashboard
