// A receiver for nwDNS tests: keeps every notification it gets, and can run
// a test's own code from inside one (to start, cancel or release a job the
// way a real receiver might).
#pragma once

#include "norvane5/nwNotifyDNS.h"

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace nwtest {

struct DnsNote {
  int32_t jhWnd;
  std::string phName, hName, hAlias, hIP;
  int16_t rCancelled, rError;  // the Booleans' values: -1 or 0
  int32_t rErrorCode;
  std::string rErrorDescription;
};

inline std::ostream& operator<<(std::ostream& os, const DnsNote& n) {
  return os << "{job " << n.jhWnd << " '" << n.phName << "' name '" << n.hName << "' alias '"
            << n.hAlias << "' ip '" << n.hIP << "' cancelled " << n.rCancelled << " error "
            << n.rError << " " << n.rErrorCode << " '" << n.rErrorDescription << "'}";
}

class RecordingReceiver : public nwNotifyDNS {
 public:
  static std::shared_ptr<RecordingReceiver> New() { return std::make_shared<RecordingReceiver>(); }

  std::vector<DnsNote> notes;
  // Runs inside DNSSingleJobDone, after the note is kept.
  std::function<void(const DnsNote&)> onNote;

  void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName,
                        std::string& hAlias, std::string& hIP, nw::Boolean& rCancelled,
                        nw::Boolean& rError, int32_t& rErrorCode,
                        std::string& rErrorDescription) override {
    notes.push_back({jhWnd, phName, hName, hAlias, hIP, rCancelled.Value(), rError.Value(),
                     rErrorCode, rErrorDescription});
    const DnsNote note = notes.back();
    // Scribbling on the arguments must not matter to the caller.
    jhWnd = 0;
    phName = hName = hAlias = hIP = rErrorDescription = "scribbled";
    rCancelled = rError = true;
    rErrorCode = 1;
    if (onNote) onNote(note);
  }
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&,
                  nw::Boolean&, int32_t&, std::string&) override {}
};

}  // namespace nwtest
