#pragma once

// The clipboard "overhear" through which the add-on publishes its looper, as
// tests reset and inspect it. Safe from any thread.

namespace testing_support {

// Empties the clipboard; a test fails if it cannot be locked.
void clear_overhear_clipboard();

// Whether the clipboard holds a messenger whose target still exists.
bool published_messenger_is_valid();

} // namespace testing_support
