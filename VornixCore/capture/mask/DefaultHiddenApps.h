#pragma once
// The applications hidden from the shared picture until the user says otherwise: messaging, mail,
// calendar and password managers, named by their desktop-file ids as Debian and Flathub install
// them. This is the one place the set is written down; docs/APP_MASKING.md lists it for users.
#include <QString>

#include <set>

namespace vornix::capture {

const std::set<QString>& defaultHiddenApplicationIDs();

} // namespace vornix::capture
