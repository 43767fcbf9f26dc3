// Fetching the report from OverhearServer and reading it from files and
// streams; see DocumentSource.h.

#include "DocumentSource.h"

#include <app/AppDefs.h>
#include <app/Application.h>
#include <app/Message.h>
#include <app/Messenger.h>
#include <private/storage/WholeFile.h>

#include <cerrno>
#include <cstring>

namespace report {

namespace {

constexpr uint32 kFetchMessage = 'rpf0';
constexpr const char* kServerSignature = "application/x-vnd.QVX.overhear.server";
constexpr bigtime_t kDeliveryTimeout = 1000000;
constexpr bigtime_t kReplyTimeout = 4000000;

// True for an empty text as well, since find_first_not_of then finds nothing and gives npos.
bool Blank(const std::string& text)
{
	return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Asks once from the application's thread, as OverhearClient does, then
// quits. Runs on the application's thread only; the result is read after
// Run has returned.
class FetchApplication : public BApplication {
public:
	explicit FetchApplication(const char* signature)
		: BApplication(signature)
	{
		// Posted before Run is called, so it waits in the queue and the asking happens inside the
		// message loop.
		PostMessage(kFetchMessage);
	}

	void MessageReceived(BMessage* message) override
	{
		if (message->what != kFetchMessage) {
			BApplication::MessageReceived(message);
			return;
		}
		// The status is stored before the quit request is posted, and that request is posted
		// whatever the outcome: without it Run in FetchFromServer would not return.
		fStatus = _Ask();
		PostMessage(B_QUIT_REQUESTED);
	}

	SourceStatus Status() const { return fStatus; }
	const std::string& Document() const { return fDocument; }

private:
	SourceStatus _Ask()
	{
		BMessenger server(kServerSignature, -1);
		if (!server.IsValid())
			return SourceStatus::kNoServer;
		BMessage request(B_GET_PROPERTY);
		// The result of SendMessage is not looked at. The reply starts with a code other than
		// B_REPLY, so only a real answer that also carries a "result" string passes the test
		// below; a server reply sent without its document counts as kNoAnswer.
		BMessage reply('NONE');
		request.AddSpecifier("data-XML");
		server.SendMessage(&request, &reply, kDeliveryTimeout, kReplyTimeout);
		const char* document;
		if (reply.what != B_REPLY || reply.FindString("result", &document) != B_OK)
			return SourceStatus::kNoAnswer;
		// Copied because the pointer leads into `reply`, which is gone when this function returns.
		fDocument = document;
		return Blank(fDocument) ? SourceStatus::kNoAnswer : SourceStatus::kOk;
	}

	// Stands if the loop ends before the fetch message has been handled.
	SourceStatus fStatus = SourceStatus::kNoAnswer;
	std::string fDocument;
};

} // namespace

SourceStatus FetchFromServer(const char* ownSignature, std::string* document)
{
	// Lives until this function returns, so the text has to be copied out first. `*document` is
	// also written when the fetch fails, with an empty or blank text, but is left alone when
	// InitCheck fails.
	FetchApplication application(ownSignature);
	if (application.InitCheck() != B_OK)
		return SourceStatus::kNoServer;
	application.Run();
	*document = application.Document();
	return application.Status();
}

SourceStatus ReadDocumentFile(const std::string& path, std::string* document, std::string* why)
{
	std::string reason;
	// B_NO_MEMORY is taken to mean that the size limit was passed and gets its own wording below;
	// other failures keep the reader's reason if it gave one.
	status_t status = BPrivate::read_whole_file(path, kMaxDocumentSize, document, &reason);
	if (status != B_OK) {
		*why = status == B_NO_MEMORY
			? path + ": larger than a report can be"
			: path + ": " + (reason.empty() ? std::string("cannot be read") : reason);
		return SourceStatus::kUnreadable;
	}
	return Blank(*document) ? SourceStatus::kEmpty : SourceStatus::kOk;
}

SourceStatus ReadDocumentStream(FILE* stream, std::string* document, std::string* why)
{
	document->clear();
	char block[65536];
	size_t got;
	while ((got = fread(block, 1, sizeof block, stream)) > 0) {
		// Tested before appending, so the text never outgrows the limit: exactly 268435456 bytes
		// pass, one more is refused. What was read before a failure stays in `*document`.
		if (document->size() + got > kMaxDocumentSize) {
			*why = "the input is larger than a report can be";
			return SourceStatus::kUnreadable;
		}
		document->append(block, got);
	}
	// fread gives 0 both at the end and on an error; only ferror tells them apart.
	if (ferror(stream)) {
		*why = std::string("cannot read the input: ") + strerror(errno);
		return SourceStatus::kUnreadable;
	}
	return Blank(*document) ? SourceStatus::kEmpty : SourceStatus::kOk;
}

const char* Describe(SourceStatus status)
{
	switch (status) {
		case SourceStatus::kOk:
			return "a document";
		case SourceStatus::kNoServer:
			return "no OverhearServer is running";
		case SourceStatus::kNoAnswer:
			return "OverhearServer gave no document";
		case SourceStatus::kEmpty:
			return "the input holds no document";
		case SourceStatus::kUnreadable:
			return "the input cannot be read";
	}
	// Reached only by a value outside the enumeration, as each named status returns above. The
	// texts are literals, so the caller frees nothing.
	return "unknown";
}

} // namespace report
