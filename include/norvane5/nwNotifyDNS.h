// The asynchronous resolution callback. nwDNS calls DNSSingleJobDone
// exactly once per job: resolved, failed, cancelled or not started.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"

#include <cstdint>
#include <string>

class NW_EXPORT nwNotifyDNS {
 public:
  virtual ~nwNotifyDNS() = default;

  virtual void DNSSingleJobDone(int32_t& jhWnd, std::string& phName, std::string& hName,
                                std::string& hAlias, std::string& hIP, nw::Boolean& rCancelled,
                                nw::Boolean& rError, int32_t& rErrorCode,
                                std::string& rErrorDescription) = 0;
  // Declared for implementers; the library never calls it.
  virtual void DNSJobDone(int32_t& jhWnd, std::string& phName, std::string& hName,
                          std::string& hAlias, std::string& hIP, nw::Boolean& rCancelled,
                          nw::Boolean& rError, int32_t& rErrorCode,
                          std::string& rErrorDescription) = 0;

 protected:
  nwNotifyDNS() = default;
};
