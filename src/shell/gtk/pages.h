// Serving the embedded pages on the page origin: decompression, content types and the page policy.
#pragma once

#include <map>
#include <string>

#include "shell/app_context.h"
#include "shell/shell.h"

namespace bx::shell {

struct ServedPage {
    int status = 200;
    std::string content_type;                    // "text/html; charset=utf-8", ...
    std::map<std::string, std::string> headers;  // Content-Security-Policy for HTML pages
    Bytes body;
};

// Serves a GET of `path` ("/index.html", query and fragment stripped); unknown paths fall back to
// "/index.html". HTML pages carry the policy with the script hashes and a fresh nonce per placeholder.
ServedPage serve_page(const AppContext& context, const std::string& path);

// Window and event operations of the injected page API ("plugin:…" command names), checked against the
// context's permission grants for the calling window. Returns false when the name is not a built-in.
// Window operations act on the calling window only. The transport admits calls from our own pages only,
// so the grants' origin ("our pages") holds for every call that gets here.
bool handle_builtin(App& app, const AppContext& context, const Invocation& call, const Responder& respond);

}  // namespace bx::shell
