/*
 * Starts a report module as not yet run and renders its header element only while its status is
 * B_OK.
 */
#include "Module.h"

Module::Module(const char* name)
	: BHandler(name),
	  status(B_NO_INIT),
	  date(0)
{
}

Module::~Module() = default;

BString Module::HeaderXML() const
{
	BString header;
	if (status != B_OK)
		return header;
	const char* name = Name();
	header << "<module><name>" << (name != nullptr ? name : "") << "</name><date>" << date
		   << "</date></module>";
	return header;
}
