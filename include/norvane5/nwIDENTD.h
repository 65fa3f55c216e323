// The ident server (RFC 1413): listens on a TCP port, 113 by default, and
// answers every query with the same operating-system name and user id,
// whatever the query asks, so that a server the program connects to (a
// chat server, a proxy that checks user ids) learns a user name for the
// connection. It is built on two nwTCP objects of its own: one listens, the
// other holds the one query connection there is at a time. Failures come
// back through IdentdError and a last-error pair; nothing is thrown.
//
// States and transitions
// ----------------------
// The server keeps no state field of its own; what it does follows from
// its two connections. IDStart (re)binds the listener and raises
// StartedIdent unless the port is in use; IDStop raises StoppedIdent and
// closes the listener, leaving a query connection that is still open
// alone. Enable is only a switch: changing it calls IDStart or IDStop.
//
//   stopped    nothing listens (after construction, after IDStop, after a port in use)
//   listening  the listener listens on Port
//   busy       the query connection holds a client that has not been answered;
//              this goes with either of the above (IDStop leaves the client open)
//
// A client that connects is offered through RequestConnect; unless the
// handler rejects it, it becomes the query connection, and a client held
// before is closed without a reply (so a client that never sends cannot
// keep the server from answering the next one). The first bytes that
// arrive on the query connection are the whole query: the reply is sent,
// pending messages run once, SentReply is raised and the connection is
// closed (RemoteIP and RemotePort then read "-1"). Out-of-band data is
// IdentdError(9952) and a close without a reply.
//
// Who runs on what
// ----------------
//   listener ConnectionRequest: RequestConnect, then adopt or refuse.
//   listener Error, query connection Error: relayed as IdentdError.
//   query connection RawDataStream: the reply (or 9952 for out-of-band data).
//   query connection Closed: RemoteIP and RemotePort become "-1".
// Every other event of the two connections is ignored.
//
// The reply
// ---------
// The bytes that arrived, read one byte per character, with their line end
// taken off (StripLineEnd: the first CR LF pair, then the first remaining
// CR, the first remaining LF and the first remaining NUL; every other byte
// stays in place), then " : USERID : ", System, " : ", UserID and CR LF.
// The query is not parsed: any content, an empty line included, gets the
// same kind of reply. An empty System or UserID becomes "-" (and keeps it).
// SentReply carries the reply without its line end and without leading and
// trailing spaces.
//
// Errors
// ------
// IdentdError carries the code and the text of the connection's error, or
// 9951 "Can't bind port" (the port was in use at IDStart; the 10048 of the
// listener comes first) or 9952 "Socket was sent out of band data". The
// code the handler leaves in ErrorCode is remembered, and an error with the
// same code as the last one raised is dropped -- no event, no last-error
// change -- until another code has been raised. LastErrorDescription is
// the server's own text for the code ("Unknown Error" for a relayed
// platform error, whose own text the event carries).
//
// Re-entrancy
// -----------
// A handler may call any method, also one that releases the server; the
// procedure that raised the event goes on with the state the handler left.
// A handler of a StartedIdent or StoppedIdent that calls IDStart or IDStop
// makes its operation win: the procedure that raised the event stops
// there, and a call of IDStart inside StartedIdent (IDStop inside
// StoppedIdent) does its work without raising that event again, so a
// handler that always restarts cannot recurse without end. While pending
// messages run after a reply, other events of this server may come.
//
// Choices made here
// -----------------
// - Enable compares the truth of the values (any non-zero value is on) and
//   stores True (-1) or False (0).
// - The query is the bytes the arrival reports (bAmount of them), which is
//   the whole array without its spare last element whenever the socket
//   handed over as many bytes as it said were waiting.
// - Only the first arrival on a connection is a query: more bytes of the
//   same client that come while the reply's pending messages run are not
//   answered a second time. A reply finished after a newer client has
//   taken the query connection (during those pending messages) leaves the
//   newcomer's connection open.
// - A flooding client is answered from its first arrival and closed; what
//   the server holds of it at any time is at most one arrival (the
//   socket's receive buffer) and its reply.
// - While the server is being destroyed, IDStart does nothing.
// - Port goes to the listener's wsBind as it is: "0", "-1" (the port
//   lookup's "no port") and a service name the platform does not know all
//   listen on a free port; a number outside that and 0 to 65535 is the
//   listener's Error 10014, relayed, followed by StartedIdent.
// - A port in use is told (9951) also when a handler of the relayed 10048
//   stopped or restarted the server; that handler's operation still decides
//   whether the listener stays and StartedIdent follows.
#pragma once

#include "norvane5/Export.h"

#include "norvane5/Boolean.h"
#include "norvane5/Event.h"

#include <cstdint>
#include <memory>
#include <string>

namespace nw {
class IdentServer;
}

class NW_EXPORT nwIDENTD : public std::enable_shared_from_this<nwIDENTD> {
 public:
  static std::shared_ptr<nwIDENTD> New();
  ~nwIDENTD();
  nwIDENTD(const nwIDENTD&) = delete;
  nwIDENTD& operator=(const nwIDENTD&) = delete;

  // ------------------------------------------------------------ properties --
  // Decimal text of the last client's port; "-1" after its connection closed.
  std::string RemotePort() const;
  // Dotted address of the last client; "-1" after its connection closed.
  std::string RemoteIP() const;
  // Read-and-clear, each on its own.
  std::string LastErrorDescription();
  int32_t LastErrorCode();
  // Let: a change starts (on) or stops (off) the server; the same value
  // again does nothing. True after construction, although nothing listens
  // before IDStart.
  void Enable(nw::Boolean value);
  nw::Boolean Enable() const;
  // A number or a service name, used at the next IDStart.
  void Port(const std::string& value);
  std::string Port() const;
  void System(const std::string& value);
  std::string System() const;
  void UserID(const std::string& value);
  std::string UserID() const;

  // --------------------------------------------------------------- methods --
  // Both error fields; the remembered code of the last IdentdError stays.
  void ClearLastError();
  // Listens on Port: StartedIdent, or IdentdError(9951) when it is in use.
  void IDStart();
  // StoppedIdent, then the listener closes.
  void IDStop();

  // ---------------------------------------------------------------- events --
  nw::Event<int32_t, std::string> IdentdError;                  // ErrorCode, ErrorStr
  nw::Event<> StartedIdent;
  nw::Event<> StoppedIdent;
  nw::Event<std::string, std::string, nw::Boolean> RequestConnect;  // hIP, hPort, bReject
  nw::Event<std::string> SentReply;                             // SentStr

 private:
  nwIDENTD();

  std::unique_ptr<nw::IdentServer> impl_;
};
