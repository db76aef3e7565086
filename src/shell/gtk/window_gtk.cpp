#include "shell/gtk/window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/huge_pages.h"
#include "base/row_bands.h"
#include "shell/gtk/bridge_gtk.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/overlay_scene_cairo.h"
#include "shell/gtk/quirks.h"

namespace bx::shell {

namespace {
bool on_our_origin(const char* uri) { return uri && g_str_has_prefix(uri, page_origin); }

std::string page_url(const std::string& url) {
    std::size_t skip = 0;
    while (skip < url.size() && url[skip] == '/') ++skip;
    return page_origin + url.substr(skip);
}

void add_page_script(WebKitUserContentManager* content, const std::string& source) {
    static const std::string pattern = std::string(page_origin) + "*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// Straight RGBA to cairo's native-endian pixels, in row bands on a few threads: premultiplied ARGB32, or
// RGB24 when every pixel is opaque (a screen grab always is), which the window takes as a plain copy.
cairo_surface_t* rgba_surface(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
    if (stride != cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(width))) return nullptr;
    auto* pixels = static_cast<unsigned char*>(g_try_malloc(std::size_t(stride) * height));
    if (!pixels) return nullptr;
    prefer_huge_pages(pixels, std::size_t(stride) * height);

    std::array<bool, max_row_bands> opaque;
    opaque.fill(true);
    for_row_bands(height, [&](std::uint32_t y0, std::uint32_t y1, std::uint32_t band) {
        std::uint32_t all = 0xff;
        const std::uint8_t* src = rgba.data() + std::size_t(y0) * width * 4;
        for (std::uint32_t y = y0; y < y1; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(pixels + std::size_t(y) * stride);
            for (std::uint32_t x = 0; x < width; ++x, src += 4) {
                const std::uint32_t a = src[3];
                all &= a;
                std::uint32_t r = src[0], g = src[1], b = src[2];
                if (a != 255) r = r * a / 255, g = g * a / 255, b = b * a / 255;
                row[x] = (a << 24) | (r << 16) | (g << 8) | b;
            }
        }
        opaque[band] = all == 0xff;
    });
    const bool all_opaque = std::all_of(opaque.begin(), opaque.end(), [](bool o) { return o; });

    cairo_surface_t* surface =
        cairo_image_surface_create_for_data(pixels, all_opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                            static_cast<int>(width), static_cast<int>(height), stride);
    static cairo_user_data_key_t key;
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_surface_set_user_data(surface, &key, pixels, g_free) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        g_free(pixels);
        return nullptr;
    }
    return surface;
}

// A retake soon after a capture finds cairo's upload pools still there (making them anew costs some 40 ms
// of a 3840×2160 overlay's first frame); once no frozen screen has come for this long after a window was
// shown or a frozen screen let go, they go.
constexpr guint upload_pools_kept_s = 5;
// Frozen screens given to overlays so far (main thread): a release planned before a newer one is skipped.
unsigned backdrops_given = 0;

void release_upload_pools_later() {
    g_timeout_add_seconds(
        upload_pools_kept_s,
        [](gpointer planned) -> gboolean {
            if (GPOINTER_TO_UINT(planned) == backdrops_given) quirks::release_upload_pools();
            return G_SOURCE_REMOVE;
        },
        GUINT_TO_POINTER(backdrops_given));
}
}  // namespace

std::string page_event_script(const std::string& event, const Json& payload) {
    return "window.__BREVIX__ && window.__BREVIX__.__dispatch(" + dump_json(Json(event)) + ", " + dump_json(payload) +
           ")";
}

