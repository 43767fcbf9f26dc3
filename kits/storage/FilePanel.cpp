/*
 * Keeps the state of file panels and turns a choice or a cancellation into a message to the
 * panel's target. Show enters a panel in a shared list that for_each_showing_panel walks; hiding
 * or destroying it takes it out. Choose checks the refs, stores them as the selection, sends them
 * and may then hide the panel, while Cancel sends its message and hides. A panel's own lock is
 * released before the filter, the hooks and the list are used, so that these can call back into
 * the panel.
 */
#include <storage/FilePanel.h>

#include <private/storage/FilePanelPrivate.h>

#include "FileSystem.h"

#include <app/AppDefs.h>
#include <app/Application.h>
#include <storage/Node.h>
#include <storage/NodeInfo.h>
#include <storage/Path.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include <sys/stat.h>

namespace {

// What the default SendMessage hook got from the send, for the Choose or
// Cancel that called it on this thread.
thread_local status_t sSendStatus = B_OK;

// The showing panels. Never taken while a panel's own lock is held (the
// visitor of for_each_showing_panel takes the panel's lock under it).
std::recursive_mutex sShowingLock;
// Borrowed pointers, each at most once. The mutex above is recursive so that a visitor can show or
// hide panels, which takes it again on the same thread.
std::vector<BFilePanel*> sShowing;

void add_showing(BFilePanel* panel)
{
	std::lock_guard lock(sShowingLock);
	// A Hide that came in between wins.
	if (panel->IsShowing() && std::find(sShowing.begin(), sShowing.end(), panel) == sShowing.end())
		sShowing.push_back(panel);
}

void remove_showing(BFilePanel* panel)
{
	std::lock_guard lock(sShowingLock);
	sShowing.erase(std::remove(sShowing.begin(), sShowing.end(), panel), sShowing.end());
}

// BEntry does not follow links for these tests, so a link to a directory counts as a link. What is
// neither directory nor link counts as a file.
uint32 flavour_of(const BEntry& entry)
{
	if (entry.IsDirectory())
		return B_DIRECTORY_NODE;
	if (entry.IsSymLink())
		return B_SYMLINK_NODE;
	return B_FILE_NODE;
}

} // namespace

// The message is copied, but the filter is only borrowed: the panel never deletes it, so it must
// outlive its use here. No flavours at all means files only.
BFilePanel::BFilePanel(file_panel_mode mode, BMessenger* target, const entry_ref* directory,
	uint32 nodeFlavors, bool allowMultipleSelection, BMessage* message, BRefFilter* filter,
	bool modal, bool hideWhenDone)
	: fMode(mode),
	  fTarget(target != nullptr ? *target : be_app_messenger),
	  fNodeFlavors(nodeFlavors != 0 ? nodeFlavors : static_cast<uint32>(B_FILE_NODE)),
	  fAllowMultiple(allowMultipleSelection),
	  fMessage(message != nullptr ? new BMessage(*message) : nullptr),
	  fFilter(filter),
	  fModal(modal),
	  fHideWhenDone(hideWhenDone)
{
	if (directory != nullptr)
		fDirectory = *directory;
	else
		get_ref_for_path("/boot/home", &fDirectory);
}

BFilePanel::~BFilePanel()
{
	remove_showing(this);
	delete fMessage;
}

void BFilePanel::Show()
{
	{
		// The block ends the panel's lock before add_showing, which takes the list's lock first
		// and then the panel's through IsShowing.
		std::lock_guard lock(fLock);
		fShowing = true;
	}
	add_showing(this);
}

void BFilePanel::Hide()
{
	std::unique_lock lock(fLock);
	_HideLocked(lock);
}

// Enters and returns with the lock held but gives it up in between, so callers must not rely on
// fields they read before. Clearing fShowing first makes a second Hide return at once, and
// WasHidden runs once for each hiding.
void BFilePanel::_HideLocked(std::unique_lock<std::mutex>& lock)
{
	if (!fShowing)
		return;
	fShowing = false;
	lock.unlock();
	remove_showing(this);
	WasHidden();
	lock.lock();
}

bool BFilePanel::IsShowing() const
{
	std::lock_guard lock(fLock);
	return fShowing;
}

void BFilePanel::WasHidden()
{
}

void BFilePanel::SelectionChanged()
{
}

void BFilePanel::SendMessage(const BMessenger* target, BMessage* message)
{
	sSendStatus = target->SendMessage(message);
}

BMessenger BFilePanel::Messenger() const
{
	std::lock_guard lock(fLock);
	return fTarget;
}

void BFilePanel::SetTarget(BMessenger target)
{
	std::lock_guard lock(fLock);
	fTarget = target;
}

void BFilePanel::SetMessage(BMessage* message)
{
	// Copied before the lock is taken and the old message deleted, so a failing allocation changes
	// nothing.
	BMessage* copy = message != nullptr ? new BMessage(*message) : nullptr;
	std::lock_guard lock(fLock);
	delete fMessage;
	fMessage = copy;
}

void BFilePanel::SetRefFilter(BRefFilter* filter)
{
	std::lock_guard lock(fLock);
	fFilter = filter;
}

BRefFilter* BFilePanel::RefFilter() const
{
	std::lock_guard lock(fLock);
	return fFilter;
}

void BFilePanel::SetPanelDirectory(const entry_ref* directory)
{
	std::lock_guard lock(fLock);
	fDirectory = directory != nullptr ? *directory : entry_ref();
}

void BFilePanel::SetPanelDirectory(const char* directory)
{
	entry_ref ref;
	if (directory == nullptr || get_ref_for_path(directory, &ref) != B_OK)
		return;
	SetPanelDirectory(&ref);
}

