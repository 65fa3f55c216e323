// The private implementation of nwIDENTD: the properties, the two
// connections and what a procedure learns after raising an event. The
// public object forwards to it and raises its events through `owner`.
#pragma once

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/nwIDENTD.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class nwTCP;

namespace nw {

class IdentServer {
 public:
  explicit IdentServer(nwIDENTD& owner);
  IdentServer(const IdentServer&) = delete;
  IdentServer& operator=(const IdentServer&) = delete;

  // Connects the handlers of the two connections (needs the shared owner).
  void Attach();
  // From the owner's destructor: stops, and closes both connections.
  void Destroy();

  void Enable(Boolean value);
  void ClearLastError();
  void IDStart();
  void IDStop();

  std::string userID = "nw";
  std::string system = "WIN32";
  std::string port = "113";
  Boolean enable = true;
  int32_t lastErrorCode = 0;
  std::string lastErrorDescription;
  std::string remoteIP;
  std::string remotePort;

 private:
  // Hold on to the server while calling out (empty during destruction).
  std::shared_ptr<nwIDENTD> Hold() { return owner.weak_from_this().lock(); }

  void RaiseIdentError(int32_t code, const std::string& text);
  void ConnectionRequested(Boolean& bAllow, int32_t& requestID, std::string& hIP, int32_t& hPort);
  void QueryArrived(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB);
  void QueryClosed();

  nwIDENTD& owner;
  int32_t lastRaisedCode = 0;

  std::shared_ptr<nwTCP> hTCP;  // listens
  std::shared_ptr<nwTCP> idT;   // the one query connection

  // Counts IDStart and IDStop calls: a procedure that raised an event learns
  // from it that a handler started or stopped the server itself.
  uint64_t opSeq = 0;
  // Whether StartedIdent / StoppedIdent is being raised.
  bool announcingStart = false;
  bool announcingStop = false;
  // Counts the connections adopted as query connections; the one whose
  // query has been taken is not answered again.
  uint64_t connection = 0;
  uint64_t served = 0;
  bool dying = false;

  // Last, so they go first: no handler runs on a half-destroyed server.
  std::vector<Subscription> subs;
};

}  // namespace nw