struct WindowSignals {
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkWindowImpl*>(self)->request_close();
        return TRUE;  // request_close destroys the window itself when nothing intercepts
    }
    static void on_destroy(GtkWidget*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        auto keep = w->shared_from_this();
        w->destroyed_ = true;
        w->window_ = nullptr;
        w->view_ = nullptr;
        w->area_ = nullptr;
        if (w->content_) {
            g_signal_handlers_disconnect_by_data(w->content_, w);
            g_clear_object(&w->content_);
        }
        if (w->backdrop_upload_) g_source_remove(std::exchange(w->backdrop_upload_, 0));
        w->shell_.window_destroyed(w);
        // Once the window's last paints are done with: its web view and their surfaces may outlive it by a
        // moment (a script's answer still due holds the view).
        g_timeout_add_seconds(
            1,
            [](gpointer) -> gboolean {
                quirks::release_upload_pools();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    }
    static gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        w->shell_.window_event(w->label_, WindowEvent::focused);
        return FALSE;
    }
    static gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        w->shell_.window_event(w->label_, WindowEvent::unfocused);
        return FALSE;
    }
    static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        // Beneath the platform's own surface a whole-window paint (the page's view asks for some) is unseen.
        if (!w->shell_.platform().overlay_covered(w->window_)) w->paint_picture(cr);
        if (w->backdrop_ && !w->backdrop_on_display_ && !w->backdrop_upload_) {
            // After this frame is out, so the first one is not delayed by the copy.
            w->backdrop_upload_ = g_idle_add_full(
                G_PRIORITY_LOW,
                [](gpointer data) -> gboolean {
                    auto* win = static_cast<GtkWindowImpl*>(data);
                    win->backdrop_upload_ = 0;
                    win->keep_backdrop_on_display();
                    return G_SOURCE_REMOVE;
                },
                w, nullptr);
        }
        return FALSE;
    }
    // While a dim is held the page is only checked, not drawn (TRUE skips the view's own drawing); a page
    // that paints scenes is never drawn.
    static gboolean on_view_draw(GtkWidget*, cairo_t*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        if (w->scene_only_) {
            // The view sends no next frame (no animation frames, no timers of its rendering) until it has
            // drawn the last one: it draws it, but into a recording that is thrown away.
            w->draw_view_unseen();
            return TRUE;
        }
        if (w->held_dim_ <= 0) return FALSE;
        if (w->page_covers_hold()) {
            w->held_dim_ = 0;
            gtk_widget_queue_draw(w->window_);  // the next frame shows the undimmed backdrop and the page
        }
        return TRUE;
    }
    static void on_scene(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* json = jsc_value_to_string(value);
        static_cast<GtkWindowImpl*>(self)->take_scene(json);
        g_free(json);
    }
    static void on_realize(GtkWidget*, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        w->apply_input_shape();
        w->apply_window_actions();
    }
    static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            if (!on_our_origin(webkit_uri_request_get_uri(request))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
        }
        return FALSE;
    }
    // The default menu offers Reload, which would throw away unsaved work in a page.
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
        return TRUE;
    }
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* w = static_cast<GtkWindowImpl*>(self);
        g_printerr("web process of window %s ended (%d)\n", w->label_.c_str(), static_cast<int>(reason));
    }
};

