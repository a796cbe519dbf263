#pragma once

#include "filtering/filter_instance.h"

namespace vesk {

class HttpRequest;
class HttpResponse;

// A per-request object that looks at the request head: process may read and change it in
// place and decides whether to block, redirect or apply an action.
class HttpRequestFilter : public FilterInstance {
public:
    using FilterInstance::FilterInstance;

    virtual void process(HttpRequest& request) = 0;
};

// A per-request object that looks at the response head, as HttpRequestFilter does.
class HttpResponseFilter : public FilterInstance {
public:
    using FilterInstance::FilterInstance;

    virtual void process(HttpResponse& response) = 0;
};

}  // namespace vesk
