// Small services the media-library panels share: checking that an id from
// a list file names one folder below a root before anything is deleted
// there, and handing a file or web address to the desktop's opener.
#pragma once
#include <cstdint>
#include <string>

// True when `id` is one plain path component (not empty, not "." or "..",
// no '/', '\\' or control characters) and root + id, where it exists,
// resolves to an entry directly below the resolved root (a link that leads
// elsewhere is refused).
bool MediaSafeChild(const std::string& root, const std::string& id);

// Starts "xdg-open" with the target as its only argument (an argument
// vector, never a shell). 0 when the opener started; 0x80100004 for an
// empty target or one that starts with '-'; 0x80100001 when it did not start.
int32_t MediaShellOpen(const std::string& target);