namespace {

// Settings of a view's own: the shell's with hardware acceleration off, so WebKit paints the page into one
// shared-memory buffer instead of compositing it into GL surfaces of the window's size. Given when the view
// is made: switched on a live view, the web process changes its drawing mode while the page may already be
// sized or shown, and a resize that meets the change crashes it.
WebKitSettings* settings_without_compositing(WebKitSettings* shared) {
    WebKitSettings* own = webkit_settings_new();
    guint count = 0;
    GParamSpec** specs = g_object_class_list_properties(G_OBJECT_GET_CLASS(shared), &count);
    for (guint i = 0; i < count; ++i) {
        const GParamSpec* spec = specs[i];
        if (!(spec->flags & G_PARAM_READABLE) || !(spec->flags & G_PARAM_WRITABLE) ||
            (spec->flags & (G_PARAM_CONSTRUCT_ONLY | G_PARAM_DEPRECATED)))
            continue;
        GValue value = G_VALUE_INIT;
        g_value_init(&value, spec->value_type);
        g_object_get_property(G_OBJECT(shared), spec->name, &value);
        g_object_set_property(G_OBJECT(own), spec->name, &value);
        g_value_unset(&value);
    }
    g_free(specs);
    webkit_settings_set_hardware_acceleration_policy(own, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return own;
}

}  // namespace

Result<std::shared_ptr<GtkWindowImpl>> GtkWindowImpl::create(GtkShell& shell, const WindowOptions& o) {
    std::shared_ptr<GtkWindowImpl> w(new GtkWindowImpl(shell, o.label));
    w->resizable_ = o.resizable;
    w->kind_ = o.kind;
    w->minimizable_ = o.minimizable;
    w->maximizable_ = o.maximizable;
    const bool is_overlay = o.kind == WindowKind::screen_overlay;

    GtkWidget* window = is_overlay ? shell.platform().new_overlay_window() : gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), o.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), o.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), o.resizable);
    gtk_window_set_keep_above(GTK_WINDOW(window), o.always_on_top);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), o.skip_taskbar);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(window), o.skip_taskbar);
    gtk_window_set_focus_on_map(GTK_WINDOW(window), o.focused);

    const double scale = o.physical ? w->scale() : 1.0;
    const int width = std::max(1, static_cast<int>(std::lround(o.width / scale)));
    const int height = std::max(1, static_cast<int>(std::lround(o.height / scale)));
    if (o.resizable) {
        gtk_window_set_default_size(GTK_WINDOW(window), width, height);
        if (o.min_width > 0 || o.min_height > 0) {
            GdkGeometry hints{};
            hints.min_width = static_cast<int>(std::lround(o.min_width / scale));
            hints.min_height = static_cast<int>(std::lround(o.min_height / scale));
            gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        }
    } else {
        gtk_widget_set_size_request(window, width, height);
    }
    if (o.center) {
        gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    } else if (o.x && o.y) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(*o.x / scale)),
                        static_cast<int>(std::lround(*o.y / scale)));
    }
    if (o.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        gtk_widget_set_app_paintable(window, TRUE);
        // Only a compositor blends an ARGB window with what is beneath; without one it would show black.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen); visual && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(window, visual);
    }

    GtkWidget* overlay = gtk_overlay_new();
    GtkWidget* area = gtk_drawing_area_new();
    w->area_ = area;
    gtk_container_add(GTK_CONTAINER(overlay), area);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The page API reads its window's label from here; the native side never takes it from the page.
    add_page_script(content, "window.__BREVIX_LABEL__ = " + dump_json(Json(o.label)) + ";");
    for (const auto& script : shell.context().init_scripts) add_page_script(content, script);
    if (!o.init_script.empty()) add_page_script(content, o.init_script);
    add_message_calls(shell, content, o.label);
    if (is_overlay) {
        w->content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content));
        g_signal_connect(content, "script-message-received::bxScene", G_CALLBACK(WindowSignals::on_scene), w.get());
        webkit_user_content_manager_register_script_message_handler(content, "bxScene");
    }
    // Every view after the first is related to a live one, so all pages share one web process.
    WebKitSettings* settings = o.compositing ? WEBKIT_SETTINGS(g_object_ref(shell.web_settings()))
                                             : settings_without_compositing(shell.web_settings());
    GtkWidget* view;
    if (WebKitWebView* related = shell.any_live_view())
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings", settings,
                                       "user-content-manager", content, nullptr));
    else
        view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context(), "settings", settings,
                                       "user-content-manager", content, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    w->view_ = WEBKIT_WEB_VIEW(view);
    if (o.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(w->view_, &clear);
    }
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), view);
    gtk_container_add(GTK_CONTAINER(window), overlay);

    g_signal_connect(window, "delete-event", G_CALLBACK(WindowSignals::on_delete), w.get());
    g_signal_connect(window, "destroy", G_CALLBACK(WindowSignals::on_destroy), w.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(WindowSignals::on_focus_in), w.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(WindowSignals::on_focus_out), w.get());
    g_signal_connect(window, "realize", G_CALLBACK(WindowSignals::on_realize), w.get());
    g_signal_connect(area, "draw", G_CALLBACK(WindowSignals::on_draw), w.get());
    g_signal_connect(view, "draw", G_CALLBACK(WindowSignals::on_view_draw), w.get());
    g_signal_connect(view, "decide-policy", G_CALLBACK(WindowSignals::on_policy), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(WindowSignals::on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(WindowSignals::on_web_process_terminated), w.get());

    if (is_overlay) {
        shell.platform().adopt_overlay(window, view);
        shell.platform().watch_early_moves(
            window, [raw = w.get()](double x, double y, bool held) { raw->early_move(x, y, held); });
    }
    gtk_widget_show_all(overlay);
    webkit_web_view_load_uri(w->view_, page_url(o.url).c_str());
    if (o.visible) {
        if (o.focused) gtk_window_present(GTK_WINDOW(window));
        else gtk_widget_show(window);
    }
    return w;
}

