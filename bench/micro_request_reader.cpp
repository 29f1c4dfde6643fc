// The request reader on what a browser sends: a GET of the list and a preflight, each with the
// header fields a current browser writes.
#include <benchmark/benchmark.h>

#include <string_view>

#include "front/request_reader.hpp"

namespace {

// The empty line at the end closes the head; without it parse would not see HeadStatus::complete
// and would report an error. The text carries 14 header lines.
constexpr std::string_view kBrowserGet =
    "GET /api/user HTTP/1.1\r\n"
    "Host: 127.0.0.1:8081\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"124\", \"Not-A.Brand\";v=\"99\"\r\n"
    "Accept: application/json, text/plain, */*\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Origin: http://127.0.0.1:5500\r\n"
    "Sec-Fetch-Site: same-site\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: http://127.0.0.1:5500/\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\n"
    "\r\n";

// Carries 13 header lines, among them the two Access-Control-Request ones that the GET lacks.
constexpr std::string_view kBrowserPreflight =
    "OPTIONS /api/user HTTP/1.1\r\n"
    "Host: 127.0.0.1:8081\r\n"
    "Connection: keep-alive\r\n"
    "Accept: */*\r\n"
    "Access-Control-Request-Method: PATCH\r\n"
    "Access-Control-Request-Headers: content-type\r\n"
    "Origin: http://127.0.0.1:5500\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Site: same-site\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: http://127.0.0.1:5500/\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\n"
    "\r\n";

void parse(benchmark::State& state, std::string_view request) {
  // One head serves all iterations, so each parse after the first writes into an object that
  // already holds the previous result.
  quorvane::http::RequestHead head;
  for (auto _ : state) {
    auto parsed = quorvane::front::parseHead(request, head);
    // Two outcomes end the run: no value at all, or a status other than complete. The order
    // matters, since *parsed may be read only once a value is known to be there.
    if (!parsed || *parsed != quorvane::front::HeadStatus::complete) {
      state.SkipWithError("the request did not parse");
      break;
    }
    benchmark::DoNotOptimize(head.fields.data());
    // Together with the escaped data pointer above, this makes the compiler treat the stored
    // fields as read, so their writes must really happen.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * request.size()));
  // Read after the loop, so it shows the field count left by the last parse.
  state.counters["fields"] = static_cast<double>(head.fields.size());
}

void BM_ParseHeadBrowserGet(benchmark::State& state) {
  parse(state, kBrowserGet);
}
void BM_ParseHeadBrowserPreflight(benchmark::State& state) {
  parse(state, kBrowserPreflight);
}

}  // namespace

BENCHMARK(BM_ParseHeadBrowserGet);
BENCHMARK(BM_ParseHeadBrowserPreflight);
