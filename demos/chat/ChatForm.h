// The chat client's window, gStart: an output box, an input line and a
// File menu. One nwTCP, V, reaches the chat server either straight
// ("Connect") or through a SOCKS5 proxy ("Connect with SOCKS5"), driven by
// the nwSOCKS5 attached to it; everything the server sends reaches the
// window through the SOCKS5 object's RawDataStream, one line per chunk.
// An addition: "Connect with TLS" goes straight to the chat server's TLS
// port (6697) with an nwTLS attached to V as well, and then the lines come
// and go through the TLS object.
//
// The texts are the library's single-byte text: the view turns them into
// the toolkit's characters and back.
#pragma once

#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

class nwSOCKS5;
class nwTCP;
class nwTLS;

namespace nwdemo {

class ChatView {
 public:
  virtual ~ChatView() = default;
  // tS: the caret goes to the end of its text and `text` is inserted there.
  virtual void AppendToOutput(const std::string& text) = 0;
  virtual std::string Text1() = 0;
  virtual void Text1(const std::string& text) = 0;
};

// Where the connect items go (ports 6667, 1080 and 6697), and the CA that
// vouches for the chat server's TLS certificate (empty: the system's).
struct ChatHosts {
  std::string server = "localhost";
  std::string proxy = "localhost";
  std::string tlsCAFile;
};

class ChatForm {
 public:
  explicit ChatForm(ChatView& view, ChatHosts hosts = {});

  // Makes V and the SOCKS5 object attached to it, aimed at the chat server.
  void Load();
  void mnuConnectClick();
  void mnuSOCKSClick();
  // An addition: straight to the chat server's TLS port.
  void mnuTLSClick();
  // Enter sends the input line; the key is swallowed (KeyAscii set to 0).
  // Other keys are left alone.
  void Text1KeyPress(int16_t& KeyAscii);
  // Says QUIT on a connection that is up, closes it and releases both
  // objects.
  void Unload();

 private:
  void AddLine(const std::string& text);
  void Login();
  void ShowChunk(const nw::ByteArray& bReadA);
  // The line to the chat server, through the TLS object while it is used.
  void Say(const std::string& text);

  ChatView& view_;
  const ChatHosts hosts_;
  std::shared_ptr<nwTCP> V_;
  std::shared_ptr<nwSOCKS5> SOCKS5_;
  std::shared_ptr<nwTLS> TLS_;
  std::vector<nw::Subscription> handlers_;
  // The runtime's random numbers, never seeded: each run draws the same
  // sequence of nick names.
  std::minstd_rand random_;
};

}  // namespace nwdemo
