#include "norvane5/nwDNS.h"

#include "core/Helpers.h"
#include "core/MessageHooks.h"
#include "core/NotifyMessages.h"
#include "core/Session.h"
#include "core/SocketAddress.h"
#include "core/Texts.h"
#include "dns/DnsLookup.h"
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

static_assert(sizeof(win::HOSTENT) <= nw::DnsLookup::AnswerSize &&
              alignof(win::HOSTENT) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

// ----------------------------------------------------------- the object --

// A member of the implementation, which may call the private constructor.
struct nw::DnsLookup::MadeObject final : nwDNS {};

std::shared_ptr<nwDNS> nwDNS::New() {
  std::shared_ptr<nwDNS> dns = std::make_shared<nw::DnsLookup::MadeObject>();
  dns->impl_->Start(dns, nw::TakeSessionUse());
  return dns;
}

nwDNS::nwDNS() : impl_(std::make_unique<nw::DnsLookup>(*this)) {}

nwDNS::~nwDNS() { impl_->Destroy(); }

void nwDNS::CancelDNS() { impl_->CancelDNS(); }

int32_t nwDNS::DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx) {
  return impl_->DNS(HostAny, std::move(idx));
}

void nwDNS::AddressFamily(int32_t value) {
  if (nw::IsAddressFamily(value)) impl_->family = value;
}
int32_t nwDNS::AddressFamily() const { return impl_->family; }

int32_t nwDNS::WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) {
  (void)hwnd;
  impl_->WindowProc(iMsg, wParam, lParam);
  return 0;
}

// ------------------------------------------------------------- the jobs --

namespace nw {

DnsLookup::DnsLookup(nwDNS& object) : owner(object) {}

std::shared_ptr<nwDNS> DnsLookup::Make(SessionUse& use) {
  std::shared_ptr<nwDNS> dns = std::make_shared<MadeObject>();
  dns->impl_->Start(dns, std::exchange(use, {}));
  return dns;
}

void DnsLookup::Start(const std::shared_ptr<nwDNS>& object, SessionUse use) {
  started = use.started;
  hwnd = use.hwnd;
  SubscribeMessage(object, hwnd, kLookupDoneMessage);
  RouteMessage(object.get(), hwnd, kLookupDoneMessage, pending);
  SubscribeMessage(object, hwnd, kTimerTickMessage);
}

void DnsLookup::Destroy() {
  CancelDNS();
  UnsubscribeMessage(&owner, hwnd, kLookupDoneMessage);
  UnsubscribeMessage(&owner, hwnd, kTimerTickMessage);
  // A session this object never got must not be stopped on another's behalf.
  if (started) StopWinsock();
}

void DnsLookup::CancelDNS() {
  if (pending == -1) return;
  const auto self = owner.weak_from_this().lock();  // none while being destroyed
  CancelPending();
}

int32_t DnsLookup::DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx) {
  const auto self = owner.weak_from_this().lock();
  // Taken now: handlers that run below may change or release the caller's
  // string.
  const std::string host = HostAny;
  const std::string text = LowerCase(TrimBlanks(host));
  // The stored text is trimmed, HostAny is not: " a" and "a" differ here.
  if (pending != -1 && LowerCase(host) == request) return pending;
  // The reported job has nothing left to cancel, so the same request in any
  // spelling gets it back; a receiver passing its untrimmed text again
  // would otherwise start one lookup after another.
  if (reporting != -1 && !requestedWhileReporting && text == request) return reporting;
  if (host.empty()) return -1;

  // Answers that are already in are delivered before the old job is dropped.
  DoEvents();
  win::Sleep(1);
  // The receiver of a cancelled job may start another one from inside its
  // notification; this request supersedes every one of them.
  while (pending != -1) CancelPending();

  if (reporting != -1) requestedWhileReporting = true;
  request = text;
  callback = std::move(idx);
  const int32_t job = Start(host);
  if (job == 0) {
    Notify(callback, -1, request, {}, {}, {}, false, win::WSANOTINITIALISED);
    return -1;
  }
  SetPending(job);
  return job;
}

void DnsLookup::WindowProc(int32_t iMsg, int32_t wParam, int32_t lParam) {
  if (iMsg == kLookupDoneMessage && pending != -1 && wParam == pending) Answer(lParam);
}

