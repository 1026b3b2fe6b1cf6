// The multipart reply parse with a long preamble before the first boundary
// (lines of 62 bytes), one XML part and the closing line. Ratio line: the
// parse time with an 8 MiB preamble over that with a 4 MiB one (2.0 is
// linear; a parse that moved the rest of the body for every line would be
// about 4).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_ratio.h"
#include "wyr/comm/wyr_comm_protocol.h"

namespace {

const size_t kSmall = 4u << 20;
const size_t kBig = 8u << 20;

const std::string& Body(size_t preamble) {
  static std::string small, big;
  std::string& body = preamble == kSmall ? small : big;
  if (body.empty()) {
    const std::string line = std::string(60, 'p') + "\r\n";
    body.reserve(preamble + 256);
    while (body.size() < preamble) body += line;
    body +=
        "--B\r\nContent-Disposition: form-data; name=\"wyr-message\"\r\nContent-Type: text/xml\r\n\r\n<m/>\r\n--B--\r\n";
  }
  return body;
}

void Parse(size_t preamble) {
  const std::string& text = Body(preamble);
  CBuffer body, out;
  if (body.AddToBuffer(text.data(), text.size()) == static_cast<size_t>(-1)) std::abort();
  if (CWyrCommProtocol::ParseMultiPartImpl(body, "B", out) != 0 || out.GetLength() == 0) std::abort();
}

void BM_ParseMultiPartPreamble(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  Body(size);
  for (auto _ : state) Parse(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_ParseMultiPartPreamble)->Arg(kSmall)->Arg(kBig)->Unit(benchmark::kMillisecond);

void Report() {
  const bench::Pairs p = bench::TimePairs([] { Parse(kBig); }, [] { Parse(kSmall); });
  std::printf("ratio multipart parse 8 MiB / 4 MiB preamble = %s (4 MiB %.1f ms, 8 MiB %.1f ms)\n",
              p.Ratio(true).Text().c_str(), p.MedianB() * 1e3, p.MedianA() * 1e3);
}
const bench::RatioReport kReport(Report);

}  // namespace
