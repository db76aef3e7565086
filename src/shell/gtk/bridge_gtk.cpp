#include "shell/gtk/bridge_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <memory>

#include "base/ascii.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/pages.h"
#include "shell/gtk/window_gtk.h"

namespace bx::shell {

namespace {
constexpr const char* ipc_prefix = "/ipc/";
// A raw request never needs more than a few full-screen images; anything larger is refused unread.
constexpr std::size_t max_body = std::size_t(1) << 30;

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type,
            const std::map<std::string, std::string>& headers, GBytes* body) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(h, "Content-Type", content_type.c_str());
    for (const auto& [name, value] : headers) soup_message_headers_replace(h, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, h);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

GBytes* text_bytes(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
    finish(request, status, "text/plain; charset=utf-8", {{"Cache-Control", "no-store"}}, text_bytes(text));
}

void finish_reply(WebKitURISchemeRequest* request, Reply reply) {
    const std::map<std::string, std::string> headers{{"Cache-Control", "no-store"}};
    switch (reply.kind) {
        case Reply::Kind::json:
            finish(request, 200, "application/json", headers, text_bytes(dump_json(reply.json)));
            break;
        case Reply::Kind::raw: {
            if (!reply.bytes) reply.bytes = std::make_shared<const Bytes>();
            auto* keep = new SharedBytes(reply.bytes);
            GBytes* body = g_bytes_new_with_free_func(
                reply.bytes->data(), reply.bytes->size(), [](gpointer p) { delete static_cast<SharedBytes*>(p); },
                keep);
            finish(request, 200, "application/octet-stream", headers, body);
            break;
        }
        case Reply::Kind::error: finish_text(request, 400, reply.error); break;
    }
}

// One pending call: answered once, on the main thread; a call dropped unanswered is answered with an error.
class PendingCall {
public:
    PendingCall(GtkShell& shell, WebKitURISchemeRequest* request, std::string command)
        : shell_(shell), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), command_(std::move(command)) {}
    ~PendingCall() { answer(Reply::fail("command " + command_ + " ended without an answer")); }

    void answer(Reply reply) {
        if (answered_.exchange(true)) return;
        WebKitURISchemeRequest* request = request_;
        auto send = [request, reply = std::move(reply)]() mutable {
            finish_reply(request, std::move(reply));
            g_object_unref(request);
        };
        shell_.run_on_main(std::move(send));  // after the loop ended nobody is waiting for the answer
    }

private:
    GtkShell& shell_;
    WebKitURISchemeRequest* request_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
    std::map<std::string, std::string> out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    if (!h) return out;
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
            auto& map = *static_cast<std::map<std::string, std::string>*>(data);
            auto key = ascii_lower(name);
            auto [it, inserted] = map.emplace(key, value);
            if (!inserted) it->second += std::string(", ") + value;
        },
        &out);
    return out;
}

// Read 1 MiB at a time, then joined once: the body (often an image's pixels, which the clipboard may
// keep) holds exactly its size, without a growing buffer's slack.
Result<Bytes> request_body(WebKitURISchemeRequest* request) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return Bytes();
    constexpr std::size_t chunk = std::size_t(1) << 20;
    struct Part {
        std::unique_ptr<std::uint8_t[]> data;
        std::size_t size;
    };
    std::list<Part> parts;
    std::size_t total = 0;
    GError* error = nullptr;
    std::string failure;
    for (;;) {
        if (total >= max_body) {
            failure = "request body too large";
            break;
        }
        Part& part = parts.emplace_back(Part{std::make_unique_for_overwrite<std::uint8_t[]>(chunk), 0});
        gsize got = 0;
        if (!g_input_stream_read_all(stream, part.data.get(), chunk, &got, nullptr, &error)) {
            failure = error ? error->message : "cannot read the request body";
            g_clear_error(&error);
            break;
        }
        part.size = got;
        total += got;
        if (got < chunk) break;
    }
    g_object_unref(stream);
    if (!failure.empty()) return fail(failure);
    Bytes body;
    body.reserve(total);
    for (const Part& part : parts) body.insert(body.end(), part.data.get(), part.data.get() + part.size);
    return body;
}

void refuse(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void serve(GtkShell& shell, WebKitURISchemeRequest* request, std::string path) {
    ServedPage page = serve_page(shell.context(), path);
    auto* keep = new Bytes(std::move(page.body));
    GBytes* body = g_bytes_new_with_free_func(
        keep->data(), keep->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, keep);
    finish(request, page.status, page.content_type, page.headers, body);
}

void call(GtkShell& shell, WebKitURISchemeRequest* request, const std::string& label, const std::string& path,
          std::map<std::string, std::string> headers) {
    gchar* decoded = g_uri_unescape_string(path.c_str() + std::strlen(ipc_prefix), nullptr);
    if (!decoded || !*decoded) {
        g_free(decoded);
        finish_text(request, 400, "invalid command name");
        return;
    }
    Invocation inv;
    inv.command = decoded;
    g_free(decoded);
    inv.window_label = label;
    inv.headers = std::move(headers);
    auto body = request_body(request);
    if (!body) {
        finish_text(request, 400, body.error());
        return;
    }
    std::string type = ascii_lower(inv.headers.count("content-type") ? inv.headers["content-type"] : "");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type == "application/json") {
        if (body->empty()) {
            inv.args = Json::object();
        } else {
            inv.args = Json::parse(body->begin(), body->end(), nullptr, false);
            if (inv.args.is_discarded()) {
                finish_text(request, 400, "invalid JSON arguments for " + inv.command);
                return;
            }
        }
        inv.body = std::make_shared<const Bytes>();
    } else {
        inv.raw = true;
        inv.body = std::make_shared<const Bytes>(std::move(*body));
    }
    auto pending = std::make_shared<PendingCall>(shell, request, inv.command);
    shell.dispatch_command(std::move(inv), [pending](Reply reply) { pending->answer(std::move(reply)); });
}
}  // namespace

void handle_scheme_request(GtkShell& shell, WebKitURISchemeRequest* request) {
    auto window = shell.window_for_view(webkit_uri_scheme_request_get_web_view(request));
    if (!window) return refuse(request, "not a Brevix window");
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !g_str_has_prefix(uri, page_origin)) return refuse(request, "not the Brevix page origin");
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) path = "/";
    const char* method_c = webkit_uri_scheme_request_get_http_method(request);
    const std::string method = method_c ? method_c : "GET";

    if (path.starts_with(ipc_prefix)) {
        // Commands only from a page of ours, whatever the page asked to be sent.
        if (method != "POST") return finish_text(request, 405, "commands are POST requests");
        if (!window->current_uri().starts_with(page_origin)) return refuse(request, "not a Brevix page");
        auto headers = request_headers(request);
        // The Origin header has no trailing slash.
        if (auto it = headers.find("origin"); it != headers.end() && it->second + '/' != page_origin)
            return refuse(request, "not the Brevix page origin");
        return call(shell, request, window->label(), path, std::move(headers));
    }
    if (method != "GET" && method != "HEAD") return finish_text(request, 405, "pages are GET requests");
    serve(shell, request, path);
}

}  // namespace bx::shell
