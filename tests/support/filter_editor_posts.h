#pragma once

// What the filter editor's page receives when a filter's editor is saved without a change, for
// tests and fuzz targets that play the editor back to the filter.

#include <string>

#include "filtering/filter.h"
#include "foundation/io/string_stream.h"
#include "foundation/web/query_params.h"
#include "tests/support/submitted_form.h"

namespace vesk::test {

// The filter's section as filters.cfg holds it.
inline std::string saved_section(const Filter& filter) {
    StringStream out;
    filter.save(out);
    return out.text();
}

// The POST of the editor's form: the pane's hidden name and type, then every field of the form.
inline QueryParams unchanged_form_post(const Filter& filter) {
    Fields fields{{"name", filter.name()}, {"type", filter.type_name()}};
    const Fields form = submitted_fields(filter.render_settings_form());
    fields.insert(fields.end(), form.begin(), form.end());
    return posted(fields);
}

// The POST of the editor's raw text view: the section as its text area shows it.
inline QueryParams unchanged_raw_post(const Filter& filter) {
    return posted({{"name", filter.name()}, {"type", filter.type_name()}, {"raw_text", saved_section(filter)}});
}

}  // namespace vesk::test
