// Pieces of the updater's run that tests reach directly.
#pragma once
#include <cstdint>
#include <string>

namespace upd {

// InstallPackage, with a failure made to happen after `failAfterMoves` files
// have been moved into place (negative: never), so the roll-back that a
// failing disk would cause can be tried.
int32_t InstallPackageWithFault(const std::string& package, const std::string& target, std::string* why,
                                int32_t failAfterMoves);

// Starts a program with no arguments in the updater's environment, without
// waiting for it. 0 when it was started.
int32_t StartProgram(const std::string& path);

}  // namespace upd
