// try/finally for procedures that raise events: a step runs, then the
// procedure's finishing steps run whether or not a handler inside the step
// threw, and the handler's exception goes on once they are done. Unlike a
// destructor, the finishing steps may raise events themselves.
#pragma once

namespace nw {

template <class Step, class Finish>
void RunThenFinish(Step step, Finish finish) {
  try {
    step();
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

}  // namespace nw
