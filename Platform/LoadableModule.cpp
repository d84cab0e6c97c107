#include "Platform/LoadableModule.h"

#include <QFileInfo>

#include <dlfcn.h>

namespace vornix::platform {

namespace {

QString loaderError()
{
    const char* text = dlerror();
    return text != nullptr ? QString::fromLocal8Bit(text) : QStringLiteral("unknown error");
}

} // namespace

QString LoadableModule::folderOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') {
        return {};
    }
    return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
}

std::shared_ptr<LoadableModule> LoadableModule::open(const QString& path, QString* error)
{
    // Bound at once, so a missing library is an error here and not a crash at its first call;
    // kept to itself, so its symbols never stand in for another library's.
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            *error = loaderError();
        }
        return nullptr;
    }
    return std::make_shared<LoadableModule>(handle, path);
}

void* LoadableModule::symbol(const char* name, QString* error) const
{
    dlerror(); // a symbol may be null by right; only a fresh error says it is missing
    void* address = dlsym(m_handle, name);
    if (address == nullptr && error != nullptr) {
        *error = loaderError();
    }
    return address;
}

} // namespace vornix::platform
