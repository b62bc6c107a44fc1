// Turning a text argument into a path.
#pragma once

#include "files/names.h"
#include "host/records.h"

namespace blobdepot {

// The names of a text argument (see decode_names): unusable when the
// argument is absent (no descriptor, no address, NULL, not a text) or
// empty. 0, ENOMEM, or EILSEQ.
int decode_argument(const PARAMDSC* argument, bool keep_second, owned_names& names) noexcept;

}  // namespace blobdepot
