/*
 * Connects WebKit views to the shell's command dispatch along two paths. The first is requests on
 * the page scheme: POSTs under /ipc/ are commands, and other GET or HEAD requests are served as
 * pages. The second is "bxCall" script messages that expect a reply. Both check that the request
 * comes from a known window showing a page of ours, build an Invocation and pass it to
 * GtkShell::dispatch_command. Each answer goes through a PendingCall, which finishes the request
 * or message exactly once, on the main thread, and with an error if the handler drops it. Scheme
 * answers become HTTP responses marked no-store; message answers become JavaScript objects, with
 * raw bytes sent as base64.
 */
#include "shell/gtk/bridge_gtk.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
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

// Takes over one reference to body: the memory stream takes its own, and the last line drops the
// caller's. Content-Type is set on the response and also in the header map, and each extra header
// replaces any header of the same name. Only the local references to the response and the stream
// are dropped after finishing.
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

// Copies the text, so the bytes outlive the string; the caller hands them on to finish, which
// releases them.
GBytes* text_bytes(const std::string& text) { return g_bytes_new(text.data(), text.size()); }

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& text) {
    finish(request, status, "text/plain; charset=utf-8", {{"Cache-Control", "no-store"}}, text_bytes(text));
}

// Errors go out as 400 plain text and JSON as 200 application/json. For raw bytes the GBytes
// borrows the shared buffer instead of copying it. A SharedBytes on the heap keeps the buffer
// alive and is deleted by the free function when GLib releases the bytes. A raw reply with no
// buffer is given an empty one first, so data() and size() can be called.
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
    using Send = std::function<void(Reply)>;  // runs once, on the main thread
    PendingCall(GtkShell& shell, std::string command, Send send)
        : shell_(shell), command_(std::move(command)), send_(std::move(send)) {}
    // Runs when the last shared owner lets go. If the handler never answered, this sends the
    // error; after a real answer, the flag makes it do nothing.
    ~PendingCall() { answer(Reply::fail("command " + command_ + " ended without an answer")); }

    void answer(Reply reply) {
        // exchange lets only the first caller, from any thread, schedule send; every later call,
        // the destructor's included, returns at once. send_ is moved into the task, so it runs at
        // most once.
        if (answered_.exchange(true)) return;
        // After the loop ended nobody is waiting for the answer.
        shell_.run_on_main([send = std::move(send_), reply = std::move(reply)]() mutable { send(std::move(reply)); });
    }

private:
    GtkShell& shell_;
    std::string command_;
    Send send_;
    std::atomic<bool> answered_{false};
};

// The PendingCall is held only by copies of the handler's callback. If the handler discards them
// all without calling one, the destructor answers with the error.
void dispatch(GtkShell& shell, Invocation&& inv, PendingCall::Send send) {
    auto pending = std::make_shared<PendingCall>(shell, inv.command, std::move(send));
    shell.dispatch_command(std::move(inv), [pending](Reply reply) { pending->answer(std::move(reply)); });
}

// Names are lowercased so that lookups like "origin" and "content-type" work whatever case the
// page sent. A repeated header is joined with ", ": two Accept headers a and b become one entry,
// "a, b".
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
    // A request without a body stream gives an empty body.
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
        // The limit is checked before each read, so reading stops once the total reaches max_body.
        // A body of exactly 1 GiB is refused too, because the check comes before the read that
        // would show the body had ended.
        if (total >= max_body) {
            failure = "request body too large";
            break;
        }
        Part& part = parts.emplace_back(Part{std::make_unique_for_overwrite<std::uint8_t[]>(chunk), 0});
        gsize got = 0;
        // read_all fills the whole chunk unless the stream ends, so a short count marks the end. A
        // body that is an exact multiple of 1 MiB ends with an empty part.
        if (!g_input_stream_read_all(stream, part.data.get(), chunk, &got, nullptr, &error)) {
            failure = error ? error->message : "cannot read the request body";
            g_clear_error(&error);
            break;
        }
        part.size = got;
        total += got;
        if (got < chunk) break;
    }
    // The stream is unreferenced on both paths, before the result is known.
    g_object_unref(stream);
    if (!failure.empty()) return fail(failure);
    Bytes body;
    // Reserving exactly the total before appending keeps the joined body free of spare capacity.
    body.reserve(total);
    for (const Part& part : parts) body.insert(body.end(), part.data.get(), part.data.get() + part.size);
    return body;
}

