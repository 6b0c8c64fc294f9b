// The host's core services. Each answers the commands that pages of the application's own
// origin may be granted; menus and trays do not exist in this host and know no command.
#include "builtin_services.hpp"

#include <filesystem>
#include <map>
#include <mutex>
#include <string_view>

#include "host/app.hpp"
#include "host/bridge_wire.hpp"

namespace zk::host {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using Handler = std::function<PageReply(App&, PageCall&)>;
using Commands = std::map<std::string, Handler, std::less<>>;

// A service whose commands are a name → handler table. The table is made when a page first
// calls one of the service's commands, so a launch that hands over to the running instance
// and exits never makes it.
class TableService : public Service {
 public:
  // Only the function pointer is stored here; nothing is built. The name is kept as a view, so its
  // text must outlive the service, as the string literals in make_builtin_services do.
  TableService(std::string_view name, Commands (*make)()) : name_(name), make_(make) {}
  std::string_view name() const override { return name_; }
  Result<void> start(App&, const json*) override { return {}; }
  bool handle(App& app, PageCall& call, Responder& respond) override {
    // Calls that arrive together wait for the one that builds the table. Afterwards the table is
    // only read, so the lookup needs no lock. If building throws, the flag stays unset and the
    // next call tries again.
    std::call_once(made_, [this] { commands_ = make_(); });
    auto it = commands_.find(call.command);
    // False is returned before respond is touched, so the reply is still the caller's to give.
    if (it == commands_.end()) return false;
    // Handlers here are synchronous: the value they return is the one reply, sent before handle
    // returns.
    respond(it->second(app, call));
    return true;
  }

