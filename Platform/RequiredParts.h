#pragma once
// What a collaborator calls, it takes whole at construction: a part left out stops the assembly
// there, naming the class and the part, instead of doing nothing the first time it is needed.
#include <stdexcept>
#include <string>

namespace vornix::platform {

class RequiredParts {
public:
    explicit RequiredParts(const char* owner) : m_owner(owner) {}

    template <typename Part>
    const RequiredParts& need(const char* name, const Part& part) const
    {
        if (!part) {
            throw std::invalid_argument(std::string(m_owner) + " needs its part '" + name + "'");
        }
        return *this;
    }

private:
    const char* m_owner;
};

} // namespace vornix::platform
