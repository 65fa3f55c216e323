#include "norvane5/nwDNS.h"

#include "core/Helpers.h"
#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "core/Texts.h"
#include "dns/HostRecord.h"
#include "norvane5/MessageLoop.h"
#include "platform/win.h"

#include <cctype>
#include <utility>

namespace {

// Host texts are single-byte; only the ASCII letters have a lower case that
// matters to a name lookup.
std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Blanks are spaces, as around a name typed into a text box.
std::string TrimBlanks(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

static_assert(sizeof(win::HOSTENT) <= 1040 && alignof(win::HOSTENT) <= alignof(std::max_align_t));

std::shared_ptr<nwDNS> nwDNS::New() {
  std::shared_ptr<nwDNS> dns(new nwDNS());
  dns->started_ = nw::StartWinsock();
  dns->hwnd_ = nw::NotifyHandle();
  nw::SubscribeMessage(dns, dns->hwnd_, nw::kLookupDoneMessage);
  nw::RouteMessage(dns.get(), dns->hwnd_, nw::kLookupDoneMessage, dns->pending_);
  nw::SubscribeMessage(dns, dns->hwnd_, nw::kTimerTickMessage);
  return dns;
}

nwDNS::nwDNS() : answer_{} {}

nwDNS::~nwDNS() {
  CancelDNS();
  nw::UnsubscribeMessage(this, hwnd_, nw::kLookupDoneMessage);
  nw::UnsubscribeMessage(this, hwnd_, nw::kTimerTickMessage);
  // A session this object never got must not be stopped on another's behalf.
  if (started_) nw::StopWinsock();
}

void nwDNS::CancelDNS() {
  if (pending_ == -1) return;
  const auto self = weak_from_this().lock();  // none while being destroyed
  CancelPending();
}

int32_t nwDNS::DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx) {
  const auto self = weak_from_this().lock();
  // Taken now: handlers that run below may change or release the caller's
  // string.
  const std::string host = HostAny;
  const std::string text = LowerCase(TrimBlanks(host));
  // The stored text is trimmed, HostAny is not: " a" and "a" differ here.
  if (pending_ != -1 && LowerCase(host) == request_) return pending_;
  // The reported job has nothing left to cancel, so the same request in any
  // spelling gets it back; a receiver passing its untrimmed text again
  // would otherwise start one lookup after another.
  if (reporting_ != -1 && !requestedWhileReporting_ && text == request_) return reporting_;
  if (host.empty()) return -1;

  // Answers that are already in are delivered before the old job is dropped.
  nw::DoEvents();
  win::Sleep(1);
  // The receiver of a cancelled job may start another one from inside its
  // notification; this request supersedes every one of them.
  while (pending_ != -1) CancelPending();

  if (reporting_ != -1) requestedWhileReporting_ = true;
  request_ = text;
  callback_ = std::move(idx);
  const int32_t job = Start(host);
  if (job == 0) {
    Notify(callback_, -1, request_, {}, {}, {}, false, win::WSANOTINITIALISED);
    return -1;
  }
  SetPending(job);
  return job;
}

int32_t nwDNS::WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) {
  (void)hwnd;
  if (iMsg == nw::kLookupDoneMessage && pending_ != -1 && wParam == pending_) Answer(lParam);
  return 0;
}

int32_t nwDNS::SetPending(int32_t job) {
  nw::RouteMessage(this, hwnd_, nw::kLookupDoneMessage, job);
  return std::exchange(pending_, job);
}

// A dotted address asks for its name, anything else for its address.
int32_t nwDNS::Start(const std::string& HostAny) {
  const uint32_t address = win::inet_addr(HostAny.c_str());
  if (address == win::WS_INADDR_NONE)
    return win::WSAAsyncGetHostByName(hwnd_, nw::kLookupDoneMessage, request_.c_str(), answer_,
                                      AnswerSize);
  return win::WSAAsyncGetHostByAddr(hwnd_, nw::kLookupDoneMessage,
                                    reinterpret_cast<const char*>(&address), sizeof address,
                                    win::WS_AF_INET, answer_, AnswerSize);
}

void nwDNS::CancelPending() {
  const int32_t job = SetPending(-1);
  win::WSACancelAsyncRequest(job);
  Notify(callback_, job, request_, {}, {}, {}, true, 0);
}

void nwDNS::Answer(int32_t lParam) {
  const auto self = weak_from_this().lock();
  // The job is over before its receiver hears of it; what the receiver asks
  // for meanwhile is judged against the job being reported (see the header).
  const int32_t job = SetPending(-1);
  const int32_t outerJob = std::exchange(reporting_, job);
  const bool outerRequested = std::exchange(requestedWhileReporting_, false);

  const int16_t error = nw::HiWord(lParam);
  if (error != 0) {
    Notify(callback_, job, request_, {}, {}, {}, false, error);
  } else {
    const nw::HostRecord host = nw::DecodeHostRecord(answer_, AnswerSize);
    Notify(callback_, job, request_, host.Name, host.Alias, host.Address, false, 0);
  }

  if (!requestedWhileReporting_) request_.clear();
  reporting_ = outerJob;
  requestedWhileReporting_ = outerRequested;
}

void nwDNS::Notify(const std::weak_ptr<nwNotifyDNS>& receiver, int32_t job,
                   const std::string& text, const std::string& hName, const std::string& hAlias,
                   const std::string& hIP, bool cancelled, int32_t errorCode) {
  const auto target = receiver.lock();
  if (!target) return;
  // The receiver gets copies: what it writes into them is not used, and
  // what it does to this object meanwhile cannot change them.
  int32_t jhWnd = job;
  std::string phName = text;
  std::string name = hName;
  std::string alias = hAlias;
  std::string ip = hIP;
  nw::Boolean rCancelled = cancelled;
  nw::Boolean rError = errorCode != 0;
  int32_t rErrorCode = errorCode;
  std::string rErrorDescription = errorCode != 0 ? nw::WinsockErrorText(errorCode) : std::string();
  target->DNSSingleJobDone(jhWnd, phName, name, alias, ip, rCancelled, rError, rErrorCode,
                           rErrorDescription);
}
