#pragma once

// The clipboard "overhear" through which the add-on publishes its looper, as
// tests reset and inspect it. Safe from any thread.

namespace testing_support {

// Empties the clipboard; a test fails if it cannot be locked.
void ClearOverhearClipboard();

// Whether the clipboard holds a messenger whose target still exists.
bool PublishedMessengerIsValid();

} // namespace testing_support
