#pragma once

#include <string>
#include <string_view>

#include "filtering/filter_action.h"
#include "filtering/filter_verdict.h"

namespace vesk {

class Filter;
class RequestContext;
class Url;
struct BlockEntry;

// Results of a per-request filter object.
constexpr int kFilterResultNone = 0;
constexpr int kFilterResultBlocked = 1;
constexpr int kFilterResultRedirected = 2;

// The root of the per-request filter objects: it knows its request through the owning
// RequestContext and records what it did. Blocking and redirecting always add an entry to the
// owner's block list and, when the making filter logs, a record to its crunch log. An object copies what it needs
// of its Filter when it is made, so the request never reads the Filter afterwards. Used by the
// one worker thread of its request.
class FilterInstance {
public:
    // Copies the filter's name and logging switch; without a filter the name is empty and
    // logging on. `owner` (may be null for the chains) is not owned.
    FilterInstance(const Filter* filter, RequestContext* owner);
    FilterInstance(const FilterInstance&) = delete;
    FilterInstance& operator=(const FilterInstance&) = delete;
    virtual ~FilterInstance();

    // Result 1; the block list remembers the resource as blocked; crunch record "blocked".
    virtual void block();
    // Result 2 with the URL as target; the block list remembers the redirect; crunch record
    // "redirected" with the URL.
    virtual void redirect(const std::string& url);
    // Kind 0: block; any other kind: redirect to replacement_name of the request and target.
    virtual void apply(const FilterAction& action);
    // The block list entry for this object's action: filter name, kind and target, exact.
    virtual BlockEntry make_block_entry(int kind, const std::string& target) const;

    // The owner's user name ("" without an owner).
    std::string user() const;
    // The owner's content type text ("" without an owner).
    std::string content_type() const;
    // One record with the two named fields in the owner's crunch log when logging is on; a
    // field with an empty name is left out.
    void log_action(const std::string& name1, const std::string& value1,
                    const std::string& name2, const std::string& value2);
    // Takes over the result and target of another object (the chains use it).
    void copy_result(const FilterInstance& other);

    int result() const { return result_; }
    // The result as a verdict: blocked aborts, redirected redirects to the target. A chain
    // gives the verdict of its children.
    virtual FilterVerdict verdict() const;
    // A copy of the redirect target (meaningful when the result is 2).
    std::string filter_chain_redirect_target() const { return target_; }
    const std::string& filter_name() const { return filter_name_; }
    bool logging() const { return logging_; }
    RequestContext* owner() const { return owner_; }

private:
    RequestContext* owner_;
    std::string filter_name_;
    bool logging_;
    int result_ = kFilterResultNone;
    std::string target_;
};

// What a blocked resource is redirected to, so that a page gets an object of the kind it
// asked for: with a target, the target unless it is of another kind than an image or Flash
// resource asks for ("null.gif", "null.swf"); without one, "null.html" for a page and
// "null." + the kind's extension otherwise. The kind comes from the content type text, else
// from the URL's path.
std::string replacement_name(const Url& request_url, const std::string& target,
                             const std::string& content_type_text);
// The name when it is set and names no kind or an image kind; else "null.swf" for Flash,
// "null.gif" otherwise.
std::string image_replacement_name(const std::string& name, bool flash);
// The name, or "null.html" when it is empty.
std::string html_replacement_name(const std::string& name);

}  // namespace vesk