GtkWindowImpl::~GtkWindowImpl() {
    if (backdrop_upload_) g_source_remove(backdrop_upload_);
    if (backdrop_) cairo_surface_destroy(backdrop_);
}

void GtkWindowImpl::paint_backdrop(cairo_t* cr) const {
    cairo_save(cr);
    if (!backdrop_) {
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
    } else {
        // An opaque image replaces what is below rather than blending with it.
        if (backdrop_opaque_) {
            cairo_rectangle(cr, 0, 0, backdrop_w_, backdrop_h_);
            cairo_clip(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        }
        cairo_set_source_surface(cr, backdrop_, 0, 0);
        cairo_paint(cr);
    }
    cairo_restore(cr);
}

// The backdrop and what covers it: the held dim, else the page's scene (the page draws itself above).
void GtkWindowImpl::paint_picture(cairo_t* cr) const {
    paint_backdrop(cr);
    if (held_dim_ > 0) {
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        cairo_set_source_rgba(cr, 0, 0, 0, held_dim_);
        cairo_paint(cr);
    } else if (scene_only_) {
        paint_scene(cr, scene_, [this](cairo_t* c) { paint_backdrop(c); });
    }
}

void GtkWindowImpl::keep_backdrop_on_display() {
    GdkWindow* gdk = area_ ? gtk_widget_get_window(area_) : nullptr;
    if (!backdrop_ || backdrop_on_display_ || !gdk) return;
    cairo_surface_t* copy = gdk_window_create_similar_surface(
        gdk, backdrop_opaque_ ? CAIRO_CONTENT_COLOR : CAIRO_CONTENT_COLOR_ALPHA,
        static_cast<int>(std::ceil(backdrop_w_)), static_cast<int>(std::ceil(backdrop_h_)));
    if (cairo_surface_status(copy) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(copy);
        return;
    }
    // Where the window's own surfaces are images in our memory (Wayland), a copy would gain nothing.
    if (cairo_surface_get_type(copy) == CAIRO_SURFACE_TYPE_IMAGE) {
        cairo_surface_destroy(copy);
        backdrop_on_display_ = true;
        return;
    }
    cairo_t* cr = cairo_create(copy);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, backdrop_, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(backdrop_);
    backdrop_ = copy;
    backdrop_on_display_ = true;
}

void GtkWindowImpl::take_scene(const std::string& json) {
    auto scene = parse_scene(json);
    if (!scene) {
        g_printerr("window %s: scene refused: %s\n", label_.c_str(), scene.error().c_str());
        return;
    }
    if (destroyed_ || !area_) return;
    // What is on screen now: the last scene (or the web view, before the first one, or the held dim).
    Scene shown;
    bool whole = !scene_only_;
    if (held_dim_ > 0) {
        const double width = gtk_widget_get_allocated_width(area_), height = gtk_widget_get_allocated_height(area_);
        if (!dims_whole_window(*scene, width, height, held_dim_)) {
            scene_ = std::move(*scene);  // a late scene of an earlier capture must not lift the hold
            return;
        }
        // Painted whole, although only the scene's own marks changed: a compositing manager that began
        // to watch the window after its first frame gets all of it now.
        held_dim_ = 0;
        whole = true;
    } else {
        shown = std::move(scene_);
    }
    scene_ = std::move(*scene);
    scene_only_ = true;
    if (whole) {
        shell_.platform().overlay_painted_by_gtk(window_);
        gtk_widget_queue_draw(window_);
        return;
    }
    cairo_region_t* damage = scene_damage(shown, scene_);
    // Painted now rather than at the next frame: the pointer waits on it.
    if (!cairo_region_is_empty(damage) &&
        !shell_.platform().paint_overlay_now(window_, damage, [this](cairo_t* cr) { paint_picture(cr); })) {
        gtk_widget_queue_draw_region(area_, damage);
        if (GdkWindow* gdk = gtk_widget_get_window(window_))
            quirks::paint_now(gdk, shell_.platform().frames_synced(gdk));
    }
    cairo_region_destroy(damage);
}

double GtkWindowImpl::scale() const {
    if (window_) return gtk_widget_get_scale_factor(window_);
    return 1.0;
}

void GtkWindowImpl::draw_view_unseen() { cairo_surface_destroy(quirks::record_view(GTK_WIDGET(view_))); }

// A page that paints scenes hears of a pointer move as soon as it is read (see watch_early_moves).
void GtkWindowImpl::early_move(double x, double y, bool held) {
    if (!scene_only_ || !window_) return;
    char script[128];
    std::snprintf(script, sizeof script, "window.__bxPointerMove && window.__bxPointerMove(%.2f, %.2f, %s)", x, y,
                  held ? "true" : "false");
    eval_now(script);
}

// Has the page's latest frame reached the hold's opacity at its top-left pixel? The view paints its
// whole area (nothing less counts as its frame shown, so it would send no further frames) into a
// recording, which keeps commands rather than pixels; only that one pixel of it is then rendered, so
// the check costs nothing like a frame, whatever the window's size.
bool GtkWindowImpl::page_covers_hold() {
    cairo_surface_t* recording = quirks::record_view(GTK_WIDGET(view_));

    cairo_surface_t* pixel = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* pc = cairo_create(pixel);
    cairo_set_source_surface(pc, recording, 0, 0);
    cairo_paint(pc);
    cairo_destroy(pc);
    cairo_surface_destroy(recording);
    cairo_surface_flush(pixel);
    std::uint32_t argb = 0;
    std::memcpy(&argb, cairo_image_surface_get_data(pixel), sizeof argb);
    cairo_surface_destroy(pixel);
    // One step of slack for the page's own rounding of the same alpha.
    return double(argb >> 24) + 1.5 >= held_dim_ * 255;
}

std::string GtkWindowImpl::current_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    return uri ? uri : "";
}

