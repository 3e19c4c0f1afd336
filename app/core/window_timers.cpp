/*
 * Reports whether the zoom and both cursor key counters are zero, the condition
 * TickPacer::afterTick needs before it stops the timer.
 */
#include "app/core/window_timers.h"

#include "app/core/form.h"

namespace app {

bool KeysAtRest(const Form& form) {
  return form.zoomKeyTicks() == 0 && form.leftKeyTicks() == 0 && form.rightKeyTicks() == 0;
}

}  // namespace app
