#pragma once
// The six-digit code field: six boxes with one character each over one hidden single-line field
// that holds the keyboard focus and takes typing and pasting. The view owns no code text: it
// edits its owner's text through a binding and calls onCommit when that text reaches six
// characters (and on Return with six). Filtering what is typed is the owner's work.
//
// Threads: main thread only.
#include <QString>
#include <QWidget>

#include <functional>

#include "Platform/Clock.h"

class QLineEdit;

namespace vornix::signin {

class SignInViewModel;

struct CodeBinding {
    std::function<QString()> get;
    std::function<void(const QString&)> set;
};

class CodeInputView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLength = 6;
    static constexpr int kBoxWidth = 36;
    static constexpr int kBoxHeight = 42;
    static constexpr int kSpacing = 6;
    static constexpr double kFocusDelaySeconds = 0.15;

    CodeInputView(CodeBinding code, std::function<void()> onCommit, platform::Clock& clock = platform::Clock::system(),
                  QWidget* parent = nullptr);
    // Bound to the sign-in model's code, its filter and its submit.
    static CodeInputView* forModel(SignInViewModel& model, platform::Clock& clock = platform::Clock::system(),
                                   QWidget* parent = nullptr);

    // The owner's text changed (by any path): the boxes follow, and six characters commit.
    void sync();

    // The character at `index` (user-perceived), or empty past the end.
    QString characterAt(int index) const;
    // The box marked as the place of the next character, or -1 for none.
    int activeBox() const;
    bool isFocused() const;
    // Asks for the focus a moment from now.
    void requestFocus();
    QLineEdit* field() const { return m_field; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QStringList characters() const;
    QRect rowRect() const;

    CodeBinding m_code;
    std::function<void()> m_onCommit;
    platform::Clock& m_clock;
    QLineEdit* m_field;
    QString m_seen; // the owner's text as last seen, so that only a change commits
};

} // namespace vornix::signin
