#pragma once

#include <cstdint>

#include "foundation/web/content_kind.h"

namespace vesk {

// The file type (a FileType value) that a content class stands for, noted in the request
// context when the class is set. File type sniffing is not built yet: until it is, every
// class gives 0, the unknown type. Any thread.
int32_t file_type_of_content_kind_seam(ContentKind kind);

}  // namespace vesk
