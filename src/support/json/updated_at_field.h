#pragma once
// The member "updatedAtMs" as the records stored in the application data
// folder write it (the runtime configuration and the accessibility recovery
// state): a 128-bit millisecond time stamp in full decimal digits.

#include "support/json/writer.h"
#include "support/u128.h"

namespace tovra::json {

// Writes the member into the object the writer is in: separator and
// indentation as that object needs them, the key, then the digits (no sign,
// no leading zeros, the whole 128-bit range).
void serialize_updated_at_ms_field(Writer& writer, const u128& updated_at_ms);

}  // namespace tovra::json
