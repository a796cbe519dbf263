/*
 * Removes the page parts that HTML comments announce by a signature. Free functions classify a
 * comment's text as start or end marker, and CommentSignatureHtmlFilter builds a two-state token
 * filter on them. While not armed, pass_token lets tokens through and arms on a start marker,
 * leaving its signature in match_. The next call disarms and runs remove_marked, which has
 * remove_element delete one element and then reads ahead for the end marker of that same
 * signature. Tokens read ahead wait in the inherited queue and are either dropped together or
 * given out from it.
 */
#include "filters/comment_signature_filter.h"

#include <new>

#include "filters/registration.h"
#include "foundation/text/text_util.h"
#include "foundation/web/url.h"
#include "server/request_context.h"

namespace vesk {

namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

size_t skip_blanks(std::string_view text, size_t at) {
    while (at < text.size() && is_ascii_space(text[at])) ++at;
    return at;
}

size_t skip_non_alphanumeric(std::string_view text, size_t at) {
    while (at < text.size() && !is_word_char(text[at])) ++at;
    return at;
}

size_t skip_non_blanks(std::string_view text, size_t at) {
    while (at < text.size() && !is_ascii_space(text[at])) ++at;
    return at;
}

// The word stands at the position, ignoring case, and no letter follows it.
bool word_at(std::string_view text, size_t at, std::string_view word) {
    // substr throws for a position past the end; a position equal to the size is allowed and gives
    // an empty rest.
    if (at > text.size()) return false;
    std::string_view rest = text.substr(at);
    if (!starts_with_nocase(rest, word.data(), word.size())) return false;
    // Only a letter spoils the match: "end" is found in "end2" and "end-", but not in "endive".
    return rest.size() == word.size() || !is_ascii_letter(rest[word.size()]);
}

// After an optional word "of" and the bytes other than letters and digits behind it.
size_t skip_optional_of(std::string_view text, size_t at) {
    // In "of adnet" this moves from 0 to 3, while "offers" stays where it is because a letter
    // follows the "of".
    return word_at(text, at, "of") ? skip_non_alphanumeric(text, at + 2) : at;
}

// A plain search and not word_at, so an "end" inside a longer word counts too.
bool has_end_from(std::string_view text, size_t at) { return find_nocase(text, at, "end", 3) >= 0; }

bool is_document_tag(std::string_view lower_name) {
    return lower_name == "html" || lower_name == "head" || lower_name == "body";
}

// The elements that the look-ahead for an end marker keeps track of.
bool is_block_element(std::string_view lower_name) {
    return lower_name == "div" || lower_name == "table" || lower_name == "script" || lower_name == "noscript" ||
           lower_name == "iframe";
}

}  // namespace

// A signature with "end" after it gives false although match is already filled, so match may be
// used only after a true result.
bool is_start_marker(const SignatureList& signatures, std::string_view comment, std::string& match) {
    size_t at = skip_blanks(comment, 0);
    // The slash has to be caught before skip_non_alphanumeric, which would step over it and let
    // "/adnet" pass for a start marker.
    if (at < comment.size() && comment[at] == '/') return false;
    at = skip_non_alphanumeric(comment, at);
    if (signatures.match_at_start(comment.substr(at), match)) return !has_end_from(comment, at + match.size());
    if (!word_at(comment, at, "start") && !word_at(comment, at, "begin")) return false;
    // Both words have five letters, so one offset serves. In "start of top adnet" the position
    // goes from 0 to 9, where "top" begins.
    at = skip_optional_of(comment, skip_non_alphanumeric(comment, at + 5));
    if (signatures.match_at_start(comment.substr(at), match)) return true;
    // One other word may stand before the signature: in the same example the two skips lead from 9
    // to 13, where "adnet" begins.
    at = skip_blanks(comment, skip_non_blanks(comment, at));
    return signatures.match_at_start(comment.substr(at), match);
}

bool is_end_marker(std::string_view comment, std::string_view signature) {
    size_t at = skip_blanks(comment, 0);
    if (at < comment.size() && comment[at] == '/') return word_at(comment, skip_non_alphanumeric(comment, at), signature);
    at = skip_non_alphanumeric(comment, at);
    // The byte behind the signature is stepped over; word_at has shown that it is no letter, so no
    // "end" can begin there.
    if (word_at(comment, at, signature)) return has_end_from(comment, at + signature.size() + 1);
    if (!word_at(comment, at, "end")) return false;
    // In "end of adnet" the position goes from 0 to 4 and then, past the "of", to 7.
    at = skip_optional_of(comment, skip_non_alphanumeric(comment, at + 3));
    return word_at(comment, at, signature);
}

std::string CommentSignatureFilter::type_name() const { return "Comment Signature Filter"; }

std::unique_ptr<Filter> CommentSignatureFilter::clone() const {
    // The copy constructor is private and so out of reach for make_unique; nothrow turns a failed
    // allocation of the object into null.
    return std::unique_ptr<Filter>(new (std::nothrow) CommentSignatureFilter(*this));
}

std::unique_ptr<HtmlFilter> CommentSignatureFilter::make_html_filter(RequestContext* context) const {
    if (!url_lists().applies(context->request_url())) return nullptr;
    return std::make_unique<CommentSignatureHtmlFilter>(*this, context);
}