void GtkWindowImpl::eval_now(const std::string& script) {
    if (view_)
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
}

template <class F>
auto GtkWindowImpl::on_main(F&& f) -> std::invoke_result_t<F&> {
    return shell_.main().call([&]() -> std::invoke_result_t<F&> {
        if (destroyed_ || !window_) return fail("window destroyed");
        return f();
    });
}

Status GtkWindowImpl::show() {
    return on_main([&]() -> Status {
        gtk_widget_show(window_);
        if (kind_ == WindowKind::screen_overlay && !click_through_) shell_.platform().overlay_takes_input(window_);
        // A window's first frames go to the display whole, through a pool of its size; later paints are
        // mostly small ones and make do with a smaller pool.
        if (kind_ != WindowKind::screen_overlay) release_upload_pools_later();
        return {};
    });
}

Status GtkWindowImpl::hide() {
    return on_main([&]() -> Status {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        // A grab must not copy the window from the screen it is leaving.
        if (gdk && gtk_widget_get_mapped(window_)) shell_.platform().window_leaving_screen(window_);
        gtk_widget_hide(window_);
        if (gdk) gdk_display_flush(gdk_window_get_display(gdk));
        return {};
    });
}

Status GtkWindowImpl::set_focus() {
    return on_main([&]() -> Status {
        if (kind_ == WindowKind::screen_overlay) shell_.platform().focus_overlay(window_);
        else shell_.platform().present_window(window_);
        return {};
    });
}

