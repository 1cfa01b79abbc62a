// call_state.cpp: the module-level call record and the once-per-call warning.
//
// The host makes one call at a time, on one thread, so a single record with no
// locking is enough; the entry point resets it before anything else.
#include "search/call_state.h"

#include "search/messages.h"
#include "zel.h"

namespace halbrin {

CallState callState;

// The descent and the ring step both end on a used-up budget; whichever comes
// first in a call warns, the flag silences every later one.
void warnNotConvergedOnce() {
    if (callState.convergenceWarned) return;
    zelWarnMsgTxt(kNotConverged);
    callState.convergenceWarned = true;
}

}  // namespace halbrin
