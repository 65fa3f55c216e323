#include "norvane5/QtLoop.h"

#include "norvane5/MessageLoop.h"

#include <QSocketNotifier>

namespace nw::qt {

QSocketNotifier* Attach(QObject* parent) {
  auto* notifier = new QSocketNotifier(nw::MessageLoopFd(), QSocketNotifier::Read, parent);
  // Level-triggered: DispatchPending empties the queue, so the descriptor
  // is readable again only when something new is pending.
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { nw::DispatchPending(); });
  return notifier;
}

void Detach(QSocketNotifier* notifier) {
  if (notifier == nullptr) return;
  notifier->setEnabled(false);
  delete notifier;
}

}  // namespace nw::qt
