// A connect that fails, reported inside Qt's loop through the installed
// adapter: the program ends only if the event is delivered there.
#include <norvane5/QtLoop.h>
#include <norvane5/norvane5.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  nw::qt::Attach(&app);
  auto tcp = nwTCP::New();
  auto failed = tcp->Error.Connect([](int32_t& number, std::string& text) {
    std::printf("error %d: %s\n", number, text.c_str());
    QCoreApplication::quit();
  });
  tcp->wsConnect("127.0.0.1", "0");  // nothing can listen on port 0
  return QCoreApplication::exec();
}
