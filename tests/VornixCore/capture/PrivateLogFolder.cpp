// Each test process of this folder keeps its diagnostic log in a folder of its own, so that
// tests running side by side never read or clear each other's lines.
#include <cstdlib>
#include <string>

namespace {

const bool kPrivateLogFolder = [] {
    const char* base = std::getenv("XDG_RUNTIME_DIR");
    std::string folder = std::string(base != nullptr ? base : "/tmp") + "/capture-test-XXXXXX";
    if (mkdtemp(folder.data()) != nullptr) {
        setenv("VORNIX_DATA_DIR", folder.c_str(), 1);
    }
    return true;
}();

} // namespace
