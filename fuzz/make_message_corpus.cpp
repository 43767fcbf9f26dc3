// Writes the seed inputs of fuzz_message: a few flattened messages of the
// shapes the system sends (requests with specifiers, replies of archived
// records, settings, delivered messages with a return address).
//
//   make_message_corpus DIRECTORY

#include <app/Message.h>
#include <private/app/MessagePrivate.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds six messages in memory and stores the flattened bytes of each as a file of its own. The
// functions hand data one way: record_message supplies the records nested in two of the messages,
// main assembles the messages, and write_corpus_file flattens and writes them. The writes are
// chained, so the first failure skips the later ones and the exit status becomes 1. The directory
// must already exist, because fopen creates only the file.
bool write_corpus_file(const std::string& directory, const char* name, const BMessage& message)
{
	std::string flat;
	if (message.Flatten(&flat) != B_OK)
		return false;
	std::string path = directory + "/" + name;
	FILE* file = fopen(path.c_str(), "wb");
	if (file == nullptr) {
		perror(path.c_str());
		return false;
	}
	bool written = fwrite(flat.data(), 1, flat.size(), file) == flat.size();
	// Buffered bytes may fail to reach the disk only at fclose, so its result counts too. It
	// stands first in the condition so that the file is closed even after a short write.
	return fclose(file) == 0 && written;
}

BMessage record_message(int32 date, const char* title, bool attributes)
{
	BMessage record;
	if (attributes) {
		record.AddString("artist", "Artist");
		record.AddString("album", "Album");
		record.AddString("track", "07");
	}
	record.AddString("title", title);
	record.AddInt32("date", date);
	record.AddString("class", attributes ? "attrib_log_item" : "log_item");
	return record;
}

} // namespace

int main(int argc, char** argv)
{
	if (argc != 2 || strcmp(argv[1], "--help") == 0) {
		fprintf(argc == 2 ? stdout : stderr, "usage: %s DIRECTORY\n", argv[0]);
		return argc == 2 ? 0 : 2;
	}
	std::string directory = argv[1];

	BMessage request(B_GET_PROPERTY);
	request.AddSpecifier("logitem");

	BMessage indexed(B_GET_PROPERTY);
	// Specifiers stack up, the last one added being the current one: a range of 3 items from index
	// 2, inside the view "status" of window 1.
	indexed.AddSpecifier("Title");
	indexed.AddSpecifier("Window", 1);
	indexed.AddSpecifier("View", "status");
	indexed.AddSpecifier("Item", 2, 3);
	BPrivate::messenger_address address;
	address.team = 1234;
	address.port = 3;
	address.token = B_PREFERRED_TOKEN;
	address.incarnation = 42;
	BPrivate::MessagePrivate(&indexed).SetReturnAddress(address);
	BPrivate::MessagePrivate(&indexed).SetFlags(
		BPrivate::MessagePrivate::kWasDelivered | BPrivate::MessagePrivate::kSourceRemote);

	BMessage reply(B_REPLY);
	reply.AddInt32("error", 0);
	for (int32 i = 0; i < 3; i++) {
		// Only i == 1 is odd, so the middle record alone carries artist, album and track.
		BMessage record = record_message(1000000000 + i, "Intro & <Outro>.mp3", i % 2 == 1);
		reply.AddMessage("result", &record);
	}

	BMessage settings('conf');
	settings.AddInt32("maxsongs", 30);
	BMessage log;
	BMessage record = record_message(-5, "caf\xc3\xa9", false);
	log.AddMessage("logitem", &record);
	settings.AddMessage("log", &log);

	BMessage types('type');
	types.AddInt8("i8", -1);
	types.AddUInt16("u16", 2);
	types.AddInt64("i64", -3);
	types.AddBool("b", true);
	types.AddFloat("f", 0.5f);
	types.AddDouble("d", 1e100);
	const unsigned char raw[] = {0, 1, 2};
	types.AddData("raw", B_RAW_TYPE, raw, sizeof(raw), false);
	// Two values under one name make a field with a count of 2; being declared fixed-size, both
	// must have the same length, here 3 bytes.
	types.AddData("fixed", 'FIXD', raw, sizeof(raw), true);
	types.AddData("fixed", 'FIXD', raw, sizeof(raw), true);

	bool ok = write_corpus_file(directory, "request", request)
		&& write_corpus_file(directory, "indexed", indexed)
		&& write_corpus_file(directory, "reply", reply)
		&& write_corpus_file(directory, "settings", settings)
		&& write_corpus_file(directory, "types", types)
		&& write_corpus_file(directory, "empty", BMessage());
	// The flags are part of the flattened form, so they stay set until the writes are done. They
	// are cleared before indexed is destroyed, on failure as well, because a message still marked
	// as delivered could try to answer the made-up return address.
	BPrivate::MessagePrivate(&indexed).SetFlags(0);
	if (!ok) {
		fprintf(stderr, "%s: could not write the seeds to %s\n", argv[0], directory.c_str());
		return 1;
	}
	return 0;
}
