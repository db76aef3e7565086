// Placeholder until the page table lands: serves nothing but a blank page.
#include "shell/pages.h"

namespace bx::shell {

ServedPage serve_page(const AppContext&, const std::string&) {
    ServedPage page;
    page.content_type = "text/html; charset=utf-8";
    const std::string body = "<!doctype html><title>Brevix</title>";
    page.body.assign(body.begin(), body.end());
    return page;
}

bool handle_builtin(App&, const AppContext&, const Invocation&, const Responder&) { return false; }

}  // namespace bx::shell
