// The `brevix` scheme of our web views: GETs are pages served from the page table, POSTs to
// "/ipc/<command>" are command calls. The calling window is found from the request's web view; requests
// from any other web view, or from a page no longer on our origin, are refused. Answers are JSON, raw
// bytes, or a 400 with the plain error text, sent on the main thread whatever thread answered.
#pragma once

#include <string>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace bx::shell {

class GtkShell;

void handle_scheme_request(GtkShell& shell, WebKitURISchemeRequest* request);

// The same commands through `window.webkit.messageHandlers.bxCall.postMessage(JSON text)` with a reply, for
// the window labelled `label`: a bytes answer reaches the page in one message, where a scheme response's
// body crosses to the web process 8 KiB at a time (tens of MB/s for an image).
void add_message_calls(GtkShell& shell, WebKitUserContentManager* content, const std::string& label);

}  // namespace bx::shell
