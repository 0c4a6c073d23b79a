#pragma once
/* The bridge's C interface.
 *
 * Strings are NUL-terminated UTF-8. An argument belongs to the caller and is
 * only read during the call. Every non-NULL string returned is a fresh copy
 * made with the C allocator that belongs to the caller, who releases it
 * exactly once with tovra_fm_free and never touches it afterwards.
 *
 * All calls are synchronous, keep no state between calls, and may be made
 * from any thread, also concurrently. The three text calls block for at most
 * the model's 4.0 s deadline plus the time to set the request up. */

#ifdef __cplusplus
extern "C" {
#endif

/* The model's availability status; NULL when the system has no on-device
 * model, or when the copy cannot be allocated. */
char* tovra_fm_availability(void);

/* The cleaned text; the input itself when the model failed, did not answer
 * in time, or answered with the input unchanged. NULL when input is NULL or
 * the copy cannot be allocated. */
char* tovra_fm_clean_ramble(const char* input);

/* The JSON text of a list {"introduction", "items"}; built from the text when
 * the model gives no usable answer. NULL when input is NULL, no JSON text
 * could be produced, or the copy cannot be allocated. */
char* tovra_fm_list(const char* input);

/* The JSON text of a prompt {"task", "context", "constraints",
 * "outputFormat"}; with the input as the task when the model gives no usable
 * answer. NULL as for tovra_fm_list. */
char* tovra_fm_prompt(const char* input);

/* Releases a string returned by one of the calls above; NULL is ignored. */
void tovra_fm_free(char* text);

#ifdef __cplusplus
}

#include <optional>
#include <string>

namespace tovra::bridge {

class Bridge;

// The bridge the exported calls use: the platform's model (none on Linux),
// reporting to the system log and standard output, with the 4.0 s deadline.
const Bridge& system_bridge();

// The exported calls over a given bridge, so that tests can put a scripted
// model behind the very code the exports run.
char* export_availability(const Bridge& bridge) noexcept;
char* export_clean_ramble(const Bridge& bridge, const char* input) noexcept;
char* export_list(const Bridge& bridge, const char* input) noexcept;
char* export_prompt(const Bridge& bridge, const char* input) noexcept;

}  // namespace tovra::bridge
#endif