// Ends the request with a permission-denied GIO error rather than an HTTP response.
void refuse(WebKitURISchemeRequest* request, const char* why) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, why);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The page body is moved into a Bytes on the heap, which the GBytes borrows and deletes when it is
// released, so the body is not copied.
void serve(GtkShell& shell, WebKitURISchemeRequest* request, std::string path) {
    ServedPage page = serve_page(shell.context(), path);
    auto* keep = new Bytes(std::move(page.body));
    GBytes* body = g_bytes_new_with_free_func(
        keep->data(), keep->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, keep);
    finish(request, page.status, page.content_type, page.headers, body);
}

// The command name is the URL-decoded rest of the path after /ipc/, so /ipc/save%20file gives
// "save file". A name that does not decode, or decodes to nothing, is answered with 400.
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
    // The media type is lowercased and cut at the first ";" and trailing spaces, so
    // "Application/JSON; charset=utf-8" counts as JSON. A JSON body becomes args, an empty one
    // becomes {}, and the body itself is left empty. With any other type, or none, the bytes go on
    // as a raw body with raw set.
    std::string type = ascii_lower(inv.headers.count("content-type") ? inv.headers["content-type"] : "");
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    if (type == "application/json") {
        if (body->empty()) {
            inv.args = Json::object();
        } else {
            // Parses without exceptions; invalid text gives a discarded value, which is tested
            // next.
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
    // The request is referenced because the reply may come later. The callback finishes the
    // request and drops that reference, and PendingCall runs it exactly once.
    g_object_ref(request);
    dispatch(shell, std::move(inv), [request](Reply reply) {
        finish_reply(request, std::move(reply));
        g_object_unref(request);
    });
}

// --- calls through a script message with a reply -------------------------------------------------------

struct MessageCalls {
    GtkShell* shell;
    std::string label;
};

// A reply crosses to the page as a JavaScript value: an array buffer or typed array arrives as an object
// with a key per byte, a string as its bytes. Raw bytes go as base64 (encoded on the answering thread),
// which the page decodes natively. The text is written once, straight into the buffer that the reply then
// lends to the string: an image band's buffers are fresh mappings each time, and filling one costs as much
// as the encoding.
Reply with_base64_bytes(Reply reply) {
    // Non-raw and empty replies pass through unchanged. The buffer holds (size/3+1)*4+4 bytes,
    // room for the encoded groups and the padding written by the close step. Example: 10 bytes
    // reserve 20, the encoding writes 16, and the buffer is shrunk to 16. FALSE means no line
    // breaks are inserted.
    if (reply.kind != Reply::Kind::raw || !reply.bytes || reply.bytes->empty()) return reply;
    const std::size_t size = reply.bytes->size();
    auto encoded = std::make_shared<Bytes>((size / 3 + 1) * 4 + 4);
    gint state = 0, save = 0;
    auto* out = reinterpret_cast<gchar*>(encoded->data());
    std::size_t written = g_base64_encode_step(reply.bytes->data(), size, FALSE, out, &state, &save);
    written += g_base64_encode_close(FALSE, out + written, &state, &save);
    encoded->resize(written);
    return Reply::raw_bytes(std::move(encoded));
}

// {"json": value}, {"base64": text} or a rejection with the plain error text.
void reply_message(WebKitScriptMessageReply* message, JSCContext* context, Reply reply) {
    // An error becomes the rejection message as it is.
    if (reply.kind == Reply::Kind::error)
        return webkit_script_message_reply_return_error_message(message, reply.error.c_str());
    JSCValue* value;
    if (reply.kind == Reply::Kind::json) {
        Json wrapped = Json::object();
        wrapped["json"] = std::move(reply.json);
        // The wrapped JSON is serialised and then parsed again by JavaScriptCore into a value, so
        // the page receives {json: value}.
        value = jsc_value_new_from_json(context, dump_json(wrapped).c_str());
    } else {
        const std::size_t size = reply.bytes ? reply.bytes->size() : 0;
        // The base64 text is handed over without copying it here: the GBytes points into the
        // shared buffer, and a SharedBytes on the heap, freed by the GBytes' free function, keeps
        // that buffer alive. A missing or empty buffer gives an empty string.
        auto* held = new SharedBytes(std::move(reply.bytes));
        GBytes* text = g_bytes_new_with_free_func(size ? (*held)->data() : nullptr, size,
                                                  [](gpointer p) { delete static_cast<SharedBytes*>(p); }, held);
        JSCValue* base64 = jsc_value_new_string_from_bytes(context, text);
        g_bytes_unref(text);
        value = jsc_value_new_object(context, nullptr, nullptr);
        jsc_value_object_set_property(value, "base64", base64);
        g_object_unref(base64);
    }
    // Only this function's reference to the value is dropped; the message and the context are
    // released by the send callback.
    webkit_script_message_reply_return_value(message, value);
    g_object_unref(value);
}

// The message is {"command", "args"} as JSON text.
gboolean on_message_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message, gpointer data) {
    auto* calls = static_cast<MessageCalls*>(data);
    // The window is looked up by label on each message, so a message that arrives after its window
    // is gone is refused.
    auto window = calls->shell->window_impl(calls->label);
    // Commands only from a page of ours.
    if (!window || !window->current_uri().starts_with(page_origin)) {
        webkit_script_message_reply_return_error_message(message, "not a Brevix page");
        return TRUE;
    }
    Json request;
    // A value that is not a string, or text that is not JSON, fails the object check below.
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        request = Json::parse(text, nullptr, false);
        g_free(text);
    }
    if (!request.is_object() || !request.contains("command") || !request["command"].is_string() ||
        request["command"].get<std::string>().empty()) {
        webkit_script_message_reply_return_error_message(message, "invalid command name");
        return TRUE;
    }
    Invocation inv;
    inv.command = request["command"].get<std::string>();
    inv.window_label = calls->label;
    // Missing args become an empty object; args that are present are passed on as given, of any
    // JSON type.
    inv.args = request.contains("args") ? request["args"] : Json::object();
    inv.body = std::make_shared<const Bytes>();
    // The message and its JavaScript context are referenced so they outlive this handler. The send
    // callback releases both after replying, and PendingCall makes it run exactly once on the main
    // thread, with an error if the command is dropped.
    webkit_script_message_reply_ref(message);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto pending = std::make_shared<PendingCall>(*calls->shell, inv.command, [message, context](Reply reply) {
        reply_message(message, context, std::move(reply));
        g_object_unref(context);
        webkit_script_message_reply_unref(message);
    });
    calls->shell->dispatch_command(std::move(inv),
                                   [pending](Reply reply) { pending->answer(with_base64_bytes(std::move(reply))); });
    // TRUE tells WebKit that the message is handled and that a reply will follow.
    return TRUE;
}
}  // namespace

