/*
 * Keeps a file and two lists in step: fAll mirrors the records in the file, and fWaiting is the
 * tail of it that is not handed on yet. Open loads both and comes before the other calls; Append
 * writes to disk first and to memory second; HandedOn takes records off the front of fWaiting and
 * at times has the file rewritten. Sequence numbers rise strictly, so one number is enough to say
 * how far the queue is done.
 */
#include "ListenQueue.h"

#include "ListenJson.h"
#include "linux/Files.h"

#include <private/storage/WholeFile.h>

#include <cstdio>
#include <unistd.h>
#include <zlib.h>

namespace listens {

namespace {

// A queue this long is a week or more offline; the limit only keeps a
// damaged file from filling memory.
constexpr size_t kQueueLimit = 1024 * 1024 * 1024;
// Records handed on that may stay in the file before it is rewritten.
constexpr size_t kRewriteAfter = 1000;

uint32_t Checksum(const std::string& text)
{
	return static_cast<uint32_t>(
		crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

std::string RecordLine(const QueuedListen& record)
{
	std::string json =
		JsonText({{"sequence", record.sequence}, {"listen", ListenRecord(record.listen)}});
	char sum[16];
	// The padding to eight digits puts the JSON at offset 9, where ReadRecordLine cuts it off.
	snprintf(sum, sizeof sum, "%08x ", Checksum(json));
	return sum + json + "\n";
}

bool ReadRecordLine(const std::string& line, QueuedListen* record)
{
	// The size test comes first because it makes line[8] valid; ten bytes are the sum, the space
	// and one byte of JSON.
	if (line.size() < 10 || line[8] != ' ')
		return false;
	unsigned sum = 0;
	if (sscanf(line.c_str(), "%8x", &sum) != 1)
		return false;
	std::string json = line.substr(9);
	if (Checksum(json) != sum)
		return false;
	nlohmann::json object = ParseJson(json);
	if (!object.is_object())
		return false;
	auto sequence = object.find("sequence");
	auto listen = object.find("listen");
	if (sequence == object.end() || !sequence->is_number_unsigned() || listen == object.end())
		return false;
	record->sequence = sequence->get<uint64_t>();
	return ReadListenRecord(*listen, &record->listen);
}

} // namespace

ListenQueue::ListenQueue(std::string path)
	: fPath(std::move(path))
{
}

status_t ListenQueue::Open(uint64_t handedOn, uint64_t* dropped, std::string* why)
{
	fAll.clear();
	fWaiting.clear();
	// Numbering goes on after `handedOn` even when the file is missing or empty: 40 gives 41 next.
	// Starting at 1 again would make the next Open take new records for ones already done.
	fNext = handedOn + 1;
	*dropped = 0;
	std::string text;
	status_t result = BPrivate::read_whole_file(fPath, kQueueLimit, &text, why);
	if (result == B_ENTRY_NOT_FOUND)
		return B_OK;
	if (result != B_OK) {
		*why = "cannot read " + fPath + ": " + *why;
		return result;
	}
	size_t good = 0;
	while (good < text.size()) {
		size_t end = text.find('\n', good);
		QueuedListen record;
		// Reading ends at the first line that lacks its line break, fails its check or does not
		// raise the sequence number. `good` stays at the start of that line, and everything from
		// there on is cut off.
		if (end == std::string::npos || !ReadRecordLine(text.substr(good, end - good), &record)
			|| (!fAll.empty() && record.sequence <= fAll.back().sequence))
			break;
		fAll.push_back(record);
		if (record.sequence > handedOn)
			fWaiting.push_back(record);
		fNext = std::max(fNext, record.sequence + 1);
		good = end + 1;
	}
	if (good < text.size()) {
		*dropped = text.size() - good;
		// The tail must go before anything is appended, or the next record would join the torn
		// line and be unreadable.
		return truncate_durably(fPath, good, why);
	}
	return B_OK;
}

status_t ListenQueue::Append(const std::vector<Listen>& listens, std::string* why)
{
	std::vector<QueuedListen> records;
	std::string lines;
	for (const Listen& listen : listens) {
		// With fNext at 7, three listens get 7, 8 and 9. fNext itself moves after the write has
		// succeeded, so a failed Append uses up no numbers.
		records.push_back({fNext + records.size(), listen});
		lines += RecordLine(records.back());
	}
	if (records.empty())
		return B_OK;
	status_t result = append_durably(fPath, lines, why);
	if (result != B_OK)
		return result;
	fNext += records.size();
	fAll.insert(fAll.end(), records.begin(), records.end());
	fWaiting.insert(fWaiting.end(), records.begin(), records.end());
	return B_OK;
}

std::vector<QueuedListen> ListenQueue::Oldest(size_t count) const
{
	count = std::min(count, fWaiting.size());
	return {fWaiting.begin(), fWaiting.begin() + static_cast<std::ptrdiff_t>(count)};
}

status_t ListenQueue::HandedOn(uint64_t sequence, std::string* why)
{
	while (!fWaiting.empty() && fWaiting.front().sequence <= sequence)
		fWaiting.pop_front();
	// The difference is the number of finished records still in the file. With 1500 in all and 501
	// waiting it is 999 and the file stays; with 500 waiting it is rewritten. An empty fWaiting
	// leads to a rewrite at once.
	if (!fWaiting.empty() && fAll.size() - fWaiting.size() < kRewriteAfter)
		return B_OK;
	return _Rewrite(why);
}

status_t ListenQueue::_Rewrite(std::string* why)
{
	std::string lines;
	for (const QueuedListen& record : fWaiting)
		lines += RecordLine(record);
	std::string temporary = fPath + ".tmp-" + std::to_string(getpid());
	status_t result =
		BPrivate::replace_file_atomically(fPath, temporary, lines.data(), lines.size());
	if (result != B_OK) {
		*why = "cannot rewrite " + fPath;
		return result;
	}
	// Changed after the file is replaced, so that on failure fAll still matches the old file.
	fAll = fWaiting;
	return B_OK;
}

} // namespace listens
