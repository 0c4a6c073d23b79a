#pragma once
// The process runs under the umask 077, so that whatever WebKit and the
// toolkit create in the application's folders (the web view's storage holds
// the captures' titles and transcripts) is the user's alone; the web view's
// helper processes take the umask they are started with. Files the
// application writes itself name their modes and get them less the user's
// own umask, as before; programs started for the user get the user's umask
// back.

#include <sys/types.h>

namespace tovra {

// Sets the umask 077 and keeps the one it replaces as the user's; only the
// first call acts.
void use_private_umask();

// The user's umask: the one use_private_umask replaced, else the process's
// current one.
mode_t user_umask();

// The user's umask while it lives, for starting a program on the user's
// behalf; the umask before it comes back at the end. The umask is the
// whole process's: use it on the main thread, where WebKit starts its
// processes, and only around the start.
class WithUserUmask {
public:
    WithUserUmask();
    ~WithUserUmask();
    WithUserUmask(const WithUserUmask&) = delete;
    WithUserUmask& operator=(const WithUserUmask&) = delete;

private:
    mode_t previous_;
};

}  // namespace tovra