Status GtkWindowImpl::unminimize() {
    return on_main([&]() -> Status {
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    });
}

void GtkWindowImpl::request_close() {
    if (destroyed_ || !window_) return;
    shell_.window_event(label_, WindowEvent::close_requested);
    if (destroyed_ || !window_) return;
    if (close_intercept_) eval_now(page_event_script("bx://close-requested", nullptr));
    else destroy_later();
}

// Destroyed from a later loop turn, so a page may ask for its own window's end from inside a request.
void GtkWindowImpl::destroy_later() {
    destroyed_ = true;
    GtkWidget* widget = GTK_WIDGET(g_object_ref(window_));
    if (!shell_.main().post([widget] {
            gtk_widget_destroy(widget);
            g_object_unref(widget);
        })) {
        gtk_widget_destroy(widget);
        g_object_unref(widget);
    }
}

Status GtkWindowImpl::close() {
    return on_main([&]() -> Status {
        request_close();
        return {};
    });
}

Status GtkWindowImpl::destroy() {
    return on_main([&]() -> Status {
        destroy_later();
        return {};
    });
}

Result<bool> GtkWindowImpl::is_visible() {
    return on_main([&]() -> Result<bool> { return bool(gtk_widget_get_visible(window_)); });
}

Result<bool> GtkWindowImpl::is_focused() {
    return on_main([&]() -> Result<bool> {
        if (GdkWindow* gdk = gtk_widget_get_window(window_); gdk && gtk_widget_get_mapped(window_))
            if (auto inside = shell_.platform().focus_within(gdk)) return *inside;
        return bool(gtk_window_is_active(GTK_WINDOW(window_)));
    });
}

