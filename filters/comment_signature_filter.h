#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filtering/signature_filter.h"

namespace vesk {

class RequestContext;

// The "Comment Signature Filter" type: a comment that announces one of the filter's signatures
// ("start of adnet", "adnet") removes the element after it, and with it everything up to an end
// comment ("end of adnet", "/adnet") found soon after. Touched only under the FilterManager's
// lock, as every Filter.
class CommentSignatureFilter : public SignatureFilter {
public:
    CommentSignatureFilter() = default;

    std::string type_name() const override;
    std::unique_ptr<Filter> clone() const override;
    // An object for a page whose URL the lists take; null otherwise.
    std::unique_ptr<HtmlFilter> make_html_filter(RequestContext* context) const override;

private:
    CommentSignatureFilter(const CommentSignatureFilter& other) = default;
};

// The per-request object of a Comment Signature Filter. A start marker passes and arms it; the
// tokens after it are then deleted up to the end of the first element (a tag of html, head or
// body, or an end tag before any element began, stops that without being deleted). Then up to
// kEndMarkerReach tokens are read ahead for the end marker: when it comes while no div, table,
// script, noscript or iframe element opened since is still open, all in between goes too. A
// noscript element that follows a removed script goes with it. Used by the request's worker
// thread.
class CommentSignatureHtmlFilter : public SignatureHtmlFilter {
public:
    static constexpr int kEndMarkerReach = 80;

    using SignatureHtmlFilter::SignatureHtmlFilter;

    bool next_token(std::unique_ptr<HtmlToken>& token) override;

private:
    // The next token as it passes while not armed; a start marker arms.
    bool pass_token(std::unique_ptr<HtmlToken>& token);
    // The next token after a start marker, once the marked element is gone.
    bool remove_marked(std::unique_ptr<HtmlToken>& token);
    // Deletes tokens up to the end of the marked element; false when a token ended the removal
    // before the element did (it is in `token`, to be given out), or at the end of the page
    // (`token` empty).
    bool remove_element(std::unique_ptr<HtmlToken>& token, bool& script_removed);
    // Pulls the next token into the queue.
    void read_ahead();

    bool armed_ = false;
};

// Whether a comment's text announces a signature of the list, which goes to `match`: leading
// blanks and then bytes other than letters and digits skipped, either a signature with no
// "end" anywhere after it, or "start" or "begin", an optional "of" and a signature, maybe after
// one more word. A comment that begins with "/" never does.
bool is_start_marker(const SignatureList& signatures, std::string_view comment, std::string& match);
// Whether a comment's text ends the part that a start marker of the signature announced:
// "/" and the signature, the signature with "end" after it, or "end", an optional "of" and the
// signature. Words are matched ignoring case and must not be followed by a letter.
bool is_end_marker(std::string_view comment, std::string_view signature);

// A new Comment Signature Filter with its construction values; null when memory runs out.
std::unique_ptr<Filter> new_comment_signature_filter();

}  // namespace vesk
