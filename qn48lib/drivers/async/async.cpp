/*
 * Lets a caller poll a transfer; any status but pending, errors included, counts as ended.
 */
#include "drivers/async/async.h"

extern "C" unsigned char ASYNC_IsFinished(Async *pAsync) {
  return pAsync->status != AsyncStatus_Pending;
}
