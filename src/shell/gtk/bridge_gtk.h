// The `brevix` scheme of our web views: GETs are pages served from the page table, POSTs to
// "/ipc/<command>" are command calls. The calling window is found from the request's web view; requests
// from any other web view, or from a page no longer on our origin, are refused. Answers are JSON, raw
// bytes, or a 400 with the plain error text, sent on the main thread whatever thread answered.
#pragma once

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace bx::shell {

class GtkShell;

void handle_scheme_request(GtkShell& shell, WebKitURISchemeRequest* request);

}  // namespace bx::shell
