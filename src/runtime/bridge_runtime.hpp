#pragma once
// The asyncio bridge's own runtime, apart from the shared one: built on first use with the
// default settings (one worker per online processor); the ZELKOR_ variables do not apply.
// Never shut down.

#include "runtime/runtime.hpp"

namespace zelkor::rt {

// Builds the runtime unless it exists. A failed build throws Panic and leaves nothing behind,
// so the next call tries again: a shortage of threads or descriptors may have passed.
Runtime& get_bridge_runtime();

}  // namespace zelkor::rt
