#include "services/updated_at_field.h"

namespace tovra::services {

// Writes key, then value, so the writer must already be inside an object.
void serialize_updated_at_ms_field(json::Writer& writer, const u128& updated_at_ms) {
    writer.key("updatedAtMs");
    writer.unsigned_128(updated_at_ms);
}

}  // namespace tovra::services
