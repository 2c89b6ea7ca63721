#pragma once
// The toolkit keeps working copies of whatever a text field holds, passwords
// included, and grows them by allocating anew. Routing its memory through
// these functions wipes every block before it goes back to the heap, so no
// fragment of a typed password is left behind in freed memory.

namespace lateryn {

// Must run before the toolkit's context is created.
void wipe_toolkit_memory_on_release();

}  // namespace lateryn
