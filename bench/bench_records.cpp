// Cost of the song records' way through the system: archiving a log into a
// log message, flattening and unflattening it (what the transport and the
// settings store do), instantiating the records again and rendering their
// XML fragments; and, for comparison, the same records as MessagePack maps.

#include "LogItem.h"

#include <app/Message.h>

#include <benchmark/benchmark.h>
#include <msgpack.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

// Three of four records carry attributes, as in a tagged music collection.
std::vector<std::unique_ptr<log_item>> make_records(int64 count)
{
	std::vector<std::unique_ptr<log_item>> records;
	records.reserve(static_cast<size_t>(count));
	for (int64 i = 0; i < count; i++) {
		// Records lie 200 seconds apart. At the largest count used here, 100000, the last date is
		// 1000000000 + 99999 * 200 = 1019999800, which still fits an int32.
		int32 date = 1000000000 + static_cast<int32>(i * 200);
		BString number;
		number << i;
		if (i % 4 == 3) {
			records.push_back(std::make_unique<log_item>("Track " + number + ".mp3", date));
		} else {
			BString track;
			// Track numbers are padded to two digits: i = 8 gives "09", i = 9 gives "10". Indices
			// 3, 7 and 11 of each twelve take the branch without attributes, so tracks 04, 08 and
			// 12 do not occur.
			track << (i % 12 < 9 ? "0" : "") << (i % 12 + 1);
			records.push_back(std::make_unique<attrib_log_item>("Artist " + number,
				"Album Title Number " + number, "A Song & Its Name " + number, track, date));
		}
	}
	return records;
}

BMessage make_log_message(const std::vector<std::unique_ptr<log_item>>& records)
{
	// The records go in as repeated "logitem" fields in their given order, which lets
	// BM_Instantiate fetch them by index. A record whose Archive fails is left out, so the log can
	// hold fewer entries than there are records.
	BMessage log(0);
	for (const auto& record : records) {
		BMessage archive;
		if (record->Archive(&archive) == B_OK)
			log.AddMessage("logitem", &archive);
	}
	return log;
}

std::string flattened(const BMessage& message)
{
	std::string flat;
	message.Flatten(&flat);
	return flat;
}

