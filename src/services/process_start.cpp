/*
 * Keeps the first clock reading in a function-local static, which later calls return.
 */
#include "services/process_start.h"

#include "support/clock.h"

namespace tovra::services {

u128 process_started_at_ms() {
    static const u128 started_at = now_ms();
    return started_at;
}

}  // namespace tovra::services
