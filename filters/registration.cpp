/*
 * Fills a manager's table of filter types, pairing each type name with the function that makes a
 * new filter of that type. The static registrars and register_all_filter_types both go through
 * register_filter_type, so a type may be registered twice under one name with the same factory,
 * which changes nothing.
 */
#include "filters/registration.h"

#include "filters/animation_filter.h"
#include "filters/blacklist.h"
#include "filters/comment_signature_filter.h"
#include "filters/content_filter.h"
#include "filters/content_type_filter.h"
#include "filters/cookie_filter.h"
#include "filters/external_filter.h"
#include "filters/file_type_filter.h"
#include "filters/form_filler.h"
#include "filters/image_filter.h"
#include "filters/media_grabber.h"
#include "filters/popup_filter.h"
#include "filters/request_header_filter.h"
#include "filters/script_filter.h"
#include "filters/script_signature_filter.h"
#include "filters/search_engine_filter.h"
#include "filters/shortcut_filter.h"
#include "filters/tag_filter.h"
#include "filters/text_signature_filter.h"
#include "foundation/runtime/critical_section.h"

namespace vesk {

// The lock is held for this one registration only. While register_all_filter_types runs, another
// thread can therefore take the lock between two calls and find the table partly filled.
void register_filter_type(FilterManager& manager, const std::string& type_name, FilterFactory factory) {
    ScopedLock guard(manager.lock());
    manager.register_factory(type_name, factory);
}

// A new filter type needs its header included above and a line here. The name must be spelled as
// the type's registrar and type_name() spell it, as with "Popup Filter": another spelling would
// add a second entry instead of replacing the first.
void register_all_filter_types(FilterManager& manager) {
    register_filter_type(manager, "Blacklist", new_blacklist);
    register_filter_type(manager, "Script Signature Filter", new_script_signature_filter);
    register_filter_type(manager, "Text Signature Filter", new_text_signature_filter);
    register_filter_type(manager, "Comment Signature Filter", new_comment_signature_filter);
    register_filter_type(manager, "Search Engine Filter", new_search_engine_filter);
    register_filter_type(manager, "Tag Filter", new_tag_filter);
    register_filter_type(manager, "Request Header Filter", new_request_header_filter);
    register_filter_type(manager, "Shortcut Filter", new_shortcut_filter);
    register_filter_type(manager, "External Filter", new_external_filter);
    register_filter_type(manager, "Form Filler", new_form_filler);
    register_filter_type(manager, "Media Grabber", new_media_grabber);
    register_filter_type(manager, "Cookie Filter", new_cookie_filter);
    register_filter_type(manager, "Popup Filter", new_popup_filter);
    register_filter_type(manager, "Script Filter", new_script_filter);
    register_filter_type(manager, "Content Type Filter", new_content_type_filter);
    register_filter_type(manager, "File Type Filter", new_file_type_filter);
    register_filter_type(manager, "Content Filter", new_content_filter);
    register_filter_type(manager, "Animation Filter", new_animation_filter);
    register_filter_type(manager, "Image Filter", new_image_filter);
}

}  // namespace vesk