 private:
  std::string_view name_;
  Commands (*make_)();
  std::once_flag made_;
  Commands commands_;
};

// A missing argument, one of another type and an empty string all come back as the empty string,
// so callers cannot tell them apart.
std::string string_arg(const PageCall& call, const char* key) {
  // The arguments can be any JSON value, hence the object test. The contains test must come before
  // the subscript, because indexing a const json object with an absent key is undefined behaviour.
  if (call.args.is_object() && call.args.contains(key) && call.args[key].is_string()) {
    return call.args[key].get<std::string>();
  }
  return {};
}

// The window a call names with its "label" argument, or the calling window.
std::shared_ptr<Window> target_window(App& app, const PageCall& call) {
  std::string label = string_arg(call, "label");
  // The result can be null for an unknown label; the handlers that use it test for that.
  return app.window(label.empty() ? call.window_label : label);
}

json to_json(PixelSize size) { return json{{"width", size.width}, {"height", size.height}}; }
json to_json(PixelPoint point) { return json{{"x", point.x}, {"y", point.y}}; }
// Null stands for "no such monitor". A monitor that exists but has no name is still an object,
// with only its name null. A plain MonitorInfo converts to the optional, so this overload also
// serves loops over monitors.
json to_json(const std::optional<MonitorInfo>& monitor) {
  if (!monitor) return nullptr;
  return json{{"name", monitor->name ? json(*monitor->name) : json(nullptr)},
              {"size", to_json(monitor->bounds.size)},
              {"position", to_json(monitor->bounds.position)},
              {"workArea",
               {{"position", to_json(monitor->work_area.position)},
                {"size", to_json(monitor->work_area.size)}}},
              {"scaleFactor", monitor->scale_factor}};
}

// One fact of the window's state, as the page sees it: null once the window is closed.
using StateFact = json (*)(const WindowState&);

// Two kinds of absence are kept apart: no window under the label is a failure, while a window that
// no longer has a state is a success with null.
PageReply window_fact(App& app, PageCall& call, StateFact fact) {
  auto w = target_window(app, call);
  if (!w) return PageReply::failure("window not found");
  auto state = w->state();
  return PageReply::success(state ? fact(*state) : json(nullptr));
}

// A fact about the window's monitors or pointer, as the page sees it.
template <class Query>
PageReply display_fact(App& app, PageCall& call, Query query) {
  // The shared pointer keeps the window alive while the query runs; the query gets only a const
  // reference and must not keep it.
  auto w = target_window(app, call);
  if (!w) return PageReply::failure("window not found");
  return PageReply::success(query(*w));
}

// The keys double as command names: window_commands registers each entry, so adding a fact here
// adds a command. The static is built once, on first use, and is const from then on, so it can be
// read from several threads.
const std::map<std::string, StateFact, std::less<>>& state_facts() {
  static const std::map<std::string, StateFact, std::less<>> facts{
      {"title", [](const WindowState& s) { return json(s.title); }},
      {"scale_factor", [](const WindowState& s) { return json(s.scale_factor); }},
      {"inner_position", [](const WindowState& s) { return to_json(s.inner_position); }},
      {"outer_position", [](const WindowState& s) { return to_json(s.outer_position); }},
      {"inner_size", [](const WindowState& s) { return to_json(s.inner_size); }},
      {"outer_size", [](const WindowState& s) { return to_json(s.outer_size); }},
      {"is_fullscreen", [](const WindowState& s) { return json(s.fullscreen); }},
      {"is_minimized", [](const WindowState& s) { return json(s.minimized); }},
      {"is_maximized", [](const WindowState& s) { return json(s.maximized); }},
      {"is_focused", [](const WindowState& s) { return json(s.focused); }},
      {"is_decorated", [](const WindowState& s) { return json(s.decorated); }},
      {"is_resizable", [](const WindowState& s) { return json(s.resizable); }},
      {"is_visible", [](const WindowState& s) { return json(s.visible); }},
      {"theme",
       [](const WindowState& s) { return json(s.theme == Theme::kDark ? "dark" : "light"); }},
  };
  return facts;
}

Commands window_commands() {
  Commands commands;
  for (const auto& [name, fact] : state_facts()) {
    // The fact is a plain function pointer captured by value, so the handler does not depend on
    // the loop variable.
    commands[name] = [fact](App& app, PageCall& call) { return window_fact(app, call, fact); };
  }
  // This host's windows are always maximizable, minimizable, closable and enabled, and never
  // kept above others.
  for (const char* fact : {"is_maximizable", "is_minimizable", "is_closable", "is_enabled"}) {
    // The answer is fixed, but the window still has to exist; a wrong label gives a failure and
    // not `true`.
    commands[fact] = [](App& app, PageCall& call) {
      return target_window(app, call) ? PageReply::success(true)
                                      : PageReply::failure("window not found");
    };
  }
  commands["is_always_on_top"] = [](App&, PageCall&) { return PageReply::success(false); };
  commands["get_all_windows"] = [](App& app, PageCall&) {
    json labels = json::array();
    // The list holds the one label "main", or nothing when that window is not there.
    if (app.window("main")) labels.push_back("main");
    return PageReply::success(labels);
  };
  // Activity and scene identifiers exist on mobile systems only.
  commands["activity_name"] = [](App&, PageCall&) { return PageReply::success(nullptr); };
  commands["scene_identifier"] = [](App&, PageCall&) { return PageReply::success(nullptr); };
  commands["internal_toggle_maximize"] = [](App& app, PageCall& call) {
    auto w = target_window(app, call);
    if (!w) return PageReply::failure("window not found");
    auto done = w->toggle_maximize();
    return done ? PageReply::success() : PageReply::failure(done.error().message);
  };
  commands["monitor_from_point"] = [](App& app, PageCall& call) {
    const json& a = call.args;
    // x and y may be integers or fractions, and both are read as doubles below. A missing or
    // non-number coordinate is refused, not taken as zero.
    if (!a.is_object() || !a.contains("x") || !a.contains("y") || !a["x"].is_number() ||
        !a["y"].is_number()) {
      return PageReply::failure("invalid args for command `monitor_from_point`");
    }
    const double x = a["x"].get<double>();
    const double y = a["y"].get<double>();
    return display_fact(app, call, [x, y](const Window& w) {
      // The first monitor whose bounds contain the point wins, so the order of monitors() decides
      // if bounds overlap. A point outside them all gives null, which is a success and not a
      // failure.
      for (auto& monitor : w.monitors()) {
        if (monitor.bounds.contains(x, y)) return to_json(monitor);
      }
      return json(nullptr);
    });
  };
  using MonitorQuery = std::optional<MonitorInfo> (Window::*)() const;
  // The two commands differ only in the member function they call. The pointer to it is captured
  // by value and applied to the target window at each call; an empty optional reaches the page as
  // null.
  for (auto [name, query] :
       {std::pair<const char*, MonitorQuery>{"current_monitor", &Window::current_monitor},
        {"primary_monitor", &Window::primary_monitor}}) {
    commands[name] = [query](App& app, PageCall& call) {
      return display_fact(app, call, [query](const Window& w) { return to_json((w.*query)()); });
    };
  }
  commands["available_monitors"] = [](App& app, PageCall& call) {
    return display_fact(app, call, [](const Window& w) {
      // Starting from an explicit array makes the reply `[]`, not null, when there are no
      // monitors.
      json all = json::array();
      for (auto& monitor : w.monitors()) all.push_back(to_json(monitor));
      return all;
    });
  };
  commands["cursor_position"] = [](App& app, PageCall& call) {
    return display_fact(app, call, [](const Window& w) {
      // No position is answered with null, so the page can tell it from a pointer at 0,0.
      auto at = w.cursor_position();
      return at ? to_json(*at) : json(nullptr);
    });
  };
  return commands;
}

Commands webview_commands() {
  Commands commands;
  commands["get_all_webviews"] = [](App& app, PageCall&) {
    json views = json::array();
    if (app.window("main")) views.push_back({{"label", "main"}, {"windowLabel", "main"}});
    return PageReply::success(views);
  };
  commands["webview_position"] = [](App& app, PageCall& call) {
    // The position is 0,0 and webview_size below returns the window's inner size: together they
    // describe a webview that fills its window's content area.
    return target_window(app, call) ? PageReply::success(json{{"x", 0}, {"y", 0}})
                                    : PageReply::failure("webview not found");
  };
  commands["webview_size"] = [](App& app, PageCall& call) {
    // Reuses the window's fact by its key. Renaming "inner_size" in state_facts would still
    // compile, but at() would then throw when the command is called.
    return window_fact(app, call, state_facts().at("inner_size"));
  };
  commands["internal_toggle_devtools"] = [](App& app, PageCall& call) {
    auto w = target_window(app, call);
    if (!w) return PageReply::failure("webview not found");
    auto done = w->toggle_devtools();
    return done ? PageReply::success() : PageReply::failure(done.error().message);
  };
  return commands;
}

// The handlers read from the app at each call and store nothing in the table, so building the
// table needs no app.
Commands app_commands() {
  Commands commands;
  commands["name"] = [](App& app, PageCall&) {
    return PageReply::success(app.context().package.name);
  };
  commands["version"] = [](App& app, PageCall&) {
    return PageReply::success(app.context().package.version.to_string());
  };
  commands["identifier"] = [](App& app, PageCall&) {
    return PageReply::success(app.context().config.identifier);
  };
  commands["platform_version"] = [](App& app, PageCall&) {
    return PageReply::success(app.engine_version());
  };
  commands["bundle_type"] = [](App&, PageCall&) { return PageReply::success(nullptr); };
  commands["supports_multiple_windows"] = [](App&, PageCall&) { return PageReply::success(true); };
  // Application-level listeners (back button and the like) do not exist on desktops.
  commands["register_listener"] = [](App&, PageCall&) { return PageReply::success(); };
  // Both listener commands succeed without doing anything, so a page that registers and later
  // removes such a listener meets no error.
  commands["remove_listener"] = [](App&, PageCall&) { return PageReply::success(); };
  return commands;
}

Commands path_commands() {
  Commands commands;
  // A missing path argument becomes an empty path, and the commands using it answer with an empty
  // string or false instead of a failure. They work on the text alone and do not look at the disk.
  auto path_arg = [](const PageCall& call) { return fs::path(string_arg(call, "path")); };
  commands["basename"] = [path_arg](App&, PageCall& call) {
    // "/a/b.txt" gives "b.txt"; "/a/" gives an empty name, because nothing follows the last
    // separator.
    return PageReply::success(path_arg(call).filename().string());
  };
  commands["dirname"] = [path_arg](App&, PageCall& call) {
    // "/a/b.txt" gives "/a", and "/a/b/" gives "/a/b": with a trailing separator only the empty
    // last part is dropped.
    return PageReply::success(path_arg(call).parent_path().string());
  };
  commands["extname"] = [path_arg](App&, PageCall& call) {
    std::string ext = path_arg(call).extension().string();
    // extension() includes the dot, so ".txt" becomes "txt". The test for empty is needed because
    // substr(1) on an empty string throws. A name such as ".profile" counts as having no
    // extension.
    return PageReply::success(ext.empty() ? ext : ext.substr(1));
  };
  commands["is_absolute"] = [path_arg](App&, PageCall& call) {
    return PageReply::success(path_arg(call).is_absolute());
  };
  commands["normalize"] = [path_arg](App&, PageCall& call) {
    // Resolves "." and ".." by text alone: "a/./b/../c" becomes "a/c". Symbolic links are not
    // followed, so the result can name another file than the original path would.
    return PageReply::success(path_arg(call).lexically_normal().string());
  };
  auto joined = [](const PageCall& call) {
    fs::path out;
    // contains is false for any value that is not an object, so such arguments give an empty path
    // and no exception.
    if (call.args.contains("paths") && call.args["paths"].is_array()) {
      for (const auto& p : call.args["paths"]) {
        // Entries that are not strings are skipped. The /= operator follows path rules: "a" and
        // "b" are joined with a separator, but an absolute entry replaces what came before it, so
        // "/a" and "/b" give "/b".
        if (p.is_string()) out /= p.get<std::string>();
      }
    }
    return out;
  };
  commands["join"] = [joined](App&, PageCall& call) {
    return PageReply::success(joined(call).lexically_normal().string());
  };
  commands["resolve"] = [joined](App&, PageCall& call) {
    std::error_code ec;
    // A relative path is completed from the process's current directory. The overload with an
    // error code returns an empty path on failure, so the page then gets an empty string.
    fs::path out = fs::absolute(joined(call), ec);
    return PageReply::success(out.lexically_normal().string());
  };
  commands["resolve_directory"] = [](App& app, PageCall& call) {
    auto dir = app.known_directory(string_arg(call, "directory"));
    if (!dir) return PageReply::failure(dir.error().message);
    fs::path out(*dir);
    std::string rest = string_arg(call, "path");
    // Appending an empty path would add a trailing separator to the directory, hence the test.
    if (!rest.empty()) out /= rest;
    return PageReply::success(out.string());
  };
  return commands;
}

Commands resources_commands() {
  Commands commands;
  commands["close"] = [](App& app, PageCall& call) {
    // contains is false for arguments that are not an object, so those end in this failure too.
    if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned()) {
      return PageReply::failure("invalid args `rid` for command `close`");
    }
    app.resources().close(call.args["rid"].get<std::uint32_t>());
    return PageReply::success();
  };
  return commands;
}

