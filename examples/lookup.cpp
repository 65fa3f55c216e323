// Looks up every name on the command line at once and prints each answer
// as it comes: the address and the official name, or the error. --6 asks
// for IPv6 addresses, --any for both kinds (IPv6 first).
//   lookup [--6|--any] NAME...
#include "Usage.h"

#include <norvane5/norvane5.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Receives the answers of every lookup and counts the ones still out.
class Answers : public nwNotifyDNS {
 public:
  explicit Answers(size_t outstanding) : outstanding_(outstanding) {}

  void DNSSingleJobDone(int32_t&, std::string& phName, std::string& hName, std::string&, std::string& hIP,
                        nw::Boolean& rCancelled, nw::Boolean& rError, int32_t& rErrorCode,
                        std::string& rErrorDescription) override {
    if (rError)
      std::printf("%s: error %d: %s\n", phName.c_str(), rErrorCode, rErrorDescription.c_str());
    else if (!rCancelled)
      std::printf("%s: %s (%s)\n", phName.c_str(), hIP.c_str(), hName.c_str());
    if (!rError) ++found_;
    if (--outstanding_ == 0) nw::QuitMessageLoop();
  }
  void DNSJobDone(int32_t&, std::string&, std::string&, std::string&, std::string&, nw::Boolean&, nw::Boolean&,
                  int32_t&, std::string&) override {}

  size_t found() const { return found_; }

 private:
  size_t outstanding_;
  size_t found_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const char* usage = "lookup [--6|--any] NAME...";
  example::HelpWhenAsked(argc, argv, usage,
                         "Looks every NAME (or address) up at once and prints each answer; "
                         "--6 asks for IPv6 addresses, --any for both kinds (IPv6 first).");
  int32_t family = nwAFInet;
  int first = 1;
  if (argc > 1 && (std::string(argv[1]) == "--6" || std::string(argv[1]) == "--any")) {
    family = std::string(argv[1]) == "--6" ? nwAFInet6 : nwAFUnspec;
    first = 2;
  }
  if (argc <= first) return example::WrongUsage(usage);
  const auto names = static_cast<size_t>(argc - first);
  auto answers = std::make_shared<Answers>(names);
  std::vector<std::shared_ptr<nwDNS>> lookups;  // one job each
  for (int i = first; i < argc; ++i) {
    std::string name = argv[i];
    lookups.push_back(nwDNS::New());
    lookups.back()->AddressFamily(family);
    lookups.back()->DNS(name, answers);
  }
  nw::RunMessageLoop();
  return answers->found() == names ? 0 : 1;
}
