// nwIDENTD: taking a client as the query connection, and answering its
// query.
#include "norvane5/nwIDENTD.h"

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

void nwIDENTD::ConnectionRequested(nw::Boolean& bAllow, int32_t& requestID, std::string& hIP,
                                   int32_t& hPort) {
  std::string port = std::to_string(hPort);
  nw::Boolean bReject = false;
  RequestConnect.Raise(hIP, port, bReject);
  if (bReject) {
    bAllow = false;  // the listener closes it
    return;
  }
  remoteIP_ = hIP;
  remotePort_ = std::to_string(hPort);
  bAllow = true;
  // Adopting closes, without a reply, the client held so far.
  ++connection_;
  idT_->wsAccept(requestID);
}

void nwIDENTD::QueryArrived(nw::ByteArray& bReadA, int32_t& bAmount, nw::Boolean& IsOOB) {
  const uint64_t connection = connection_;
  // More of a client whose query has been taken, come while its reply's
  // pending messages ran.
  if (served_ == connection) return;
  served_ = connection;
  if (IsOOB) {
    RaiseIdentError(nw::errors::kIdentOutOfBand, nw::IdentErrorText(nw::errors::kIdentOutOfBand));
    if (connection_ == connection) idT_->wsClose();
    return;
  }
  if (system_.empty()) system_ = "-";
  if (userID_.empty()) userID_ = "-";

  // The bytes that arrived, without the spare zero element behind them.
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(bAmount, 0)), bReadA.empty() ? 0 : bReadA.size() - 1);
  const std::string query = nw::StripLineEnd(std::string(bReadA.begin(), bReadA.begin() + count));
  const std::string reply = query + " : USERID : " + system_ + " : " + userID_ + "\r\n";
  idT_->wsSendData(reply, Msg_NORMAL);

  nw::DoEvents();

  std::string SentStr = TrimSpaces(nw::StripLineEnd(reply));
  SentReply.Raise(SentStr);
  // A newer client may have taken the query connection meanwhile; it has
  // not been answered yet.
  if (connection_ == connection) idT_->wsClose();
}

void nwIDENTD::QueryClosed() {
  remoteIP_ = "-1";
  remotePort_ = "-1";
}
