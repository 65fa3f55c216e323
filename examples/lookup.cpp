// Looks up every name on the command line at once and prints each answer
// as it comes: the address and the official name, or the error.
//   lookup NAME...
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
  const char* usage = "lookup NAME...";
  example::HelpWhenAsked(argc, argv, usage, "Looks every NAME (or address) up at once and prints each answer.");
  if (argc < 2) return example::WrongUsage(usage);
  auto answers = std::make_shared<Answers>(static_cast<size_t>(argc - 1));
  std::vector<std::shared_ptr<nwDNS>> lookups;  // one job each
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    lookups.push_back(nwDNS::New());
    lookups.back()->DNS(name, answers);
  }
  nw::RunMessageLoop();
  return answers->found() == static_cast<size_t>(argc - 1) ? 0 : 1;
}
