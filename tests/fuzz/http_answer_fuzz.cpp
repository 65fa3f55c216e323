// The HTTP proxy's answer reader (http/Answer) and the proxy URL reader.
//
// Input: the bytes of an answer, fed as nwHTTPProxy feeds them (as much as
// Missing() allows at a time); the same bytes are then read as a proxy URL.
//
// Checked against a second reading of the bytes: the reader takes nothing
// past the first empty line; it completes exactly when the bytes have an
// HTTP/1.x status line and an empty line within 16 KB; it is too long
// exactly when 16 KB hold no empty line; while reading it always asks for
// more. A URL that reads has a port from 1 to 65535 and a host.
#include "FuzzCheck.h"

#include "http/Answer.h"
#include "norvane5/ProxyUrl.h"

#include <algorithm>
#include <string>

namespace {

// Where the block ends by the plain rule: after the first line feed that
// follows a line feed, with a CR between them or not.
std::size_t BlockEnd(const std::string& bytes) {
  for (std::size_t i = 1; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (bytes[i - 1] == '\n' || (i >= 2 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n')) return i + 1;
  }
  return std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  nw::http::Answer answer;
  std::size_t taken = 0;
  while (!answer.Complete() && taken < bytes.size()) {
    const std::size_t n = std::min(answer.Missing(), bytes.size() - taken);
    NW_FUZZ_CHECK(n > 0, "asks for nothing while reading, at %zu", taken);
    const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(taken);
    answer.Append(nw::ByteArray(from, from + static_cast<std::ptrdiff_t>(n)));
    taken += n;
  }
  const std::size_t end = BlockEnd(bytes);
  using Outcome = nw::http::Answer::Outcome;
  switch (answer.outcome()) {
    case Outcome::Complete:
      NW_FUZZ_CHECK(taken == end, "complete after %zu bytes, the block ends at %zu", taken, end);
      NW_FUZZ_CHECK(end <= nw::http::kMaxHeaderBlock && bytes.rfind("HTTP/1.", 0) == 0, "complete: %zu", end);
      NW_FUZZ_CHECK(answer.status >= 100 && answer.status <= 999, "status %d", answer.status);
      break;
    case Outcome::TooLong:
      NW_FUZZ_CHECK(taken == nw::http::kMaxHeaderBlock && (end == std::string::npos || end > taken),
                    "too long after %zu bytes, the block ends at %zu", taken, end);
      break;
    case Outcome::Reading:
      NW_FUZZ_CHECK(taken == bytes.size() && (end == std::string::npos) && taken < nw::http::kMaxHeaderBlock,
                    "still reading after all %zu bytes", taken);
      break;
    case Outcome::Malformed:
      NW_FUZZ_CHECK(taken <= std::min(end, nw::http::kMaxHeaderBlock), "malformed after %zu bytes", taken);
      break;
  }

  nw::ProxyUrl url;
  std::string why;
  if (nw::ParseProxyUrl(bytes, url, why)) {
    const int port = std::stoi(url.port);
    NW_FUZZ_CHECK(port >= 1 && port <= 65535 && !url.host.empty(), "port %s host %s", url.port.c_str(),
                  url.host.c_str());
  } else {
    NW_FUZZ_CHECK(!why.empty(), "refused without a reason");
  }
  return 0;
}
