// CPathConfinement: the one rule by which a name from an application file
// or a request becomes a file the server opens, a program it runs or an
// attachment it mails. Names resolve below a root directory:
//
//   - a name holding a NUL byte is refused (the system call would see the
//     name cut at the NUL, which is not the name that was checked);
//   - a name with a ".." step is refused, whatever it would climb to;
//   - '\' counts as '/'; a relative name is taken below the root; an
//     absolute name must already lie below it (as written or as its
//     real path);
//   - every symbolic link on the way is followed (dangling ones included,
//     to where they would create a file), and the result must still lie
//     below the root's own real path, else the name is refused.
//
// The resolved path names no link of its own, so opening it cannot be led
// out by a link that was checked; what another process changes between the
// check and the open is not guarded (nothing here locks the tree).
//
// Pure path work on the local file system, no state: callable from any
// thread.
#pragma once

#include <string>

class CPathConfinement {
public:
    // The root directory; a relative root counts from the process's
    // working directory. An empty root confines nothing below it and so
    // refuses every name.
    explicit CPathConfinement(std::string root);

    // The path that name resolves to below the root; false (path emptied)
    // when the name is refused.
    bool Resolve(const std::string& name, std::string& path) const;

    // True when name holds a NUL byte or a ".." step ('\' counts as '/').
    static bool HasUnsafeStep(const std::string& name);

private:
    std::string root_;   // the root's real path, without a final '/' ("/" for the file-system root)
    std::string given_;  // the root as written, absolute and without "." steps (may reach root_ by a link)
};
