#pragma once

namespace kelvor::session {

// The pending browser sign-in, if any, behind its own lock.
class NativeAuthState {};

} // namespace kelvor::session
