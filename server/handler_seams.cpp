/*
 * Ignores the content kind it is given and answers unknown.
 */
#include "server/handler_seams.h"

namespace vesk {

int32_t file_type_of_content_kind_seam(ContentKind) { return kFileTypeUnknown; }

}  // namespace vesk