void BFilePanel::GetPanelDirectory(entry_ref* directory) const
{
	if (directory == nullptr)
		return;
	std::lock_guard lock(fLock);
	*directory = fDirectory;
}

void BFilePanel::SetHideWhenDone(bool hideWhenDone)
{
	std::lock_guard lock(fLock);
	fHideWhenDone = hideWhenDone;
}

bool BFilePanel::HidesWhenDone() const
{
	std::lock_guard lock(fLock);
	return fHideWhenDone;
}

void BFilePanel::Rewind()
{
	std::lock_guard lock(fLock);
	fSelectionIndex = 0;
}

// Each call moves on by one. Choose and Rewind start again at the first ref.
status_t BFilePanel::GetNextSelectedRef(entry_ref* ref)
{
	if (ref == nullptr)
		return B_BAD_VALUE;
	std::lock_guard lock(fLock);
	if (fSelectionIndex >= fSelection.size())
		return B_ENTRY_NOT_FOUND;
	*ref = fSelection[fSelectionIndex++];
	return B_OK;
}

status_t BFilePanel::_Accepts(const entry_ref& ref, BRefFilter* filter) const
{
	BEntry entry(&ref, false);
	if (entry.InitCheck() != B_OK || !entry.Exists())
		return B_ENTRY_NOT_FOUND;

	uint32 flavour = flavour_of(entry);
	// Where links are not wanted themselves, the target's kind counts: a link to a directory in a
	// files-only panel becomes a directory and gives B_BAD_TYPE, as does a link without a target.
	if (flavour == B_SYMLINK_NODE && !(fNodeFlavors & B_SYMLINK_NODE)) {
		BEntry target(&ref, true);
		if (target.InitCheck() != B_OK || !target.Exists())
			return B_BAD_TYPE;
		flavour = flavour_of(target);
	}
	if (!(fNodeFlavors & flavour))
		return B_BAD_TYPE;

	if (filter != nullptr) {
		BPath path(&entry);
		struct stat info = {};
		if (path.InitCheck() != B_OK || BPrivate::fs_host_lstat(path.Path(), &info) != B_OK)
			return B_ENTRY_NOT_FOUND;
		BNode node(&ref);
		char type[B_MIME_TYPE_LENGTH] = "";
		BNodeInfo nodeInfo(&node);
		// A node without a readable type is not refused; the filter gets an empty type and
		// decides.
		if (nodeInfo.InitCheck() != B_OK || nodeInfo.GetType(type) != B_OK)
			type[0] = '\0';
		if (!filter->Filter(&ref, &node, &info, type))
			return B_NOT_ALLOWED;
	}
	return B_OK;
}

status_t BFilePanel::Choose(const entry_ref& ref)
{
	return Choose(&ref, 1);
}

// All or nothing: one refused ref ends the call before the selection changes or anything is sent.
status_t BFilePanel::Choose(const entry_ref* refs, int32 count)
{
	std::unique_lock lock(fLock);
	if (fMode != B_OPEN_PANEL)
		return B_UNSUPPORTED;
	if (!fShowing)
		return B_NOT_ALLOWED;
	if (refs == nullptr || count < 1 || (count > 1 && !fAllowMultiple))
		return B_BAD_VALUE;
	// Taken while locked, so that a setter called during the checks affects the next choice and
	// not this one.
	BRefFilter* filter = fFilter;
	BMessage message(fMessage != nullptr ? BMessage(*fMessage) : BMessage(B_REFS_RECEIVED));
	BMessenger target = fTarget;
	lock.unlock();

	for (int32 i = 0; i < count; i++) {
		if (status_t status = _Accepts(refs[i], filter); status != B_OK)
			return status;
	}
	for (int32 i = 0; i < count; i++)
		message.AddRef("refs", &refs[i]);

	lock.lock();
	// Stored before SelectionChanged, so that the hook can read the new refs through
	// GetNextSelectedRef.
	fSelection.assign(refs, refs + count);
	fSelectionIndex = 0;
	lock.unlock();
	SelectionChanged();

	// An overridden hook may never set the status, so an earlier send's result must not remain.
	sSendStatus = B_OK;
	SendMessage(&target, &message);
	status_t status = sSendStatus;

	lock.lock();
	// Read after the send, so a change made meanwhile counts. A failed send does not keep the
	// panel open.
	if (fHideWhenDone)
		_HideLocked(lock);
	return status;
}

status_t BFilePanel::Cancel()
{
	std::unique_lock lock(fLock);
	if (!fShowing)
		return B_NOT_ALLOWED;
	BMessage message(B_CANCEL);
	// Tells the target which message the panel would have sent: the what of the set message, or
	// B_REFS_RECEIVED without one.
	message.AddInt32("old_what",
		static_cast<int32>(fMessage != nullptr ? fMessage->what : uint32(B_REFS_RECEIVED)));
	message.AddPointer("source", this);
	BMessenger target = fTarget;
	lock.unlock();

	sSendStatus = B_OK;
	SendMessage(&target, &message);
	status_t status = sSendStatus;

	lock.lock();
	_HideLocked(lock);
	return status;
}

void BPrivate::for_each_showing_panel(const std::function<bool(BFilePanel*)>& visit)
{
	std::lock_guard lock(sShowingLock);
	// Visitors may change the list, so the walk uses a copy and checks before each visit that the
	// panel is still listed. A panel hidden by an earlier visit is skipped, and one shown during
	// the walk is not visited.
	std::vector<BFilePanel*> panels = sShowing;
	for (BFilePanel* panel : panels) {
		if (std::find(sShowing.begin(), sShowing.end(), panel) == sShowing.end())
			continue;
		if (!visit(panel))
			break;
	}
}
