#pragma once

// The file panels that are showing, as a user would see them on the screen:
// a host or a test acting as the user finds the panel here and makes its
// choice through BFilePanel::Choose or Cancel.
//
// Thread rule: safe from any thread.

#include <functional>

class BFilePanel;

namespace BPrivate {

// Calls `visit` for each showing panel, in the order they were shown, until
// it returns false. Runs under the list's lock: a panel is not deleted while
// it is visited, and `visit` may use it (Choose, Cancel, Hide, ...).
void for_each_showing_panel(const std::function<bool(BFilePanel*)>& visit);

} // namespace BPrivate