void report_counters(benchmark::State& state, int64 records, size_t bytes)
{
	// The totals cover the whole run, so this must be called after the timed loop: 30 records over
	// 10 iterations count as 300 items. The "bytes" counter stays the size of a single pass.
	state.SetItemsProcessed(state.iterations() * records);
	state.SetBytesProcessed(state.iterations() * static_cast<int64>(bytes));
	state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_Archive(benchmark::State& state)
{
	auto records = make_records(state.range(0));
	for (auto _ : state) {
		BMessage log = make_log_message(records);
		benchmark::DoNotOptimize(log);
	}
	// The size comes from a second log built after the loop, so flattening adds nothing to the
	// archiving time.
	report_counters(state, state.range(0), flattened(make_log_message(records)).size());
}

void BM_Flatten(benchmark::State& state)
{
	BMessage log = make_log_message(make_records(state.range(0)));
	std::string flat;
	for (auto _ : state) {
		// Emptying the string on each pass leaves the size of one log in it, which is what the
		// counters read after the loop.
		flat.clear();
		if (log.Flatten(&flat) != B_OK)
			state.SkipWithError("Flatten failed");
		benchmark::DoNotOptimize(flat.data());
	}
	report_counters(state, state.range(0), flat.size());
}

void BM_Unflatten(benchmark::State& state)
{
	std::string flat = flattened(make_log_message(make_records(state.range(0))));
	for (auto _ : state) {
		BMessage log;
		if (log.Unflatten(flat.data(), flat.size()) != B_OK)
			state.SkipWithError("Unflatten failed");
		benchmark::DoNotOptimize(log);
	}
	report_counters(state, state.range(0), flat.size());
}

void BM_FlattenUnflatten(benchmark::State& state)
{
	BMessage log = make_log_message(make_records(state.range(0)));
	std::string flat;
	for (auto _ : state) {
		flat.clear();
		log.Flatten(&flat);
		BMessage copy;
		if (copy.Unflatten(flat.data(), flat.size()) != B_OK)
			state.SkipWithError("Unflatten failed");
		benchmark::DoNotOptimize(copy);
	}
	report_counters(state, state.range(0), flat.size());
}

void BM_Instantiate(benchmark::State& state)
{
	BMessage log = make_log_message(make_records(state.range(0)));
	for (auto _ : state) {
		// One message receives each archive in turn. The inner loop has no count of its own; it
		// ends when FindMessage fails at the first index past the last entry.
		BMessage archive;
		for (int32 i = 0; log.FindMessage("logitem", i, &archive) == B_OK; i++) {
			// The caller owns the new object, so it is deleted at the end of each turn and the
			// measured time includes that deletion.
			std::unique_ptr<BArchivable> object(instantiate_object(&archive));
			if (object == nullptr)
				state.SkipWithError("instantiate_object failed");
			benchmark::DoNotOptimize(object.get());
		}
	}
	report_counters(state, state.range(0), flattened(log).size());
}

void BM_XMLize(benchmark::State& state)
{
	auto records = make_records(state.range(0));
	size_t bytes = 0;
	for (auto _ : state) {
		BString body;
		for (const auto& record : records)
			body += record->XMLize();
		// These are bytes of XML text, so the byte rate is not directly comparable with that of
		// the flattened forms.
		bytes = static_cast<size_t>(body.Length());
		benchmark::DoNotOptimize(body.String());
	}
	report_counters(state, state.range(0), bytes);
}

// The same records as MessagePack: an array of maps with the same keys and
// values as the archives.
std::string pack_records(const std::vector<std::unique_ptr<log_item>>& records)
{
	msgpack::sbuffer buffer;
	msgpack::packer<msgpack::sbuffer> packer(buffer);
	// The header announces how many maps follow, so the loop must write exactly one for each
	// record or the data will not decode as intended.
	packer.pack_array(static_cast<uint32_t>(records.size()));
	for (const auto& record : records) {
		auto pack = [&packer](const char* key, const BString& value) {
			packer.pack(key);
			// A string is a length header followed by its bytes; both calls must be given the same
			// length.
			packer.pack_str(static_cast<uint32_t>(value.Length()));
			packer.pack_str_body(value.String(), static_cast<uint32_t>(value.Length()));
		};
		// The cast yields null for a plain log_item, which selects the shorter map.
		if (auto* attrib = dynamic_cast<const attrib_log_item*>(record.get())) {
			// The count must match the key and value pairs written below: artist, album, track,
			// title, date and class. Adding a field means raising it, and the same holds for the 3
			// in the other branch.
			packer.pack_map(6);
			pack("artist", attrib->artist);
			pack("album", attrib->album);
			pack("track", attrib->track);
			pack("title", attrib->title);
			packer.pack("date");
			packer.pack(attrib->date);
			pack("class", "attrib_log_item");
		} else {
			packer.pack_map(3);
			pack("title", record->title);
			packer.pack("date");
			packer.pack(record->date);
			pack("class", "log_item");
		}
	}
	// The size is passed because packed data can contain zero bytes, where a C string would end.
	return std::string(buffer.data(), buffer.size());
}

void BM_MsgPackEncode(benchmark::State& state)
{
	auto records = make_records(state.range(0));
	size_t bytes = 0;
	for (auto _ : state) {
		std::string packed = pack_records(records);
		bytes = packed.size();
		benchmark::DoNotOptimize(packed.data());
	}
	report_counters(state, state.range(0), bytes);
}

void BM_MsgPackDecode(benchmark::State& state)
{
	std::string packed = pack_records(make_records(state.range(0)));
	for (auto _ : state) {
		msgpack::object_handle handle = msgpack::unpack(packed.data(), packed.size());
		// Reading the array member is valid because pack_records makes an array the outermost
		// object.
		benchmark::DoNotOptimize(handle.get().via.array.size);
	}
	report_counters(state, state.range(0), packed.size());
}

// Encoding from the in-memory maps and decoding them again: the counterpart
// of BM_FlattenUnflatten.
void BM_MsgPackEncodeDecode(benchmark::State& state)
{
	std::string packed = pack_records(make_records(state.range(0)));
	// This handle owns the memory behind the decoded maps and must outlive the loop, which packs
	// from them on each pass. Decoding here keeps the cost of walking the log_item records out of
	// the timing.
	msgpack::object_handle maps = msgpack::unpack(packed.data(), packed.size());
	for (auto _ : state) {
		msgpack::sbuffer buffer;
		msgpack::pack(buffer, maps.get());
		msgpack::object_handle handle = msgpack::unpack(buffer.data(), buffer.size());
		benchmark::DoNotOptimize(handle.get().via.array.size);
	}
	report_counters(state, state.range(0), packed.size());
}

// The macro starts with an arrow so that it continues the expression BENCHMARK leaves open; the
// semicolon at each use ends it. Each Arg value reaches the benchmark as state.range(0), the
// number of records.
#define RECORD_COUNTS ->Arg(30)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_Archive) RECORD_COUNTS;
BENCHMARK(BM_Flatten) RECORD_COUNTS;
BENCHMARK(BM_Unflatten) RECORD_COUNTS;
BENCHMARK(BM_FlattenUnflatten) RECORD_COUNTS;
BENCHMARK(BM_Instantiate) RECORD_COUNTS;
BENCHMARK(BM_XMLize) RECORD_COUNTS;
BENCHMARK(BM_MsgPackEncode) RECORD_COUNTS;
BENCHMARK(BM_MsgPackDecode) RECORD_COUNTS;
BENCHMARK(BM_MsgPackEncodeDecode) RECORD_COUNTS;

} // namespace

BENCHMARK_MAIN();
