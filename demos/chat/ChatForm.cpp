#include "ChatForm.h"

#include "norvane5/MessageLoop.h"
#include "norvane5/nwSOCKS5.h"
#include "norvane5/nwTCP.h"
#include "norvane5/nwTLS.h"

namespace nwdemo {
namespace {

const std::string CrLf = "\r\n";

}  // namespace

ChatForm::ChatForm(ChatView& view, ChatHosts hosts) : view_(view), hosts_(std::move(hosts)) {}

void ChatForm::Load() {
  V_ = nwTCP::New();
  // The window hears V's events before the SOCKS5 object attached below.
  handlers_.push_back(V_->Connected.Connect([this] {
    AddLine("Socket Connected");
    if (!SOCKS5_->Use() && !TLS_->Use()) Login();
  }));
  handlers_.push_back(V_->Closed.Connect([this] { AddLine("Socket Closed"); }));
  V_->UseBuffer(false);

  SOCKS5_ = nwSOCKS5::New();
  handlers_.push_back(SOCKS5_->Successful.Connect([this] { Login(); }));
  handlers_.push_back(SOCKS5_->DebugSOCKS.Connect(
      [this](std::string& gStr) { AddLine("SOCKSDEBUG: " + gStr); }));
  handlers_.push_back(SOCKS5_->RawDataStream.Connect([this](nw::ByteArray& bReadA, int32_t&, nw::Boolean&) {
    if (!TLS_->Use()) ShowChunk(bReadA);
  }));
  SOCKS5_->UseTCP(V_);
  SOCKS5_->Method(nwSOCKS5Connect);
  SOCKS5_->Use(true);
  SOCKS5_->RemoteHost(hosts_.server);
  SOCKS5_->RemotePort("6667");
  // A proxy that falls silent half way ends the attempt instead of hanging.
  SOCKS5_->HandshakeTimeOut(30);

  // The TLS object passes everything through until "Connect with TLS".
  TLS_ = nwTLS::New();
  TLS_->Use(false);
  TLS_->UseTCP(V_);
  TLS_->ServerName(hosts_.server);
  TLS_->CAFile(hosts_.tlsCAFile);
  handlers_.push_back(TLS_->Secured.Connect([this] {
    AddLine("TLS: " + TLS_->Protocol() + " " + TLS_->Cipher() + ", " + TLS_->PeerSubject());
    Login();
  }));
  handlers_.push_back(TLS_->TLSError.Connect(
      [this](int32_t& ErrorCode, std::string& ErrorText) { AddLine("TLS error " + std::to_string(ErrorCode) + ": " + ErrorText); }));
  handlers_.push_back(TLS_->RawDataStream.Connect([this](nw::ByteArray& bReadA, int32_t&, nw::Boolean&) {
    if (TLS_->Use()) ShowChunk(bReadA);
  }));
}

void ChatForm::mnuConnectClick() {
  TLS_->Use(false);
  SOCKS5_->Use(false);
  V_->wsConnect(SOCKS5_->RemoteHost(), SOCKS5_->RemotePort());
}

void ChatForm::mnuSOCKSClick() {
  TLS_->Use(false);
  SOCKS5_->Use(true);
  V_->wsConnect(hosts_.proxy, "1080");
}

void ChatForm::mnuTLSClick() {
  SOCKS5_->Use(false);
  TLS_->Use(true);
  V_->wsConnect(hosts_.server, "6697");
}

void ChatForm::Text1KeyPress(int16_t& KeyAscii) {
  if (KeyAscii != 13) return;
  const std::string text = view_.Text1();
  if (!text.empty()) {
    Say(text + CrLf);
    AddLine("-> " + text);
    view_.Text1("");
  }
  KeyAscii = 0;
}

void ChatForm::Unload() {
  nw::DoEvents();
  Say("QUIT SOCKS5 says *pfft*" + CrLf);  // nothing when not connected
  V_->wsClose();
  handlers_.clear();
  TLS_.reset();
  SOCKS5_.reset();
  V_.reset();
}

void ChatForm::AddLine(const std::string& text) {
  if (!text.empty()) view_.AppendToOutput(text + CrLf);
}

void ChatForm::Login() {
  // The whole part of 1000 times a random number from [0, 1).
  const auto draw = static_cast<double>(random_() - random_.min()) /
                    (static_cast<double>(random_.max() - random_.min()) + 1.0);
  const int number = static_cast<int>(1000.0 * draw);
  Say("NICK ^A" + std::to_string(number) + CrLf);
  Say("USER - - - -" + CrLf);
}

void ChatForm::Say(const std::string& text) {
  if (TLS_->Use()) {
    TLS_->wsSendData(text);
  } else {
    V_->wsSendData(text, Msg_NORMAL);
  }
}

// One chunk, one line: bytes as single-byte characters, without the spare
// zero element behind the data and without a final CR LF.
void ChatForm::ShowChunk(const nw::ByteArray& bReadA) {
  std::string text(bReadA.begin(), bReadA.end());
  if (!text.empty()) text.pop_back();
  if (text.size() >= 2 && text.compare(text.size() - 2, 2, CrLf) == 0) text.resize(text.size() - 2);
  AddLine(text);
}

}  // namespace nwdemo
