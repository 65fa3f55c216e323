// nwIDENTD: taking a client as the query connection, and answering its
// query.
#include "norvane5/nwIDENTD.h"
#include "runtime/Raise.h"

#include "identd/IdentServer.h"
#include "identd/IdentText.h"
#include "norvane5/ErrorNumbers.h"
#include "norvane5/MessageLoop.h"
#include "norvane5/nwTCP.h"

#include <algorithm>

namespace {

std::string TrimSpaces(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

namespace nw {

void IdentServer::ConnectionRequested(Boolean& bAllow, int32_t& requestID, std::string& hIP,
                                      int32_t& hPort) {
  std::string portText = std::to_string(hPort);
  Boolean bReject = false;
  nw::Raise(owner.RequestConnect, hIP, portText, bReject);
  if (bReject) {
    bAllow = false;  // the listener closes it
    return;
  }
  remoteIP = hIP;
  remotePort = std::to_string(hPort);
  bAllow = true;
  // Adopting closes, without a reply, the client held so far.
  ++connection;
  idT->wsAccept(requestID);
}

void IdentServer::QueryArrived(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB) {
  const uint64_t client = connection;
  // More of a client whose query has been taken, come while its reply's
  // pending messages ran.
  if (served == client) return;
  served = client;
  if (IsOOB) {
    RaiseIdentError(errors::kIdentOutOfBand, IdentErrorText(errors::kIdentOutOfBand));
    if (connection == client) idT->wsClose();
    return;
  }
  if (system.empty()) system = "-";
  if (userID.empty()) userID = "-";

  // The bytes that arrived, without the spare zero element behind them.
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(bAmount, 0)), bReadA.empty() ? 0 : bReadA.size() - 1);
  const std::string query = StripLineEnd(std::string(bReadA.begin(), bReadA.begin() + static_cast<std::ptrdiff_t>(count)));
  const std::string reply = query + " : USERID : " + system + " : " + userID + "\r\n";
  idT->wsSendData(reply, Msg_NORMAL);

  DoEvents();

  std::string SentStr = TrimSpaces(StripLineEnd(reply));
  nw::Raise(owner.SentReply, SentStr);
  // A newer client may have taken the query connection meanwhile; it has
  // not been answered yet.
  if (connection == client) idT->wsClose();
}

void IdentServer::QueryClosed() {
  remoteIP = "-1";
  remotePort = "-1";
}

}  // namespace nw
