/*
 * Learns form values from what users send and writes them into pages they open later. The request
 * workers split a query or a urlencoded body into pairs and give them to the form cache under the
 * user and the Referer; the page worker registers the fields it meets with the same cache and
 * fills inputs, radio buttons and options. The two sides meet only in that cache, so the page URL
 * used for filling has to agree with the Referer used for learning. The page worker carries form
 * and select state from tag to tag and therefore needs them in document order.
 */
#include "filters/form_filler.h"

#include <new>

#include "filtering/form_cache.h"
#include "filters/registration.h"
#include "foundation/io/stream.h"
#include "foundation/text/text_util.h"
#include "foundation/web/html_form.h"
#include "foundation/web/html_token.h"
#include "foundation/web/query_params.h"
#include "server/request_context.h"

namespace vesk {

namespace {

// The bytes of a urlencoded body that are learned; one byte more is held, to tell whether the
// body ends there.
constexpr uint32_t kLearnedBodyBytes = 4096;

// The value that the crunch log shows for a filled password.
constexpr char kHiddenValue[] = "********";

// An attribute's value, "" when it is missing or written without a value.
std::string attribute_text(const HtmlTag& tag, std::string_view name) {
    std::string value = tag.get_attribute(name);
    return value == kHtmlNoValue ? std::string() : value;
}

// Entries are stored and looked up through this one function, so " Email " in the settings and
// "email" in a page meet under the same key.
std::string entry_key(std::string_view name) { return to_lower(trim(name)); }

// Passes the pairs on in the order they were sent, repeated names included. The auto-learn switch
// is not consulted here; learned_value() tests it when a page is filled.
void learn_pairs(RequestContext& context, const QueryParams& pairs) {
    FormCache& cache = *context.filter_services().form_cache;
    const std::string user = context.user();
    const Url& page = context.referrer_url();
    for (const QueryParams::Pair& pair : pairs.pairs()) cache.update(user, page, pair.name, pair.value);
}

}  // namespace

FormFiller::FormFiller() = default;

FormFiller::~FormFiller() = default;

std::string FormFiller::type_name() const { return "Form Filler"; }

std::unique_ptr<Filter> FormFiller::clone() const {
    return std::unique_ptr<Filter>(new (std::nothrow) FormFiller(*this));
}

void FormFiller::reset_settings() {
    // The base part is reset first; the two fields of this class follow.
    Filter::reset_settings();
    auto_learn_ = false;
    entries_.clear();
}

std::unique_ptr<HttpRequestFilter> FormFiller::make_http_request_filter(RequestContext* context) const {
    // The query is the request's, but the lists are asked about the Referer, because the fields
    // belong to the page that sent the form.
    if (context->request_url().query().empty() || !url_lists().applies(context->referrer_url())) return nullptr;
    return std::make_unique<FormFillerRequestFilter>(*this, context);
}

std::unique_ptr<HtmlFilter> FormFiller::make_html_filter(RequestContext* context) const {
    // Here the request is for the page itself, so its own URL is put to the lists.
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<FormFillerHtmlFilter>(*this, context);
}

std::unique_ptr<RawFilter> FormFiller::make_raw_request_filter(RequestContext* context) const {
    // Only the start is compared, so a parameter such as a charset after the media type does no
    // harm.
    if (!text_starts_with_nocase(context->request_content_type(), "application/x-www-form-urlencoded")) return nullptr;
    if (!url_lists().applies(context->referrer_url())) return nullptr;
    return std::make_unique<FormFillerRawRequestFilter>(*this, context);
}

std::string FormFiller::render_settings_form() const {
    std::string entries;
    for (const auto& [name, value] : entries_) entries.append(name).append(":").append(value).append("\r\n");
    std::string html = Filter::render_settings_form();
    html.append(html_checkbox("Auto-learn", "auto", "true", auto_learn_));
    html.append("<br><br>\r\n");
    html.append(html_textarea("Static entries", "field_list", entries, 0, 52));
    html.append("<br>\r\n");
    return html;
}

bool FormFiller::parse_setting(const std::string& key, const std::string& value) {
    if (Filter::parse_setting(key, value)) return true;
    if (key == "auto") {
        auto_learn_ = parse_bool(value, false);
        return true;
    }
    if (key == "field") {
        // Taken as it stands, so blanks around the value are kept; the lines of "field_list" are
        // trimmed first.
        add_entry(value);
        return true;
    }
    if (key == "field_list") {
        // Lines only add or replace entries. A name that is gone from the text stays in the map
        // unless reset_settings() ran before.
        std::string line;
        size_t position = 0;
        while (next_line(value, line, position)) {
            std::string entry = trim(line);
            if (!entry.empty()) add_entry(entry);
        }
    }
    // Also reached by "field_list" after its entries have been stored, so false does not always
    // mean that the key was ignored.
    return false;
}

void FormFiller::save_settings(Stream& stream) const {
    Filter::save_settings(stream);
    write_setting_bool(stream, "auto", auto_learn_);
    for (const auto& [name, value] : entries_) write_setting(stream, "field", name + ":" + value);
}

void FormFiller::add_entry(const std::string& text) {
    // The first colon divides: "a:b:c" gives the name "a" and the value "b:c", so a value may hold
    // colons but a name cannot. Without a colon the whole text is the name and the value is empty,
    // which static_value() treats as no entry.
    size_t colon = text.find(':');
    std::string name = entry_key(std::string_view(text).substr(0, colon));
    entries_[name] = colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

FormFillerRequestFilter::FormFillerRequestFilter(const FormFiller& filter, RequestContext* owner)
    : HttpRequestFilter(&filter, owner) {}

void FormFillerRequestFilter::process(HttpRequest&) { learn_pairs(*owner(), owner()->request_url().query()); }

FormFillerRawRequestFilter::FormFillerRawRequestFilter(const FormFiller& filter, RequestContext* owner)
    : RawFilter(&filter, owner, kLearnedBodyBytes + 1) {}

void FormFillerRawRequestFilter::decide() {
    std::string_view held = buffer();
    // A body shorter than the limit is taken whole, since substr stops at its end.
    std::string_view learned = held.substr(0, kLearnedBodyBytes);
    // A longer body goes on past the learned bytes: their last pair is whole only when the
    // next byte starts a new one.
    if (held.size() > kLearnedBodyBytes && held[kLearnedBodyBytes] != '&') {
        // If the held bytes end in "&city=Par" and the next byte is "i", the cut falls before
        // "&city" and the half value is dropped. With no "&" at all the only pair is incomplete,
        // and nothing is learned.
        size_t last = learned.rfind('&');
        learned = last == std::string_view::npos ? std::string_view() : learned.substr(0, last);
    }
    QueryParams pairs;
    pairs.parse(std::string(learned));
    learn_pairs(*owner(), pairs);
}

// Takes copies of the user, page URL and entries, but only borrows the cache, which must outlive
// this object.
FormFillerHtmlFilter::FormFillerHtmlFilter(const FormFiller& filter, RequestContext* owner)
    : HtmlFilter(&filter, owner),
      cache_(owner->filter_services().form_cache),
      user_(owner->user()),
      page_(owner->request_url()),
      auto_learn_(filter.auto_learn()),
      entries_(filter.entries()) {}

// Tags are changed in place and every token is passed on, so the token sequence stays as it was.
bool FormFillerHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    if (token->kind() == kHtmlTagToken) look_at(static_cast<HtmlTag&>(*token));
    return true;
}

// An empty entry counts as missing, which lets value_for() go on to the learned value. On false,
// the output is left untouched.
bool FormFillerHtmlFilter::static_value(const std::string& field, std::string& value) const {
    auto entry = entries_.find(entry_key(field));
    if (entry == entries_.end() || entry->second.empty()) return false;
    value = entry->second;
    return true;
}

bool FormFillerHtmlFilter::learned_value(const std::string& field, std::string& value) const {
    return auto_learn_ && cache_->get(user_, page_, field, value);
}

bool FormFillerHtmlFilter::value_for(const std::string& field, std::string& value) const {
    return static_value(field, value) || learned_value(field, value);
}

// Opening and closing are tested separately, so a tag that counts as both raises the depth and
// lowers it again.
void FormFillerHtmlFilter::look_at(HtmlTag& tag) {
    // A view, so that a name of another length is told apart without a byte compare.
    const std::string_view name = tag.lower_name();
    if (tag.is_opening()) {
        if (name == "form") {
            ++form_depth_;
        } else if (name == "select") {
            open_select(tag);
        } else if (form_depth_ > 0 && name == "input") {
            // Inputs outside a form are neither registered nor filled.
            fill_input(tag);
        } else if (form_depth_ > 0 && name == "option" && select_depth_ > 0 && select_fill_) {
            choose_option(tag);
        }
    }
    if (tag.is_closing()) {
        // The guard ignores a stray end tag. Without it the depth would fall to -1, the next form
        // would only bring it back to 0, and its inputs would be skipped.
        if (name == "form" && form_depth_ > 0) --form_depth_;
        if (name == "select" && select_depth_ > 0) --select_depth_;
    }
}

void FormFillerHtmlFilter::open_select(HtmlTag& tag) {
    ++select_depth_;
    select_name_ = attribute_text(tag, "name");
    // Registered also outside forms, so that a value sent for it can be learned.
    if (!select_name_.empty()) register_field(select_name_);
    // A select with an onchange handler keeps the page's own choice. The lookup comes last and
    // stores the value that choose_option() compares with. The flag is not cleared when the select
    // closes; the depth test in look_at() keeps later options out.
    select_fill_ = form_depth_ > 0 && !select_name_.empty() && attribute_text(tag, "onchange").empty() &&
                   value_for(select_name_, select_value_);
}

void FormFillerHtmlFilter::fill_input(HtmlTag& tag) {
    const std::string field = attribute_text(tag, "name");
    if (field.empty()) return;
    const bool typed = tag.has_attribute("type");
    const std::string type = tag.get_attribute("type");
    // HTML treats an input without a type as a text field.
    const bool text = !typed || type == "text";
    // Registered before the value is looked at, so a field that the page has already filled can be
    // learned too.
    if (text) register_field(field);
    const std::string own_value = attribute_text(tag, "value");
    // A value given by the page is never overwritten. For a radio button it is the button's
    // identity, so it is compared with the stored value instead.
    if (!own_value.empty()) {
        if (type == "radio") choose_radio(tag, field, own_value);
        return;
    }
    std::string value;
    if (text && value_for(field, value)) {
        set_value(tag, value, false);
    } else if (type == "password" && static_value(field, value)) {
        set_value(tag, value, true);
    }
}

void FormFillerHtmlFilter::choose_radio(HtmlTag& tag, const std::string& field, const std::string& own_value) {
    // Comes before the tests, so the group can be learned even when this button is left alone.
    register_field(field);
    std::string stored;
    if (!attribute_text(tag, "onchange").empty() || !value_for(field, stored)) return;
    // Each button is judged on its own: with "b" stored, "a" loses its mark and "b" gains one. If
    // no button has the stored value, the whole group ends up unmarked.
    set_flag(tag, "checked", own_value == stored);
}

void FormFillerHtmlFilter::choose_option(HtmlTag& tag) {
    // Options that differ lose their mark as well, so the page's preselected choice does not
    // compete with the stored one.
    set_flag(tag, "selected", attribute_text(tag, "value") == select_value_);
}

void FormFillerHtmlFilter::set_flag(HtmlTag& tag, const char* flag, bool on) {
    // A flag that is already right leaves the tag untouched and writes no record.
    if (tag.has_attribute(flag) == on) return;
    const std::string before = tag.to_string();
    if (on) {
        tag.set_attribute(flag, kHtmlNoValue, 0);
    } else {
        tag.remove_attribute(flag);
    }
    log_action("changed", before, "to", tag.to_string());
}

void FormFillerHtmlFilter::set_value(HtmlTag& tag, const std::string& value, bool secret) {
    // Escaped once here, because set_attribute_escaped() is given text that is ready to be
    // written.
    const std::string written = html_escape(value);
    // The tag's text is made only for the record.
    if (!logging()) {
        tag.set_attribute_escaped("value", written);
        return;
    }
    const std::string before = tag.to_string();
    tag.set_attribute_escaped("value", written);
    std::string after = tag.to_string();
    if (after == before) return;
    // The earlier text needs no masking, since fill_input() comes here only for a tag whose value
    // was empty.
    if (secret) {
        // The record shows the tag as written, but never the password itself.
        tag.set_attribute_escaped("value", kHiddenValue);
        after = tag.to_string();
        // Puts the real value back; without this line the page would receive the asterisks.
        tag.set_attribute_escaped("value", written);
    }
    log_action("changed", before, "to", after);
}

void FormFillerHtmlFilter::register_field(const std::string& field) { cache_->register_field(user_, page_, field); }

std::unique_ptr<Filter> new_form_filler() { return std::unique_ptr<Filter>(new (std::nothrow) FormFiller()); }

// Constructed during static initialisation, so it must not count on namespace-scope objects of
// other source files being ready.
const FilterTypeRegistrar register_form_filler("Form Filler", new_form_filler);

}  // namespace vesk
