#pragma once
// The About window (icon, name, version, copyright and a link to the acknowledgements) and the
// Acknowledgements window. Each is made on first use, brought forward while open instead of
// being made again, and forgotten when closed. Main thread only.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vornix::shell {

class AboutWindowController {
public:
    // `resourceFolders`: where "Acknowledgements.txt" is looked for, in order.
    explicit AboutWindowController(QStringList resourceFolders = defaultResourceFolders());

    void showAbout();
    void showAcknowledgements();

    QWidget* window() const { return m_window; }

    // "Version 2.4.1 (318)", "?" for a missing value.
    static QString versionString(const QString& shortVersion, const QString& buildNumber);
    static QString versionString();
    static QString copyrightString();
    QString loadAcknowledgementsText() const;

    // Installed resources first, then (development builds) the source tree's.
    static QStringList defaultResourceFolders();

private:
    QStringList m_resourceFolders;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_acknowledgementsWindow;
};

} // namespace vornix::shell
