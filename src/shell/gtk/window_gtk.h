// A top-level GTK window holding a WebKitWebView on the page origin, over a drawing area that paints an
// optional backdrop image (visible through a transparent web view without any compositor). Every method
// may be called from any thread: it is carried over to the main thread and waited for. Sizes and positions
// given in physical pixels are divided by GDK's scale factor. Without a window manager the title-bar,
// minimise and always-on-top requests are hints that nothing acts on. What differs by display platform
// (screen overlays' surfaces and input, focus requests) goes through the shell's `DisplayPlatform`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "shell/gtk/overlay_scene.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace bx::shell {

class GtkShell;

// The origin every page of ours is loaded from; nothing else may navigate a view or call commands.
inline constexpr char page_origin[] = "brevix://localhost/";

// A script handing `event` with `payload` to the page API's listeners; a page without the API ignores it.
std::string page_event_script(const std::string& event, const Json& payload);

class GtkWindowImpl final : public Window, public std::enable_shared_from_this<GtkWindowImpl> {
public:
    // Main thread only.
    static Result<std::shared_ptr<GtkWindowImpl>> create(GtkShell& shell, const WindowOptions& options);
    ~GtkWindowImpl() override;

    const std::string& label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Status unminimize() override;
    Status close() override;
    Status destroy() override;
    Result<bool> is_visible() override;
    Result<bool> is_focused() override;
    Result<bool> is_minimized() override;
    Status set_title(const std::string& title) override;
    Status set_size(double width, double height) override;
    Status set_position(double x, double y) override;
    Status cover_monitor(const MonitorInfo& monitor) override;
    Status set_ignore_cursor_events(bool ignore) override;
    Result<double> scale_factor() override;
    Status eval(const std::string& script) override;
    Status set_backdrop(std::uint32_t width, std::uint32_t height, SharedBytes rgba) override;
    Status hold_backdrop_dim(double alpha) override;
    Status set_close_intercept(bool on) override;

    // Main thread.
    WebKitWebView* web_view() const { return view_; }
    bool destroyed() const { return destroyed_; }
    std::string current_uri() const;
    void eval_now(const std::string& script);

private:
    GtkWindowImpl(GtkShell& shell, std::string label) : shell_(shell), label_(std::move(label)) {}
    template <class F>
    auto on_main(F&& f) -> std::invoke_result_t<F&>;
    void request_close();
    void destroy_later();
    void apply_input_shape();
    void apply_window_actions();
    double scale() const;
    bool page_covers_hold();
    void draw_view_unseen();
    void early_move(double x, double y, bool held);
    void paint_backdrop(cairo_t* cr) const;
    void paint_picture(cairo_t* cr) const;
    void keep_backdrop_on_display();
    void fit_backdrop();
    void take_scene(const std::string& json);

    friend struct WindowSignals;

    GtkShell& shell_;
    std::string label_;
    GtkWidget* window_ = nullptr;
    GtkWidget* area_ = nullptr;
    WebKitWebView* view_ = nullptr;
    std::atomic<bool> destroyed_{false};
    bool resizable_ = true;
    bool minimizable_ = true;
    bool maximizable_ = true;
    bool close_intercept_ = false;
    bool click_through_ = false;
    WindowKind kind_ = WindowKind::normal;
    WebKitUserContentManager* content_ = nullptr;  // only screen overlays listen to it
    // The frozen screen: an image until it is first shown, then a copy kept on the X server so that
    // redrawing part of the window never uploads its pixels again (on Wayland the image stays: the window's
    // buffers are in our memory too). `backdrop_on_display_`: it is where it stays.
    cairo_surface_t* backdrop_ = nullptr;
    bool backdrop_opaque_ = false;
    bool backdrop_on_display_ = false;
    unsigned backdrop_upload_ = 0;            // idle source moving the backdrop to the server
    double backdrop_w_ = 0, backdrop_h_ = 0;  // logical size
    double cover_scale_ = 0;                  // the covered monitor's, 0 until known
    double held_dim_ = 0;                     // see hold_backdrop_dim
    // What the page last asked to paint over the backdrop; once it has, the web view itself is never drawn.
    Scene scene_;
    bool scene_only_ = false;
};

}  // namespace bx::shell
