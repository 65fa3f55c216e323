// A proxy's answer to CONNECT as bytes: the status line and the header
// block, gathered across arrivals without ever taking a byte past the
// empty line that ends them (what follows is the tunnel's data, or the
// body of an answer that opens none), bounded in size, and read into its
// fields. Nothing here knows about objects, sockets or events.
#pragma once

#include "norvane5/ByteArray.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nw::http {

// The most the status line and the headers may take, the empty line that
// ends them included.
inline constexpr std::size_t kMaxHeaderBlock = 16 * 1024;

struct Header {
  std::string name;
  std::string value;  // blanks around it dropped
};

class Answer {
 public:
  enum class Outcome {
    Reading,    // more bytes are needed
    Complete,   // status line and headers are all there
    Malformed,  // not an HTTP/1.x status line, or a header line without a name
    TooLong,    // no end within kMaxHeaderBlock bytes
  };

  // How many bytes may be taken without reaching past the end of the block
  // (1 to 3 while reading, 0 once the outcome is known).
  std::size_t Missing() const;
  bool Complete() const { return outcome_ != Outcome::Reading; }
  // At most Missing() bytes; anything beyond is not taken.
  void Append(const ByteArray& more);
  void Clear() { *this = Answer(); }

  Outcome outcome() const { return outcome_; }
  bool Started() const { return !bytes_.empty(); }

  // The fields, once the status line has been read.
  int32_t minorVersion = 0;  // HTTP/1.x
  int32_t status = 0;
  std::string reason;
  std::vector<Header> headers;

  // Every value of the named header (the name in any case), in order.
  std::vector<std::string> Values(const std::string& name) const;
  // A comma-separated header lists the token (any case).
  bool HasToken(const std::string& name, const std::string& token) const;
  // Content-Length, when there is exactly one and it is a plain number.
  std::optional<uint64_t> ContentLength() const;
  // The proxy closes the connection after this answer: it says so, or it
  // speaks HTTP/1.0 and does not say it keeps it.
  bool Closes() const;
  // Some Proxy-Authenticate offers the Basic scheme, or none names any.
  bool OffersBasic() const;

 private:
  void ReadLine(const std::string& line);

  std::string bytes_;        // the block so far
  std::size_t lineStart_ = 0;
  Outcome outcome_ = Outcome::Reading;
};

}  // namespace nw::http