Result<bool> GtkWindowImpl::is_minimized() {
    return on_main([&]() -> Result<bool> {
        GdkWindow* gdk = gtk_widget_get_window(window_);
        return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}

Status GtkWindowImpl::set_title(const std::string& title) {
    return on_main([&]() -> Status {
        gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
        return {};
    });
}

Status GtkWindowImpl::set_size(double width, double height) {
    return on_main([&]() -> Status {
        const double s = scale();
        const int w = std::max(1, static_cast<int>(std::lround(width / s)));
        const int h = std::max(1, static_cast<int>(std::lround(height / s)));
        if (!resizable_) gtk_widget_set_size_request(window_, w, h);
        gtk_window_resize(GTK_WINDOW(window_), w, h);
        return {};
    });
}

Status GtkWindowImpl::set_position(double x, double y) {
    return on_main([&]() -> Status {
        const double s = scale();
        gtk_window_move(GTK_WINDOW(window_), static_cast<int>(std::lround(x / s)),
                        static_cast<int>(std::lround(y / s)));
        return {};
    });
}

Status GtkWindowImpl::cover_monitor(const MonitorInfo& monitor) {
    return on_main([&]() -> Status {
        if (kind_ != WindowKind::screen_overlay) return fail("only a screen overlay covers a monitor");
        shell_.platform().cover_monitor(window_, monitor);
        cover_scale_ = std::isfinite(monitor.scale) && monitor.scale > 0 ? monitor.scale : 0;
        fit_backdrop();
        return {};
    });
}

// The image is in the covered monitor's device pixels, so its scale is the monitor's: GDK's scale of a
// window not shown yet may differ (Wayland tells it once the surface is on an output), and is whole where
// the monitor's may be fractional. A backdrop already kept on the display was sized when it went there.
void GtkWindowImpl::fit_backdrop() {
    if (!backdrop_ || backdrop_on_display_) return;
    const double s = cover_scale_ > 0 ? cover_scale_ : scale();
    cairo_surface_set_device_scale(backdrop_, s, s);
    backdrop_w_ = cairo_image_surface_get_width(backdrop_) / s;
    backdrop_h_ = cairo_image_surface_get_height(backdrop_) / s;
}

void GtkWindowImpl::apply_input_shape() {
    GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!gdk) return;
    if (click_through_) {
        cairo_region_t* empty = cairo_region_create();
        gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
        cairo_region_destroy(empty);
    } else {
        gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
}

void GtkWindowImpl::apply_window_actions() {
    if (GdkWindow* gdk = window_ ? gtk_widget_get_window(window_) : nullptr)
        shell_.platform().limit_window_actions(gdk, minimizable_, maximizable_, resizable_);
}

Status GtkWindowImpl::set_ignore_cursor_events(bool ignore) {
    return on_main([&]() -> Status {
        click_through_ = ignore;
        apply_input_shape();  // again on realize when not realized yet
        if (kind_ != WindowKind::screen_overlay) return {};
        if (ignore) shell_.platform().overlay_drops_input(window_);
        else if (gtk_widget_get_mapped(window_)) shell_.platform().overlay_takes_input(window_);
        return {};
    });
}

Result<double> GtkWindowImpl::scale_factor() {
    return on_main([&]() -> Result<double> { return scale(); });
}

Status GtkWindowImpl::eval(const std::string& script) {
    return on_main([&]() -> Status {
        eval_now(script);
        return {};
    });
}

Status GtkWindowImpl::set_backdrop(std::uint32_t width, std::uint32_t height, SharedBytes rgba) {
    cairo_surface_t* surface = nullptr;
    if (rgba) {
        if (width == 0 || height == 0 || width > 32767 || height > 32767 ||
            rgba->size() != std::size_t(width) * height * 4)
            return fail("backdrop size does not match its pixels");
        surface = rgba_surface(width, height, *rgba);  // converted here, off the main thread when called there
        if (!surface) return fail("cannot allocate the backdrop image");
    }
    auto status = on_main([&]() -> Status {
        const bool let_go = backdrop_ && !surface;
        if (surface) ++backdrops_given;
        if (backdrop_) cairo_surface_destroy(backdrop_);
        if (backdrop_upload_) g_source_remove(std::exchange(backdrop_upload_, 0));
        if (let_go) release_upload_pools_later();
        backdrop_ = surface;
        backdrop_on_display_ = false;
        surface = nullptr;
        if (backdrop_) backdrop_opaque_ = cairo_image_surface_get_format(backdrop_) == CAIRO_FORMAT_RGB24;
        fit_backdrop();
        if (kind_ == WindowKind::screen_overlay) shell_.platform().overlay_painted_by_gtk(window_);
        gtk_widget_queue_draw(area_);
        return {};
    });
    if (surface) cairo_surface_destroy(surface);
    return status;
}

Status GtkWindowImpl::hold_backdrop_dim(double alpha) {
    return on_main([&]() -> Status {
        const double held = std::isfinite(alpha) ? std::clamp(alpha, 0.0, 1.0) : 0.0;
        if (held == held_dim_) return {};  // the picture stays as it is
        held_dim_ = held;
        if (kind_ == WindowKind::screen_overlay) shell_.platform().overlay_painted_by_gtk(window_);
        if (area_) gtk_widget_queue_draw(area_);
        return {};
    });
}

Status GtkWindowImpl::set_close_intercept(bool on) {
    return on_main([&]() -> Status {
        close_intercept_ = on;
        return {};
    });
}

}  // namespace bx::shell
