// The private implementation of nwDNS: the one job an object runs at a
// time, its answer buffer and the report that ends it. The public object
// forwards to it; the platform's messages are routed to `owner`, whose
// WindowProc hands them on.
#pragma once

#include "core/Session.h"
#include "norvane5/nwDNS.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace nw {

class DnsLookup {
 public:
  explicit DnsLookup(nwDNS& owner);
  // The public object, made together with its shared count.
  struct MadeObject;
  DnsLookup(const DnsLookup&) = delete;
  DnsLookup& operator=(const DnsLookup&) = delete;

  // An nwDNS holding a use of the session taken earlier (and cleared once
  // it holds it), for an owner that makes its resolver at the first look-up.
  static std::shared_ptr<nwDNS> Make(SessionUse& use);
  // From Make(): the session and the message subscriptions, which need the
  // shared owner.
  void Start(const std::shared_ptr<nwDNS>& object, SessionUse use);
  // From the owner's destructor: the running job ends as cancelled, the
  // subscriptions and the session go.
  void Destroy();

  void CancelDNS();
  int32_t DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx);
  void WindowProc(int32_t iMsg, int32_t wParam, int32_t lParam);

  // The implementation of an nwDNS, for the library's own receivers.
  static const DnsLookup& Of(const nwDNS& dns) { return *dns.impl_; }

  static constexpr int AnswerSize = 1040;
  // The address look-ups' record (IPv6, or both families) has room of its own.
  static constexpr int AddressAnswerSize = 2048;

  // The AddressFamily addition: nwAFInet (the look-ups the host record
  // answers), nwAFInet6 or nwAFUnspec (the address look-up); another value
  // is ignored. A job keeps the family it started with.
  int32_t family = 2;
  // Every address of the last name answered by the address look-up, in
  // its order (the first is the report's hIP), while that report runs and
  // until the next answer; empty after other answers.
  std::vector<std::string> addresses;

 private:
  // Tells the job's receiver, if it is still there, about the job's end.
  static void Notify(const std::weak_ptr<nwNotifyDNS>& receiver, int32_t job,
                     const std::string& text, const std::string& hName,
                     const std::string& hAlias, const std::string& hIP, bool cancelled,
                     int32_t errorCode);
  // Ends the pending job at the platform and reports it cancelled.
  void CancelPending();
  // Sets the running lookup; its answer is routed to the owner alone.
  // Returns the lookup that ran before.
  int32_t SetPending(int32_t job);
  // The answer message of the pending job: decode or fail, then report.
  void Answer(int32_t lParam);
  int32_t Start(const std::string& HostAny);
  // The space a kind of record lands in, made when the first job of that
  // kind starts (most objects never look anything up) and kept: the
  // platform writes into it whenever the answer of a job it was given comes.
  static char* Space(std::unique_ptr<char[]>& record, int size);

  nwDNS& owner;
  // Aligned as new[] aligns.
  std::unique_ptr<char[]> answer;         // the platform's host record lands here
  std::unique_ptr<char[]> addressAnswer;  // and its address record here
  bool addressRecord = false;  // the pending job answers with the address record
  bool started = false;  // whether this object's StartWinsock succeeded
  int32_t hwnd = 0;      // the window the messages were subscribed on (0: none)
  int32_t pending = -1;  // handle of the running lookup, -1 when none runs
  std::string request;   // text of the running or last request, trimmed, lower case
  std::weak_ptr<nwNotifyDNS> callback;
  // While a case 1 or 2 notification runs: the job being reported, and
  // whether a new request has been made since it began.
  int32_t reporting = -1;
  bool requestedWhileReporting = false;
};

}  // namespace nw
