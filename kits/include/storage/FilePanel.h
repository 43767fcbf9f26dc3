#pragma once

// BFilePanel: the panel in which the user picks files to open (headless:
// nothing is shown on a screen). Showing the panel makes it ready to take a
// choice; the choice itself comes through Choose or Cancel, the stand-ins
// for the user's click on the panel's buttons, which a host or a test calls.
//
// Thread rule: safe from any thread. The hooks (WasHidden, SelectionChanged,
// SendMessage) and the ref filter run on the thread that calls Show, Hide,
// Choose or Cancel, without the panel's own lock held.
//
// Rules:
//  1. The panel keeps a copy of its message (SetMessage copies); without one
//     an open panel sends B_REFS_RECEIVED.
//  2. Without a target the panel sends to the application (be_app_messenger
//     at construction).
//  3. Choose is refused (B_NOT_ALLOWED) unless the panel is showing. Every
//     entry must exist (B_ENTRY_NOT_FOUND), be of an accepted flavour
//     (B_BAD_TYPE) and pass the ref filter (B_NOT_ALLOWED); more than one
//     entry needs multiple selection (B_BAD_VALUE). A refused choice sends
//     nothing and leaves the panel showing.
//  4. An accepted choice sends a copy of the message with the entries under
//     "refs" (B_REF_TYPE, in the order given) to the target, then hides the
//     panel if it hides when done. Choose returns what the send returned.
//  5. Node flavours: a directory is B_DIRECTORY_NODE, a symbolic link is
//     B_SYMLINK_NODE or, failing that, the flavour of what it points at;
//     anything else is B_FILE_NODE. Flavours 0 mean B_FILE_NODE.
//  6. Cancel sends B_CANCEL with "old_what" (the message's what) and
//     "source" (this panel) and hides the panel.
//  7. Only open panels take a choice here; a save panel's Choose answers
//     B_UNSUPPORTED (nothing in this system saves through a panel).
//  8. A host or a test that plays the user finds the panels that are showing
//     with BPrivate::for_each_showing_panel (private/storage/FilePanelPrivate.h).

#include <app/Messenger.h>
#include <storage/Entry.h>

#include <mutex>
#include <vector>

class BNode;
struct stat;

enum file_panel_mode {
	B_OPEN_PANEL,
	B_SAVE_PANEL,
};

enum file_panel_button {
	B_CANCEL_BUTTON,
	B_DEFAULT_BUTTON,
};

enum node_flavor {
	B_FILE_NODE = 0x01,
	B_SYMLINK_NODE = 0x02,
	B_DIRECTORY_NODE = 0x04,
	B_ANY_NODE = 0x07,
};

// Decides which entries a panel offers. `mimeType` is the entry's type
// attribute, or an empty text.
class BRefFilter {
public:
	virtual ~BRefFilter() = default;
	virtual bool Filter(const entry_ref* ref, BNode* node, struct stat* info,
		const char* mimeType) = 0;
};

class BFilePanel {
public:
	BFilePanel(file_panel_mode mode = B_OPEN_PANEL, BMessenger* target = nullptr,
		const entry_ref* directory = nullptr, uint32 nodeFlavors = 0,
		bool allowMultipleSelection = true, BMessage* message = nullptr,
		BRefFilter* filter = nullptr, bool modal = false, bool hideWhenDone = true);
	virtual ~BFilePanel();
	BFilePanel(const BFilePanel&) = delete;
	BFilePanel& operator=(const BFilePanel&) = delete;

	void Show();
	void Hide();
	bool IsShowing() const;

	// Hooks: the panel was hidden; the selection changed (before a send).
	virtual void WasHidden();
	virtual void SelectionChanged();
	// Sends the panel's message; the default sends `message` to `target`.
	virtual void SendMessage(const BMessenger* target, BMessage* message);

	BMessenger Messenger() const;
	void SetTarget(BMessenger target);
	// Copies `message` (null: back to the default message).
	void SetMessage(BMessage* message);

	file_panel_mode PanelMode() const { return fMode; }
	uint32 NodeFlavors() const { return fNodeFlavors; }
	bool AllowsMultipleSelection() const { return fAllowMultiple; }
	bool IsModal() const { return fModal; }

	// The filter stays its owner's.
	void SetRefFilter(BRefFilter* filter);
	BRefFilter* RefFilter() const;

	void SetPanelDirectory(const entry_ref* directory);
	void SetPanelDirectory(const char* directory);
	void GetPanelDirectory(entry_ref* directory) const;

	void SetHideWhenDone(bool hideWhenDone);
	bool HidesWhenDone() const;

	// The entries of the last accepted choice, one by one.
	void Rewind();
	status_t GetNextSelectedRef(entry_ref* ref);

	// The user picks these entries and presses the default button (rules 3,
	// 4 and 7).
	status_t Choose(const entry_ref& ref);
	status_t Choose(const entry_ref* refs, int32 count);
	// The user presses the cancel button (rule 6); B_NOT_ALLOWED unless
	// showing.
	status_t Cancel();

private:
	status_t _Accepts(const entry_ref& ref, BRefFilter* filter) const;
	void _HideLocked(std::unique_lock<std::mutex>& lock);

	mutable std::mutex fLock;
	file_panel_mode fMode;
	BMessenger fTarget;
	entry_ref fDirectory;
	uint32 fNodeFlavors;
	bool fAllowMultiple;
	BMessage* fMessage = nullptr;
	BRefFilter* fFilter;
	bool fModal;
	bool fHideWhenDone;
	bool fShowing = false;
	std::vector<entry_ref> fSelection;
	size_t fSelectionIndex = 0;
};