Commands image_commands() {
  Commands commands;
  commands["new"] = [](App& app, PageCall& call) {
    const json& a = call.args;
    if (!a.contains("rgba") || !a["rgba"].is_array() || !a.contains("width") ||
        !a.contains("height") || !a["width"].is_number_unsigned() ||
        !a["height"].is_number_unsigned()) {
      return PageReply::failure("invalid args for command `new`");
    }
    Image image{a["width"].get<std::uint32_t>(), a["height"].get<std::uint32_t>(), {}};
    // The pixels arrive as a JSON array of numbers and are checked one by one. The first bad
    // element ends the command, and the half-filled image is dropped before anything is added to
    // the resources.
    for (const auto& b : a["rgba"]) {
      if (!b.is_number_unsigned() || b.get<unsigned>() > 255) {
        return PageReply::failure("invalid args `rgba` for command `new`");
      }
      image.rgba.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
    }
    // Four bytes per pixel: a 2 by 3 image needs 24. Widening the width to size_t first keeps the
    // product from being computed in 32 bits. A width or height of zero is accepted only with
    // empty data.
    if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
      return PageReply::failure("the RGBA data does not match the width and height");
    }
    // The page gets the resource's id, not the image; it passes that id back as `rid` to `rgba`,
    // `size` and the `close` command of the resources service.
    return PageReply::success(app.resources().add(std::move(image)));
  };
  // Makes the handler for either command. The name is copied into a string that the handler owns;
  // it selects the reply and also appears in the error text.
  auto with_image = [](const char* what) {
    return [what = std::string(what)](App& app, PageCall& call) {
      if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned()) {
        return PageReply::failure("invalid args `rid` for command `" + what + "`");
      }
      // The pointer is borrowed from the resource table and is used only until this call returns.
      const Image* image = app.resources().image(call.args["rid"].get<std::uint32_t>());
      if (!image) return PageReply::failure("resource id invalid");
      if (what == "size") {
        return PageReply::success(json{{"width", image->width}, {"height", image->height}});
      }
      // The bytes go back as a JSON array of numbers, the same form that `new` accepts.
      return PageReply::success(image->rgba);
    };
  };
  commands["rgba"] = with_image("rgba");
  commands["size"] = with_image("size");
  return commands;
}

