#pragma once
// A shared library of the app's own loaded on first use rather than at every start (its own
// libraries come with it only then). The app looks for it in the folder of the library that asks
// for it, which holds it in the build tree and in the install tree alike. A module stays loaded
// for the rest of the process: what it made may still be in use anywhere. Any thread.
#include <QString>

#include <memory>

namespace vornix::platform {

class LoadableModule {
public:
    // The folder of the shared library or executable whose code or data holds `address`; empty
    // when it cannot be told.
    static QString folderOf(const void* address);
    // Loads the module at `path` with everything it needs; null with `error` set (the loader's
    // own words) when it cannot be loaded.
    static std::shared_ptr<LoadableModule> open(const QString& path, QString* error);

    // The address of an exported symbol; null with `error` set when the module has none.
    void* symbol(const char* name, QString* error) const;
    QString path() const { return m_path; }

    explicit LoadableModule(void* handle, QString path) : m_handle(handle), m_path(std::move(path)) {}

private:
    void* m_handle;
    QString m_path;
};

} // namespace vornix::platform
