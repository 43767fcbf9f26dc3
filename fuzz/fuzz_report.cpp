// Report documents as a server, a file or standard input may bring them to
// the tools: the parser must reject what is not a report with a line and a
// reason, and never crash, hang or read outside the input.

#include <ReportParser.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	report::Report parsed;
	report::ParseError error;
	if (report::parse_report(std::string_view(reinterpret_cast<const char*>(data), size), &parsed,
			&error)
		!= B_OK) {
		if (error.message.empty())
			__builtin_trap();
	}
	return 0;
}