Commands event_commands() {
  Commands commands;
  commands["listen"] = [](App& app, PageCall& call) {
    std::string event = string_arg(call, "event");
    if (!call.args.contains("handler") || !call.args["handler"].is_number_unsigned()) {
      return PageReply::failure("invalid args `handler` for command `listen`");
    }
    // The page's own id for its handler function. It is used later as the callback id in
    // page_callback_script, just as a command's reply would be.
    auto handler = call.args["handler"].get<std::uint64_t>();
    // Copied out because the call is gone by the time an event fires. The app is captured by
    // reference, so it has to outlive the listener.
    std::string label = call.window_label;
    std::string document = call.document;
    auto id = app.events().listen(
        event, [&app, label, document, handler, event](std::string_view payload) {
          // Delivered on the loop's thread, as a call of the handler the page registered, and
          // only while the listening document is still the window's.
          app.run_on_loop([&app, label, document, handler, event, text = std::string(payload)] {
            // Looked up when the task runs, not when the event is emitted: the window may have
            // loaded another document while the task was queued, and the handler id would mean
            // nothing there.
            auto current = app.documents().current(label);
            if (!current || current->token != document) return;
            if (auto w = app.window(label)) {
              // The payload reaches the listener as text and is parsed back, so that the page's
              // handler receives a value such as {"event":"saved","payload":{"n":1}} and not a
              // string of JSON.
              json message{{"event", event}, {"payload", json::parse(text, nullptr, false)}};
              (void)w->run_script(bridge::page_callback_script(document, handler, message));
            }
          });
        });
    if (!id) return PageReply::failure(id.error().message);
    // Files the listener under its window's label. unlisten removes by label and id together, so a
    // listener not filed here could not be removed by the page.
    app.documents().add_listener(label, *id);
    return PageReply::success(*id);
  };
  commands["unlisten"] = [](App& app, PageCall& call) {
    if (!call.args.contains("eventId") || !call.args["eventId"].is_number_unsigned()) {
      return PageReply::failure("invalid args `eventId` for command `unlisten`");
    }
    // A page removes only listeners that pages of its window added.
    (void)app.documents().remove_listener(call.window_label, call.args["eventId"].get<EventId>());
    return PageReply::success();
  };
  auto emit = [](App& app, PageCall& call) {
    std::string event = string_arg(call, "event");
    // A missing payload is sent as JSON null, so a listener's message has a payload member either
    // way.
    json payload =
        call.args.is_object() && call.args.contains("payload") ? call.args["payload"] : json();
    auto sent = app.events().emit(event, payload);
    return sent ? PageReply::success() : PageReply::failure(sent.error().message);
  };
  commands["emit"] = emit;
  // With one window, every target is reached by an application-wide emit.
  commands["emit_to"] = emit;
  return commands;
}

}  // namespace

std::vector<std::unique_ptr<Service>> make_builtin_services() {
  std::vector<std::unique_ptr<Service>> services;
  // Menus and tray icons do not exist in this host: their services know no command.
  const auto none = [] { return Commands{}; };
  // Nine matches the services added below. It only saves reallocations, so a different count would
  // still work.
  services.reserve(9);
  services.push_back(std::make_unique<TableService>("app", &app_commands));
  services.push_back(std::make_unique<TableService>("event", &event_commands));
  services.push_back(std::make_unique<TableService>("image", &image_commands));
  // The unary plus turns the captureless lambda into the plain function pointer that TableService
  // stores. Its table is empty, so handle returns false for every command.
  services.push_back(std::make_unique<TableService>("menu", +none));
  services.push_back(std::make_unique<TableService>("path", &path_commands));
  services.push_back(std::make_unique<TableService>("resources", &resources_commands));
  services.push_back(std::make_unique<TableService>("tray", +none));
  services.push_back(std::make_unique<TableService>("webview", &webview_commands));
  services.push_back(std::make_unique<TableService>("window", &window_commands));
  return services;
}

}  // namespace zk::host
