#pragma once

namespace pasteurizer {

/// True when the calling thread may use the raw-I/O capability (CAP_SYS_RAWIO is in its effective set).
[[nodiscard]] bool holdsRawIoCapability();

/// Gives up the raw-I/O capability for good: CAP_SYS_RAWIO leaves the calling thread's effective,
/// permitted, inheritable and ambient sets. True when it is gone from all of them afterwards.
bool giveUpRawIoCapability();

} // namespace pasteurizer
