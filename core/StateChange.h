// How the socket objects change state: StateChange(NewState, OldState) is
// raised first and the state stored afterwards, so a handler still reads
// the old one; the value the handler leaves in NewState is the one stored.
#pragma once

#include "norvane5/Event.h"

#include <cstdint>
#include <utility>

namespace nw {

// `announcing` is the change whose StateChange is being raised (from, to
// and the socket's identity; equal ends when none is): a handler that asks
// for that very change again is not told it twice, so a StateChange handler
// that always closes cannot recurse. A handler that changed the state, or
// started an operation of its own (opSeq moved on), has the last word.
template <class State, class Change>
void AnnounceState(State newState, State& state, Change& announcing, uint64_t sock, const uint64_t& opSeq,
                   Event<State, State>& StateChange) {
  if (newState == state) return;
  const Change change{newState, state, sock};
  if (change == announcing) {
    state = newState;
    return;
  }
  State NewState = newState;
  State OldState = state;
  const uint64_t op = opSeq;
  const Change outer = std::exchange(announcing, change);
  StateChange.Raise(NewState, OldState);
  announcing = outer;
  if (state != OldState || opSeq != op) return;
  state = NewState;
}

}  // namespace nw
