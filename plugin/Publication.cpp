/*
 * Publishes or withdraws the logger through one shared clipboard rewrite, where a null messenger
 * means commit it empty.
 */
#include "Publication.h"

#include <app/Clipboard.h>

namespace BPrivate {

namespace {

status_t replace_publication(const BMessenger* logger)
{
	BClipboard clipboard(kPublicationClipboard, false);
	if (!clipboard.Lock())
		return B_ERROR;
	clipboard.Clear();
	status_t status = B_OK;
	if (logger != nullptr)
		status = clipboard.Data()->AddMessenger("messenger", *logger);
	// Clear and AddMessenger change only this object's local data, so skipping Commit after a
	// failed add leaves the earlier publication standing.
	if (status == B_OK)
		status = clipboard.Commit();
	clipboard.Unlock();
	return status;
}

} // namespace

status_t publish_logger(const BMessenger& logger)
{
	return replace_publication(&logger);
}

status_t withdraw_logger()
{
	return replace_publication(nullptr);
}

} // namespace BPrivate
