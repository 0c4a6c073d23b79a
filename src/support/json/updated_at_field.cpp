/*
 * Emits one fixed key and its 128-bit value through the caller's writer.
 */
#include "support/json/updated_at_field.h"

namespace tovra::json {

void serialize_updated_at_ms_field(Writer& writer, const u128& updated_at_ms) {
    writer.key("updatedAtMs");
    writer.unsigned_128(updated_at_ms);
}

}  // namespace tovra::json
