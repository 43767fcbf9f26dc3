// overhear-page's work on a large report: a document of 100,000 songs read
// with the report parser and turned into the HTML page (table cut to the
// default 50 songs) or the JSON form. The figure is in docs/page.md.

#include <PageForms.h>
#include <ReportParser.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int64_t kNewest = 1797939217;

// Songs a minute apart, one in ten without attributes, as the server writes
// them.
std::string large_document(size_t songs)
{
	std::string document = "<overhear><modules><module><name>SoundPlayModule</name><date>"
		+ std::to_string(kNewest) + "</date></module><module><name>SystemModule</name><date>"
		+ std::to_string(kNewest) + "</date></module></modules><SoundPlayModule>";
	for (size_t i = 0; i < songs; i++) {
		document +=
			"<song><date>" + std::to_string(kNewest - 60 * static_cast<int64_t>(i)) + "</date>";
		if (i % 10 == 9) {
			document +=
				"<fileinfo><filename>track" + std::to_string(i) + ".flac</filename></fileinfo>";
		} else {
			document += "<attribs><title>Song number " + std::to_string(i)
				+ " &amp; friends</title><artist>The Benchmark Band</artist><album>Album "
				+ std::to_string(i / 12) + "</album><track>" + std::to_string(i % 12 + 1)
				+ "</track></attribs>";
		}
		document += "</song>\n";
	}
	document += "</SoundPlayModule><SystemModule><Applications><SoundPlay><Status>Running</Status>"
				"<LiveEncoder>Not running</LiveEncoder></SoundPlay><Pe><Status>Not running</Status>"
				"</Pe></Applications><Memory><Max>25272979456</Max><Used>1543417856</Used></Memory>"
				"<Boottime>1797936246</Boottime><Uptime>2971</Uptime><is_computer_on_fire>0"
				"</is_computer_on_fire></SystemModule></overhear>\n";
	return document;
}

template <typename Form> void make_form(benchmark::State& state, Form form)
{
	const std::string document = large_document(static_cast<size_t>(state.range(0)));
	size_t bytes = 0;
	for (auto _ : state) {
		report::Report parsed;
		report::ParseError error;
		if (report::parse_report(document, &parsed, &error) != B_OK) {
			state.SkipWithError(error.message.c_str());
			break;
		}
		std::string out = form(parsed, page::FormOptions{50, kNewest + 60, {}, {}});
		bytes = out.size();
		benchmark::DoNotOptimize(out);
	}
	state.counters["document_MB"] = static_cast<double>(document.size()) / 1e6;
	state.counters["output_kB"] = static_cast<double>(bytes) / 1e3;
}

void BM_HtmlPage(benchmark::State& state)
{
	make_form(state, page::html_page);
}

void BM_JsonForm(benchmark::State& state)
{
	make_form(state, page::json_form);
}

BENCHMARK(BM_HtmlPage)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JsonForm)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
