#pragma once
// Who this user's contacts are and what they are called, as the presence list knows them. The
// session's collaborators ask it for the name to show for a peer. Main thread only.
#include <QString>

#include <optional>

namespace vornix::callflow {

class ContactNames {
public:
    virtual ~ContactNames() = default;

    virtual bool isContact(const QString& userId) const = 0;
    // The contact's name; none for anyone else.
    virtual std::optional<QString> contactName(const QString& userId) const = 0;
};

} // namespace vornix::callflow
