// Asynchronous resolution of a host name to an address, or of an address to
// a host name. One job per object at a time; the receiver passed to DNS is
// told through nwNotifyDNS::DNSSingleJobDone, exactly once per job.
//
// (States and the re-entrancy rules: see below the class.)
#pragma once

#include "norvane5/nwNotifyDNS.h"
#include "norvane5/nwSubclass.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class nwDNS : public nwSubclass, public std::enable_shared_from_this<nwDNS> {
 public:
  static std::shared_ptr<nwDNS> New();
  ~nwDNS() override;
  nwDNS(const nwDNS&) = delete;
  nwDNS& operator=(const nwDNS&) = delete;

  // Cancels the running lookup, if any (the receiver hears case 3).
  void CancelDNS();
  // The job handle (non-zero) when a lookup runs for HostAny, or -1.
  int32_t DNS(std::string& HostAny, std::weak_ptr<nwNotifyDNS> idx);

  // nwSubclass: always emrConsume, writes ignored; WindowProc returns 0.
  EMsgResponse MsgResponse() override { return emrConsume; }
  void MsgResponse(EMsgResponse) override {}
  int32_t WindowProc(int32_t hwnd, int32_t iMsg, int32_t wParam, int32_t lParam) override;

 private:
  nwDNS();

  // Tells the job's receiver, if it is still there, about the job's end.
  static void Notify(const std::weak_ptr<nwNotifyDNS>& receiver, int32_t job,
                     const std::string& text, const std::string& hName,
                     const std::string& hAlias, const std::string& hIP, bool cancelled,
                     int32_t errorCode);
  // Ends the pending job at the platform and reports it cancelled.
  void CancelPending();
  // The answer message of the pending job: decode or fail, then report.
  void Answer(int32_t lParam);
  int32_t Start(const std::string& HostAny);

  static constexpr int AnswerSize = 1040;
  alignas(std::max_align_t) char answer_[AnswerSize];  // the platform's host record lands here
  bool started_ = false;  // whether this object's StartWinsock succeeded
  int32_t hwnd_ = 0;      // the window the messages were subscribed on (0: none)
  int32_t pending_ = -1;  // handle of the running lookup, -1 when none runs
  std::string request_;   // text of the running or last request, trimmed, lower case
  std::weak_ptr<nwNotifyDNS> callback_;
  // While a case 1 or 2 notification runs: the job being reported, and
  // whether a new request has been made since it began.
  int32_t reporting_ = -1;
  bool requestedWhileReporting_ = false;
};

// States, and what moves between them:
//   idle       no job runs (pending -1). DNS starts a job (pending); a start
//              the platform refuses is reported at once as case 4 and
//              leaves the object idle.
//   pending    one job runs. Its answer (message 17427 carrying its handle)
//              moves to reporting; CancelDNS, a DNS with another text, or
//              destruction report it as case 3 and move to idle, or on to
//              pending for the new job.
//   reporting  the answer's case 1 or 2 notification is running. The job is
//              already over (pending -1), but its handle and text are kept
//              until the notification returns: DNS with the same text gives
//              back the reported handle and starts nothing, so a receiver
//              that asks again from inside cannot start an endless series
//              of lookups; DNS with another text starts a new job, which
//              stays pending and is reported later, once; CancelDNS leaves
//              the reported job alone (it has had its notification) and
//              cancels only a job started during the report. When the
//              notification returns the object is pending for such a new
//              job, or idle with the request text cleared.
// Message 17427 runs the answer handler for the pending job and is ignored
// for any other job; the shared timer's message 275 is subscribed to and
// ignored. A job whose receiver has gone ends as usual, silently.
