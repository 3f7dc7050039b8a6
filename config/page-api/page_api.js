// The page API: published as window.__LUMRA_SHELL__ in every page of the
// shell's web views (top frame, document start, after the shell's channel
// script). core.invoke is the one road to native commands; every other module
// is a thin wrapper that calls a built-in family command under its page-side
// name "plugin:<family>|<command>".
//
// Runs before the document has any content: it touches only `window` and
// never `document`. It freezes no prototype, so page scripts may extend them.
//
// Conventions the shell's families rely on:
// - Arguments are one JSON object; `label` names the target window or web
//   view and is left out for the calling one.
// - Objects that live on the native side are resources, named by `rid` and
//   released with "plugin:resources|close".
// - Page callbacks are registered with core.transformCallback; the shell
//   calls one by running `window.__LUMRA_SHELL__.core.runCallback(id, value)`.
//   Events arrive there as {event, id, payload}.
(function () {
  "use strict";

  const w = window;
  if (w.__LUMRA_SHELL__) return;

  const CHANNEL_POLL_MS = 50;

  // ---- core ---------------------------------------------------------------

  let mockHandler = null;
  const queue = [];
  let pollTimer = null;

  function channel() {
    const ipc = w.__LUMRA_IPC__;
    return ipc && typeof ipc.invoke === "function" ? ipc : null;
  }

  // Where a call goes now: the page's mock, the shell's channel, or nowhere yet.
  function route() {
    if (mockHandler) {
      const handler = mockHandler;
      return (cmd, args, options) => handler(cmd, args, options);
    }
    const ipc = channel();
    return ipc ? (cmd, args, options) => ipc.invoke(cmd, args, options) : null;
  }

  function send(call, target) {
    try {
      call.resolve(target(call.cmd, call.args, call.options));
    } catch (error) {
      call.reject(error);
    }
  }

  // Queued calls go out in the order they were made, before any newer call.
  function flush() {
    const target = route();
    if (!target) return false;
    if (pollTimer !== null) {
      w.clearInterval(pollTimer);
      pollTimer = null;
    }
    while (queue.length) send(queue.shift(), target);
    return true;
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      const call = { cmd, args, options, resolve, reject };
      const target = queue.length ? null : route();
      if (target) {
        send(call, target);
        return;
      }
      queue.push(call);
      if (pollTimer === null) {
        pollTimer = w.setInterval(flush, CHANNEL_POLL_MS);
      }
    });
  }

  const callbacks = new Map();

  function transformCallback(callback, once = false) {
    const ids = new Uint32Array(1);
    do {
      w.crypto.getRandomValues(ids);
    } while (ids[0] === 0 || callbacks.has(ids[0]));
    callbacks.set(ids[0], { callback, once });
    return ids[0];
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, value) {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    if (typeof entry.callback === "function") entry.callback(value);
  }

  class Resource {
    constructor(rid) {
      this.rid = rid;
    }

    close() {
      return invoke("plugin:resources|close", { rid: this.rid });
    }
  }

  const core = Object.freeze({ invoke, transformCallback, unregisterCallback, runCallback, Resource });

  // Calls `family|command` with the arguments the wrapper gives.
  function family(name) {
    return (command, args) => invoke(`plugin:${name}|${command}`, args);
  }

  // ---- dpi ----------------------------------------------------------------

  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }

    toPhysical(scaleFactor) {
      return new PhysicalSize(Math.round(this.width * scaleFactor), Math.round(this.height * scaleFactor));
    }
  }

  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }

    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }

  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }

    toPhysical(scaleFactor) {
      return new PhysicalPosition(Math.round(this.x * scaleFactor), Math.round(this.y * scaleFactor));
    }
  }

  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }

    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  const dpi = Object.freeze({ LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition });

  const toSize = (v) => (v ? new PhysicalSize(v.width, v.height) : v);
  const toPosition = (v) => (v ? new PhysicalPosition(v.x, v.y) : v);
  const toMonitor = (m) =>
    m ? Object.assign({}, m, { size: toSize(m.size), position: toPosition(m.position) }) : null;

  // ---- app ----------------------------------------------------------------

  const appCall = family("app");
  const app = Object.freeze({
    getName: () => appCall("name"),
    getVersion: () => appCall("version"),
    getShellVersion: () => appCall("shell_version"),
    getIdentifier: () => appCall("identifier"),
    getBundleType: () => appCall("bundle_type"),
    supportsMultipleWindows: () => appCall("supports_multiple_windows"),
    // Application-level events (e.g. the back button); resolves to a function
    // that removes the listener.
    async registerListener(event, handler) {
      const handlerId = transformCallback(handler);
      await appCall("register_listener", { event, handler: handlerId });
      return () => {
        unregisterCallback(handlerId);
        return appCall("remove_listener", { event, handler: handlerId });
      };
    },
  });

  // ---- event --------------------------------------------------------------

  const eventCall = family("event");

  async function listen(event, handler, options = {}) {
    const handlerId = transformCallback(handler);
    const eventId = await eventCall("listen", { event, target: options.target, handler: handlerId });
    return () => {
      unregisterCallback(handlerId);
      return eventCall("unlisten", { event, eventId });
    };
  }

  async function once(event, handler, options = {}) {
    let unlisten = null;
    let fired = false;
    unlisten = await listen(
      event,
      (e) => {
        if (fired) return;
        fired = true;
        if (unlisten) unlisten();
        handler(e);
      },
      options,
    );
    return unlisten;
  }

  const eventModule = Object.freeze({
    listen,
    once,
    emit: (name, payload) => eventCall("emit", { event: name, payload }),
    emitTo: (target, name, payload) => eventCall("emit_to", { target, event: name, payload }),
  });

  // ---- image --------------------------------------------------------------

  const imageCall = family("image");

  class ImageResource extends Resource {
    static async new(rgba, width, height) {
      return new ImageResource(await imageCall("new", { rgba: Array.from(rgba), width, height }));
    }

    static async fromBytes(bytes) {
      return new ImageResource(await imageCall("from_bytes", { bytes: Array.from(bytes) }));
    }

    static async fromPath(path) {
      return new ImageResource(await imageCall("from_path", { path }));
    }

    async rgba() {
      return new Uint8Array(await imageCall("rgba", { rid: this.rid }));
    }

    size() {
      return imageCall("size", { rid: this.rid });
    }
  }

  const image = Object.freeze({ Image: ImageResource });

  // ---- menu ---------------------------------------------------------------

  const menuCall = family("menu");

  // Every menu object is a resource with a kind ("Menu", "Submenu",
  // "MenuItem", "Check", "Icon", "Predefined") and an id.
  class MenuNode extends Resource {
    constructor(rid, id, kind) {
      super(rid);
      this.id = id;
      this.kind = kind;
    }

    call(command, args = {}) {
      return menuCall(command, Object.assign({ rid: this.rid, kind: this.kind }, args));
    }

    static async create(Kind, kind, options = {}) {
      const handler = typeof options.action === "function" ? transformCallback(options.action) : undefined;
      const fields = Object.assign({}, options, { action: undefined, items: refs(options.items) });
      const [rid, id] = await menuCall("new", { kind, options: fields, handler });
      return new Kind(rid, id, kind);
    }
  }

  const refs = (items) =>
    items === undefined ? undefined : [].concat(items).map((i) => (i instanceof MenuNode ? [i.rid, i.kind] : i));

  const itemFrom = ([rid, id, kind]) => {
    const Kind = { Submenu, MenuItem, Check: CheckMenuItem, Icon: IconMenuItem }[kind] || MenuNode;
    return new Kind(rid, id, kind);
  };

  // Methods shared by menus and submenus.
  class ItemContainer extends MenuNode {
    append(items) {
      return this.call("append", { items: refs(items) });
    }

    prepend(items) {
      return this.call("prepend", { items: refs(items) });
    }

    insert(items, position) {
      return this.call("insert", { items: refs(items), position });
    }

    remove(item) {
      return this.call("remove", { item: refs(item)[0] });
    }

    async removeAt(position) {
      const found = await this.call("remove_at", { position });
      return found ? itemFrom(found) : null;
    }

    async items() {
      return (await this.call("items")).map(itemFrom);
    }

    async get(id) {
      const found = await this.call("get", { id });
      return found ? itemFrom(found) : null;
    }

    popup(at, window) {
      return this.call("popup", { at, window: window ? window.label : undefined });
    }
  }

  class Menu extends ItemContainer {
    static new(options) {
      return MenuNode.create(Menu, "Menu", options);
    }

    static async default() {
      const [rid, id] = await menuCall("create_default");
      return new Menu(rid, id, "Menu");
    }

    setAsAppMenu() {
      return this.call("set_as_app_menu");
    }

    setAsWindowMenu(window) {
      return this.call("set_as_window_menu", { window: window ? window.label : undefined });
    }
  }

  // Text and enabled state, shared by submenus and items.
  const textMethods = {
    text() {
      return this.call("text");
    },
    setText(text) {
      return this.call("set_text", { text });
    },
    isEnabled() {
      return this.call("is_enabled");
    },
    setEnabled(enabled) {
      return this.call("set_enabled", { enabled });
    },
  };

  class Submenu extends ItemContainer {
    static new(options) {
      return MenuNode.create(Submenu, "Submenu", options);
    }

    setIcon(icon) {
      return this.call("set_icon", { icon });
    }

    setAsWindowsMenuForNSApp() {
      return this.call("set_as_windows_menu_for_nsapp");
    }

    setAsHelpMenuForNSApp() {
      return this.call("set_as_help_menu_for_nsapp");
    }
  }

  class MenuItem extends MenuNode {
    static new(options) {
      return MenuNode.create(MenuItem, "MenuItem", options);
    }

    setAccelerator(accelerator) {
      return this.call("set_accelerator", { accelerator });
    }
  }

  class CheckMenuItem extends MenuItem {
    static new(options) {
      return MenuNode.create(CheckMenuItem, "Check", options);
    }

    isChecked() {
      return this.call("is_checked");
    }

    setChecked(checked) {
      return this.call("set_checked", { checked });
    }
  }

  class IconMenuItem extends MenuItem {
    static new(options) {
      return MenuNode.create(IconMenuItem, "Icon", options);
    }

    setIcon(icon) {
      return this.call("set_icon", { icon });
    }
  }

  Object.assign(Submenu.prototype, textMethods);
  Object.assign(MenuItem.prototype, textMethods);

  const menu = Object.freeze({ Menu, Submenu, MenuItem, CheckMenuItem, IconMenuItem });

  // ---- path ---------------------------------------------------------------

  const pathCall = family("path");

  // Base directories by name; the shell maps each to its location.
  const BaseDirectory = Object.freeze(
    Object.fromEntries(
      [
        "Audio", "Cache", "Config", "Data", "LocalData", "Document", "Download", "Picture", "Public",
        "Video", "Resource", "Temp", "AppConfig", "AppData", "AppLocalData", "AppCache", "AppLog",
        "Desktop", "Executable", "Font", "Home", "Runtime", "Template",
      ].map((name) => [name, name]),
    ),
  );

  const resolveDirectory = (directory, path) => pathCall("resolve_directory", { directory, path });

  const pathModule = {
    BaseDirectory,
    sep: "/",
    delimiter: ":",
    resolveDirectory,
    resolve: (...paths) => pathCall("resolve", { paths }),
    normalize: (p) => pathCall("normalize", { path: p }),
    join: (...paths) => pathCall("join", { paths }),
    dirname: (p) => pathCall("dirname", { path: p }),
    extname: (p) => pathCall("extname", { path: p }),
    basename: (p, ext) => pathCall("basename", { path: p, ext }),
    isAbsolute: (p) => pathCall("is_absolute", { path: p }),
  };
  // appDataDir(), homeDir(), tempDir() ...: one per base directory.
  for (const name of Object.keys(BaseDirectory)) {
    pathModule[name[0].toLowerCase() + name.slice(1) + "Dir"] = () => resolveDirectory(name);
  }
  Object.freeze(pathModule);

  // ---- tray ---------------------------------------------------------------

  const trayCall = family("tray");

  class TrayIcon extends Resource {
    constructor(rid, id) {
      super(rid);
      this.id = id;
    }

    static async new(options = {}) {
      const handler = typeof options.action === "function" ? transformCallback(options.action) : undefined;
      const fields = Object.assign({}, options, {
        action: undefined,
        menu: options.menu ? [options.menu.rid, options.menu.kind] : undefined,
      });
      const [rid, id] = await trayCall("new", { options: fields, handler });
      return new TrayIcon(rid, id);
    }

    static async getById(id) {
      const rid = await trayCall("get_by_id", { id });
      return rid == null ? null : new TrayIcon(rid, id);
    }

    static removeById(id) {
      return trayCall("remove_by_id", { id });
    }

    call(command, args) {
      return trayCall(command, Object.assign({ rid: this.rid }, args));
    }

    setIcon(icon) {
      return this.call("set_icon", { icon });
    }

    setMenu(menu) {
      return this.call("set_menu", { menu: menu ? [menu.rid, menu.kind] : null });
    }

    setTooltip(tooltip) {
      return this.call("set_tooltip", { tooltip });
    }

    setTitle(title) {
      return this.call("set_title", { title });
    }

    setVisible(visible) {
      return this.call("set_visible", { visible });
    }

    setTempDirPath(path) {
      return this.call("set_temp_dir_path", { path });
    }

    setIconAsTemplate(asTemplate) {
      return this.call("set_icon_as_template", { asTemplate });
    }

    setIconWithAsTemplate(icon, asTemplate) {
      return this.call("set_icon_with_as_template", { icon, asTemplate });
    }

    setShowMenuOnLeftClick(onLeft) {
      return this.call("set_show_menu_on_left_click", { onLeft });
    }
  }

  const tray = Object.freeze({ TrayIcon });

  // ---- window -------------------------------------------------------------

  const windowCall = family("window");

  // A handle on a window; without a label it names the calling window.
  class WindowHandle {
    constructor(label) {
      this.label = label;
    }

    call(command, args) {
      return windowCall(command, Object.assign({ label: this.label }, args));
    }

    async innerPosition() {
      return toPosition(await this.call("inner_position"));
    }

    async outerPosition() {
      return toPosition(await this.call("outer_position"));
    }

    async innerSize() {
      return toSize(await this.call("inner_size"));
    }

    async outerSize() {
      return toSize(await this.call("outer_size"));
    }

    toggleMaximize() {
      return this.call("internal_toggle_maximize");
    }
  }

  // Queries that answer a plain value.
  for (const [method, command] of [
    ["scaleFactor", "scale_factor"],
    ["isFullscreen", "is_fullscreen"],
    ["isMinimized", "is_minimized"],
    ["isMaximized", "is_maximized"],
    ["isFocused", "is_focused"],
    ["isDecorated", "is_decorated"],
    ["isResizable", "is_resizable"],
    ["isMaximizable", "is_maximizable"],
    ["isMinimizable", "is_minimizable"],
    ["isClosable", "is_closable"],
    ["isVisible", "is_visible"],
    ["isEnabled", "is_enabled"],
    ["isAlwaysOnTop", "is_always_on_top"],
    ["title", "title"],
    ["theme", "theme"],
    ["activityName", "activity_name"],
    ["sceneIdentifier", "scene_identifier"],
  ]) {
    WindowHandle.prototype[method] = function () {
      return this.call(command);
    };
  }

  const windowModule = Object.freeze({
    Window: WindowHandle,
    getCurrent: () => new WindowHandle(undefined),
    getAll: async () => (await windowCall("get_all_windows")).map((label) => new WindowHandle(label)),
    currentMonitor: async () => toMonitor(await windowCall("current_monitor")),
    primaryMonitor: async () => toMonitor(await windowCall("primary_monitor")),
    monitorFromPoint: async (x, y) => toMonitor(await windowCall("monitor_from_point", { x, y })),
    availableMonitors: async () => (await windowCall("available_monitors")).map(toMonitor),
    cursorPosition: async () => toPosition(await windowCall("cursor_position")),
  });

  // ---- webview ------------------------------------------------------------

  const webviewCall = family("webview");

  // A handle on a web view; without a label it names the calling one.
  class Webview {
    constructor(label, windowLabel) {
      this.label = label;
      this.windowLabel = windowLabel;
    }

    async position() {
      return toPosition(await webviewCall("webview_position", { label: this.label }));
    }

    async size() {
      return toSize(await webviewCall("webview_size", { label: this.label }));
    }

    toggleDevtools() {
      return webviewCall("internal_toggle_devtools", { label: this.label });
    }
  }

  const webview = Object.freeze({
    Webview,
    getCurrent: () => new Webview(undefined, undefined),
    getAll: async () =>
      (await webviewCall("get_all_webviews")).map((v) => new Webview(v.label, v.windowLabel)),
  });

  // ---- mocks --------------------------------------------------------------

  // For a page's own tests outside the shell: routes every invoke to
  // handler(cmd, args, options), whose value (or promise) is the reply.
  const mocks = Object.freeze({
    mockIPC(handler) {
      mockHandler = handler;
      flush();
    },
    clearMocks() {
      mockHandler = null;
    },
  });

  const api = Object.freeze({
    core,
    app,
    dpi,
    event: eventModule,
    image,
    menu,
    mocks,
    path: pathModule,
    tray,
    webview,
    window: windowModule,
  });
  Object.defineProperty(w, "__LUMRA_SHELL__", { value: api, enumerable: false, configurable: false, writable: false });
})();
