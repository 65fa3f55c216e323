// What every object attached to a caller's nwTCP shares: the attachment
// with its in-use mark, the target and the switch (RemoteHost, RemotePort,
// UserName, Use), the last-error pair and the error step with its rule for
// repeats, the end of a connection by an error, the epoch that tells a
// handler's interference, and the hand-shake time-out. A protocol derives
// from it, names its differences in a Protocol, and supplies its own
// event, texts and reset.
//
// The error step: a code equal to the last one raised on the connection is
// told once; otherwise the pair is stored and the protocol's error event
// raised. An error with close ends the connection whether repeated or not:
// the TCP object is closed, the protocol's own end of it runs, and nothing
// more of that connection is decoded, reported or passed on until the TCP
// object connects again.
#pragma once

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "proxy/Arrival.h"
#include "proxy/Attachment.h"
#include "runtime/Raise.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class nwTCP;

namespace nw::proxy {

class HandshakeTimer;

// What tells one protocol from another in the shared steps.
struct Protocol {
  int32_t version;       // its in-use mark; 0 for an object behind the proxy (nwTLS), which takes none
  int32_t inUseCode;     // UseTCP of a TCP object another proxy holds
  bool inUseCloses;      // ... with close of the connection held now
  int32_t silentCode;    // the hand-shake time-out ran out
  bool closeResets;      // an error's close resets at once (else its Closed does)
};

class ProxyCore : public TcpReceiver {
 public:
  ProxyCore(const ProxyCore&) = delete;
  ProxyCore& operator=(const ProxyCore&) = delete;
  virtual ~ProxyCore();

  // The public object this core works for; held while it works, its
  // events raised only while the caller still holds it.
  void Owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // ----------------------------------------------------------- properties --
  const std::string& RemoteHost() const { return remoteHost_; }
  // A new text sets RemoteHostIP to itself when it is a dotted address, to
  // "" otherwise; the same text again changes nothing.
  void RemoteHost(const std::string& value);
  const std::string& RemoteHostIP() const { return remoteHostIP_; }
  std::string remotePort;
  std::string userName;
  Boolean Use() const { return use_; }
  // A change closes the attached TCP object's connection and resets.
  void Use(Boolean value);
  int32_t handshakeTimeOut = 0;

  // Read-and-clear, each on its own (the text back to "No Error").
  int32_t TakeLastErrorCode();
  std::string TakeLastErrorString();
  void ClearLastError();

  // ------------------------------------------------------------ attachment --
  void UseTCP(const std::shared_ptr<nwTCP>& lSo);
  void ReleaseTCP();

  // What the proxy raises to an object behind it in the chain: its success
  // and the data it passes on after its hand-shake. Null when the protocol
  // named none.
  struct Outlets {
    Event<>& successful;
    Event<int32_t>& dataArrival;
    Event<ByteArray, int32_t, Boolean>& rawDataStream;
  };
  const Outlets* PassesOnTo() const { return outlets_ ? &*outlets_ : nullptr; }
  // The proxy that holds `tcp` with Use on and passes on to what follows
  // it, with a hold on its owner; empty otherwise.
  struct Predecessor {
    std::shared_ptr<void> hold;
    ProxyCore* proxy = nullptr;
  };
  static Predecessor PredecessorOf(const std::shared_ptr<nwTCP>& tcp);

  // The attached TCP object's data events, taken as one arrival each.
  void TcpDataArrival(int32_t& BytesTotal) override;
  void TcpRawDataStream(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB) override;

 protected:
  explicit ProxyCore(const Protocol& protocol);

  // --------------------------------------------------- what a protocol adds --
  virtual std::string ErrorText(int32_t code) const = 0;
  // Raises the protocol's error event for the stored pair.
  virtual void RaiseErrorEvent() = 0;
  // Resets what belongs to the protocol alone (its level, what the proxy
  // reported, a reply half gathered).
  virtual void ResetProtocol() = 0;
  // The proxy's bytes, one arrival at a time; not called once an error has
  // ended the connection.
  virtual void Negotiate(Arrival& in) = 0;
  // Names the events an object behind this one in the chain listens to.
  void PassesOnTo(Event<>& successful, Event<int32_t>& dataArrival,
                  Event<ByteArray, int32_t, Boolean>& rawDataStream) {
    outlets_.emplace(Outlets{successful, dataArrival, rawDataStream});
  }

  // ------------------------------------------------------------ shared steps --
  std::shared_ptr<void> Hold() const { return owner_.lock(); }
  // The caller has let go: only the hold of the event being handled keeps
  // the object, and it raises nothing more.
  bool Abandoned() const { return owner_.use_count() <= 1; }
  std::shared_ptr<nwTCP> Tcp() const { return tcp_.Tcp(); }
  bool Attached() const { return tcp_.Attached(); }

  void RaiseError(int32_t code, bool close);
  void RaiseError(int32_t code, const std::string& text, bool close);
  void CloseAndReset();
  void Reset();
  // A success: the error pair and the remembered code are cleared.
  void ClearErrorState();
  void Send(const std::string& message);
  template <class Event>
  void Raise(Event& event) {
    if (!Abandoned()) nw::Raise(event);
  }

  // Connected: false with Use off (the object then only resets); with Use
  // on a new connection starts: no remembered code, the time-out counting.
  bool BeginConnection();
  // Closed: the connection's work stops.
  void EndOfConnection();
  // The time-out counts anew from here (a hand-shake that starts later
  // than Connected).
  void CountHandshake();
  // The hand-shake is through: the time-out stops counting.
  void HandshakeDone();
  // Every step of a negotiation runs while `step` returns true and no
  // handler has reset, closed or released anything meanwhile.
  template <class Step>
  void EachStep(Step step) {
    const uint64_t epoch = epoch_;
    while (epoch == epoch_ && !Abandoned() && step()) {
    }
  }
  // An error has ended the connection (until the next Connected).
  bool Ended() const { return ended_; }
  // An address found for RemoteHost by the protocol itself.
  void ResolvedHostIP(const std::string& address) { remoteHostIP_ = address; }
  // Tells whether a handler has reset, closed or released anything since.
  uint64_t Epoch() const { return epoch_; }

  int32_t lastErrorCode_ = 0;
  std::string lastErrorString_ = "No Error";

 private:
  void HandshakeExpired();

  const Protocol protocol_;
  std::optional<Outlets> outlets_;
  std::weak_ptr<void> owner_;
  Attachment tcp_;
  std::shared_ptr<HandshakeTimer> handshake_;
  std::string remoteHost_;
  std::string remoteHostIP_;
  Boolean use_ = true;
  int32_t lastRaised_ = 0;  // the code the error step raised last; repeats are told once
  bool ended_ = false;      // an error closed this connection: nothing more of it is handled
  // Changes at every Reset, Connected, Closed, ReleaseTCP and closing
  // error: work on an arrival's bytes that a handler has overtaken stops.
  uint64_t epoch_ = 0;
};

}  // namespace nw::proxy