void add_message_calls(GtkShell& shell, WebKitUserContentManager* content, const std::string& label) {
    // The MessageCalls record belongs to the signal connection and is deleted when it is
    // disconnected. The "bxCall" detail limits the handler to that message name, which is then
    // registered as a reply-expecting handler.
    g_signal_connect_data(
        content, "script-message-with-reply-received::bxCall", G_CALLBACK(on_message_call),
        new MessageCalls{&shell, label}, [](gpointer p, GClosure*) { delete static_cast<MessageCalls*>(p); },
        GConnectFlags(0));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "bxCall", nullptr);
}

void handle_scheme_request(GtkShell& shell, WebKitURISchemeRequest* request) {
    auto window = shell.window_for_view(webkit_uri_scheme_request_get_web_view(request));
    // Requests from a view the shell does not know, or for a URI outside page_origin, are refused
    // before anything is read.
    if (!window) return refuse(request, "not a Brevix window");
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !g_str_has_prefix(uri, page_origin)) return refuse(request, "not the Brevix page origin");
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
    // The query and fragment are cut off, so "/index.html?x=1" serves "/index.html"; an empty path
    // becomes "/".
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
        // The lowercased headers travel with the command, together with the window's label.
        return call(shell, request, window->label(), path, std::move(headers));
    }
    // HEAD is handled by the same serve path as GET.
    if (method != "GET" && method != "HEAD") return finish_text(request, 405, "pages are GET requests");
    serve(shell, request, path);
}

}  // namespace bx::shell