int32_t DnsLookup::SetPending(int32_t job) {
  RouteMessage(&owner, hwnd, kLookupDoneMessage, job);
  return std::exchange(pending, job);
}

// A dotted address asks for its name, anything else for its address. With
// another family than IPv4 alone an IPv6 address asks for its name and a
// name for its addresses, through the address record.
int32_t DnsLookup::Start(const std::string& HostAny) {
  const uint32_t address = win::inet_addr(HostAny.c_str());
  addressRecord = family != kFamilyInet && address == win::WS_INADDR_NONE;
  if (addressRecord) {
    uint8_t address6[16];
    if (!ParseIPv6(request, address6))
      return win::WSAAsyncGetAddrInfo(hwnd, kLookupDoneMessage, request.c_str(), family, Space(addressAnswer, AddressAnswerSize),
                                      AddressAnswerSize);
    const SocketAddress asked = MakeAddress6(address6, 0);
    return win::WSAAsyncGetNameInfo(hwnd, kLookupDoneMessage, asked.Get(), asked.Length(), Space(addressAnswer, AddressAnswerSize),
                                    AddressAnswerSize);
  }
  if (address == win::WS_INADDR_NONE)
    return win::WSAAsyncGetHostByName(hwnd, kLookupDoneMessage, request.c_str(), Space(answer, AnswerSize), AnswerSize);
  return win::WSAAsyncGetHostByAddr(hwnd, kLookupDoneMessage, reinterpret_cast<const char*>(&address), sizeof address,
                                    win::WS_AF_INET, Space(answer, AnswerSize), AnswerSize);
}

char* DnsLookup::Space(std::unique_ptr<char[]>& record, int size) {
  if (!record) record = std::make_unique<char[]>(static_cast<std::size_t>(size));
  return record.get();
}

void DnsLookup::CancelPending() {
  const int32_t job = SetPending(-1);
  win::WSACancelAsyncRequest(job);
  Notify(callback, job, request, {}, {}, {}, true, 0);
}

void DnsLookup::Answer(int32_t lParam) {
  const auto self = owner.weak_from_this().lock();
  // The job is over before its receiver hears of it; what the receiver asks
  // for meanwhile is judged against the job being reported (see nwDNS.h).
  const int32_t job = SetPending(-1);
  const int32_t outerJob = std::exchange(reporting, job);
  const bool outerRequested = std::exchange(requestedWhileReporting, false);

  const int16_t error = HiWord(lParam);
  addresses.clear();
  if (error != 0) {
    Notify(callback, job, request, {}, {}, {}, false, error);
  } else if (addressRecord) {
    AddressRecord record = DecodeAddressRecord(addressAnswer.get(), AddressAnswerSize);
    addresses = std::move(record.Addresses);
    const std::string first = addresses.empty() ? std::string() : addresses.front();
    Notify(callback, job, request, record.Name, {}, first, false, 0);
  } else {
    const HostRecord host = DecodeHostRecord(answer.get(), AnswerSize);
    Notify(callback, job, request, host.Name, host.Alias, host.Address, false, 0);
  }

  if (!requestedWhileReporting) request.clear();
  reporting = outerJob;
  requestedWhileReporting = outerRequested;
}

void DnsLookup::Notify(const std::weak_ptr<nwNotifyDNS>& receiver, int32_t job,
                       const std::string& text, const std::string& hName,
                       const std::string& hAlias, const std::string& hIP, bool cancelled,
                       int32_t errorCode) {
  const auto target = receiver.lock();
  if (!target) return;
  // The receiver gets copies: what it writes into them is not used, and
  // what it does to this object meanwhile cannot change them.
  int32_t jhWnd = job;
  std::string phName = text;
  std::string name = hName;
  std::string alias = hAlias;
  std::string ip = hIP;
  Boolean rCancelled = cancelled;
  Boolean rError = errorCode != 0;
  int32_t rErrorCode = errorCode;
  std::string rErrorDescription = errorCode != 0 ? WinsockErrorText(errorCode) : std::string();
  target->DNSSingleJobDone(jhWnd, phName, name, alias, ip, rCancelled, rError, rErrorCode,
                           rErrorDescription);
}

}  // namespace nw
