#pragma once
// The application menu's "Session Logs…" item is there only while the signed-in account's logs are
// uploaded. Whether they are is known only once the account has been fetched, after the menu was
// built, so the item follows every sign-in change (and is checked again whenever the menu opens).
#include <functional>

class QAction;

namespace vornix::feedback {

// Keeps `item` shown (and so enabled) exactly while `canUpload` answers true. The following ends
// with the item.
void followLogUploads(QAction* item, std::function<bool()> canUpload);

} // namespace vornix::feedback