bool CommentSignatureHtmlFilter::next_token(std::unique_ptr<HtmlToken>& token) {
    if (!armed_) return pass_token(token);
    // Disarmed before the removal, because remove_marked may finish in pass_token, which arms
    // again when another start marker follows.
    armed_ = false;
    return remove_marked(token);
}

bool CommentSignatureHtmlFilter::pass_token(std::unique_ptr<HtmlToken>& token) {
    if (!pull_token(token)) return false;
    if (token->kind() != kHtmlCommentToken) return true;
    deleted_ = static_cast<const HtmlComment&>(*token).text;
    // match_ has to last until the next call, where remove_marked looks for the end marker that
    // belongs to it.
    if (is_start_marker(signatures(), deleted_, match_)) {
        armed_ = true;
        log_match();
        queue_back(make_empty_text_token());
    }
    return true;
}

void CommentSignatureHtmlFilter::read_ahead() {
    std::unique_ptr<HtmlToken> token;
    if (pull_token(token)) queue_back(std::move(token));
}

// Peeks before it pulls, so that a tag which stops the removal is still unread after the loop and
// can be handed out through token.
bool CommentSignatureHtmlFilter::remove_element(std::unique_ptr<HtmlToken>& token, bool& script_removed) {
    std::string target;
    int depth = 0;
    while (HtmlToken* next = peek_token()) {
        const HtmlTag* tag = as_tag(next);
        bool complete = false;
        if (tag && is_document_tag(tag->lower_name())) break;
        if (tag && tag->is_opening()) {
            if (target.empty()) {
                if (std::string_view(tag->lower_name()) != "style") {
                    target = tag->lower_name();
                    depth = 1;
                }
            } else if (tag->lower_name() == target) {
                // With div, div, /div, /div the depth runs 1, 2, 1, 0, so the inner end tag does
                // not complete the element.
                ++depth;
            }
        }
        // A test of its own and no else: a tag that counts as both opening and closing starts and
        // completes the target in one pass.
        if (tag && tag->is_closing()) {
            if (target.empty()) break;
            if (tag->lower_name() == target) complete = --depth == 0;
        }
        // Pulling into a local deletes the token at the end of the pass; the completing end tag
        // goes this way too.
        std::unique_ptr<HtmlToken> deleted;
        pull_token(deleted);
        if (complete) {
            script_removed = target == "script";
            return true;
        }
    }
    pull_token(token);
    return false;
}

bool CommentSignatureHtmlFilter::remove_marked(std::unique_ptr<HtmlToken>& token) {
    bool script_removed = false;
    // What stopped the removal is a tag and no comment, so it can go out without pass_token
    // looking at it.
    if (!remove_element(token, script_removed)) return token != nullptr;
    // Only the outermost open block is followed, by name and depth; blocks of other names inside
    // it are passed over.
    std::string open;
    int open_depth = 0;
    // Takes the signature of a further start marker, so that match_ keeps the one whose end is
    // awaited.
    std::string ignored;
    for (int read = 0; read < kEndMarkerReach; ++read) {
        HtmlToken* next = peek_token();
        if (!next) break;
        if (next->kind() == kHtmlCommentToken) {
            const std::string& text = static_cast<const HtmlComment*>(next)->text;
            if (is_end_marker(text, match_)) {
                // Dropping the queue here would delete the open block's start tag and leave its
                // end tag in the page.
                if (!open.empty()) break;
                // The end marker itself stays unread and passes next.
                clear_queue();
                token = make_empty_text_token();
                return true;
            }
            // The new marker stays unread, so that pass_token can arm on it later.
            if (is_start_marker(signatures(), text, ignored)) break;
        } else if (const HtmlTag* tag = as_tag(next)) {
            const std::string& name = tag->lower_name();
            if (is_document_tag(name)) break;
            if (open.empty()) {
                if (tag->tag_kind() == kStartTag && is_block_element(name)) {
                    open = name;
                    open_depth = 1;
                }
            } else if (name == open) {
                if (tag->tag_kind() == kStartTag) ++open_depth;
                if (tag->tag_kind() == kEndTag && --open_depth == 0) {
                    bool noscript_of_script = script_removed && open == "noscript";
                    open.clear();
                    if (noscript_of_script) {
                        std::unique_ptr<HtmlToken> end;
                        // The end tag of the noscript is still unread, so it is pulled and
                        // destroyed; clear_queue then drops what was queued since the script. The
                        // loop goes on without read_ahead, as this token is already taken.
                        pull_token(end);
                        clear_queue();
                        script_removed = false;
                        continue;
                    }
                }
            }
        }
        read_ahead();
    }
    // Without an end marker the held tokens stay in the page, the first going out now. With none
    // held, the next token takes the normal way and may arm.
    if (pop_queued(token)) return true;
    return pass_token(token);
}

std::unique_ptr<Filter> new_comment_signature_filter() {
    return std::unique_ptr<Filter>(new (std::nothrow) CommentSignatureFilter());
}

const FilterTypeRegistrar register_comment_signature_filter("Comment Signature Filter", new_comment_signature_filter);

}  // namespace vesk
