#pragma once

#include <cstdint>

#include "foundation/web/content_kind.h"

namespace vesk {

// The file type code of a body whose kind is not known.
constexpr int32_t kFileTypeUnknown = 0;

// The file type (a FileType value) that a content class stands for, noted in the request
// context when the class is set. File type sniffing is not built yet: until it is, every
// class gives kFileTypeUnknown. Any thread.
int32_t file_type_of_content_kind_seam(ContentKind kind);

}  // namespace vesk
