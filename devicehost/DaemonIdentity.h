#pragma once

#include <string>

namespace devicehost::daemon {

// The build identity of the module (program or shared object) that holds `address`: its embedded
// file version and the build id the linker put into it ("4.2.0.7 1767...aac7"). Two builds of one
// version, say of two checkouts, differ in their build id. A module without a build id is told
// apart by its file's size and time of change instead.
std::string moduleIdentity(const void* address);

} // namespace devicehost::daemon
