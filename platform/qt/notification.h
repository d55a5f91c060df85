// Desktop notices: a few words that the desktop shows beside whatever the user is doing, through
// the session's notification service (org.freedesktop.Notifications on the session bus).
#pragma once

#include <string_view>

namespace pm {

// Asks the notification service for a notice from "Vexlan", with the program's icon: summary
// over body, both plain text. Returns at once and never waits for the service: with no session
// bus, or no service on it, nothing is shown and nothing is said. On the GUI thread.
void ShowDesktopNotice(std::string_view summary, std::string_view body);

}  // namespace pm
