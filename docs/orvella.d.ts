// TypeScript declarations of the page interface that the Orvella panel injects into every page
// (see page-interface.md). Values cross the bridge as JSON.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** Every failure settles the promise with a plain string (never an Error object). */
export type FailureText = string;

export interface OrvellaEvent<T = Json> {
  event: string;
  /** Listener id, as returned by event.listen. */
  id: number;
  payload: T;
}

export type UnlistenFn = () => Promise<null>;

export interface PhysicalPosition { x: number; y: number }
/** The id of a resource (an image) the page holds. */
export type ResourceId = number;
export interface PhysicalSize { width: number; height: number }
export interface Monitor {
  name: string;
  position: PhysicalPosition;
  size: PhysicalSize;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
}

/**
 * wklej_tekst's failure when the user must press Ctrl+V: show it as it is (page-interface.md
 * lists the texts). The text stays on the clipboard.
 */
export type PasteYourselfFailure = `WKLEJ_RECZNIE: ${string}`;

/** The program's own commands. Success is null; failures are the texts of page-interface.md. */
export interface NativeCommands {
  /**
   * Fails with `BRAK_CELU`, `Schowek: …`, or a PasteYourselfFailure when the text is on the
   * clipboard but Ctrl+V could not be pressed for the user.
   */
  wklej_tekst: { args: { text: string }; result: null };
  otworz_w_przegladarce: { args: { url: string }; result: null };
  ustaw_bez_fokusa: { args: { enabled: boolean }; result: null };
}

/** Window operations act on the calling window unless `label` names another. */
type Target = { label?: string };

/** The host's operations that answer with a value (granted to the panel's page). */
export interface HostOperations {
  'window.get_all_windows': { args: {}; result: string[] };
  'window.scale_factor': { args: Target; result: number };
  'window.inner_position': { args: Target; result: PhysicalPosition };
  'window.outer_position': { args: Target; result: PhysicalPosition };
  'window.inner_size': { args: Target; result: PhysicalSize };
  'window.outer_size': { args: Target; result: PhysicalSize };
  'window.is_fullscreen': { args: Target; result: boolean };
  'window.is_minimized': { args: Target; result: boolean };
  'window.is_maximized': { args: Target; result: boolean };
  'window.is_focused': { args: Target; result: boolean };
  'window.is_decorated': { args: Target; result: boolean };
  'window.is_resizable': { args: Target; result: boolean };
  'window.is_maximizable': { args: Target; result: boolean };
  'window.is_minimizable': { args: Target; result: boolean };
  'window.is_closable': { args: Target; result: boolean };
  'window.is_visible': { args: Target; result: boolean };
  'window.is_enabled': { args: Target; result: boolean };
  'window.is_always_on_top': { args: Target; result: boolean };
  'window.title': { args: Target; result: string };
  'window.theme': { args: Target; result: 'light' | 'dark' };
  'window.current_monitor': { args: Target; result: Monitor | null };
  'window.primary_monitor': { args: {}; result: Monitor | null };
  'window.monitor_from_point': { args: { x: number; y: number }; result: Monitor | null };
  'window.available_monitors': { args: {}; result: Monitor[] };
  'window.cursor_position': { args: {}; result: PhysicalPosition };
  'window.activity_name': { args: Target; result: null };
  'window.scene_identifier': { args: Target; result: null };
  /** Logical pixels, 1 to 100000 each. */
  'window.set_size': { args: Target & { width: number; height: number }; result: null };
  /** Logical pixels, -1000000 to 1000000 each. */
  'window.set_position': { args: Target & { x: number; y: number }; result: null };
  'window.start_dragging': { args: Target; result: null };
  /** Never leaves the panel minimized: the page receives "panel://zwin-do-pigulki" instead. */
  'window.minimize': { args: Target; result: null };
  'window.close': { args: Target; result: null };
  'window.destroy': { args: Target; result: null };
  /** Sent by the drag-region script on a double click; a fixed-size window stays as it is. */
  'window.internal_toggle_maximize': { args: Target; result: null };

  'webview.get_all_webviews': { args: {}; result: { label: string; windowLabel: string }[] };
  'webview.webview_position': { args: Target; result: PhysicalPosition };
  'webview.webview_size': { args: Target; result: PhysicalSize };
  /** Development flavour only; the release flavour rejects with a text. */
  'webview.internal_toggle_devtools': { args: Target; result: null };

  /** `document`: the interface's token of the calling document (1 to 64 letters, digits, - or _). */
  'event.listen': { args: { event: string; handler: number; document?: string }; result: number };
  'event.unlisten': { args: { event: string; eventId: number }; result: null };
  'event.emit': { args: { event: string; payload: Json }; result: null };
  'event.emit_to': { args: { target: string; event: string; payload: Json }; result: null };

  'app.name': { args: {}; result: string };
  'app.version': { args: {}; result: string };
  'app.identifier': { args: {}; result: string };
  'app.host_version': { args: {}; result: string };
  /** "deb" when the Debian package installed the running executable; null otherwise. */
  'app.package_type': { args: {}; result: 'deb' | 'msi' | null };
  /** A listener of the events the host sends (the handler id of listen()); dropped on navigation. */
  'app.register_listener': { args: { event: string; handler: number; document?: string }; result: null };
  'app.remove_listener': { args: { event: string; handler: number }; result: null };
  'app.supports_multiple_windows': { args: {}; result: boolean };

  'path.resolve_directory': {
    args: {
      directory: 'Home' | 'Temp' | 'Data' | 'LocalData' | 'Config' | 'Cache' | 'AppData' | 'AppLocalData' | 'AppConfig' | 'AppCache';
      path?: string;
    };
    result: string;
  };
  'path.resolve': { args: { paths: string[] }; result: string };
  'path.join': { args: { paths: string[] }; result: string };
  'path.normalize': { args: { path: string }; result: string };
  'path.dirname': { args: { path: string }; result: string };
  'path.extname': { args: { path: string }; result: string };
  'path.basename': { args: { path: string; ext?: string }; result: string };
  'path.is_absolute': { args: { path: string }; result: boolean };

  /** Images are resources of the calling page, by id; released when it navigates or its window closes. */
  'image.new': { args: { rgba: number[]; width: number; height: number }; result: ResourceId };
  /** PNG or ICO (its largest image). */
  'image.from_bytes': { args: { bytes: number[] }; result: ResourceId };
  'image.from_path': { args: { path: string }; result: ResourceId };
  /** width * height * 4 bytes, rows top to bottom, not premultiplied. */
  'image.rgba': { args: { rid: ResourceId }; result: number[] };
  'image.size': { args: { rid: ResourceId }; result: { width: number; height: number } };
  /** Closes an image, menu, menu item or tray icon the page holds (a closed item leaves its menu). */
  'resources.close': { args: { rid: ResourceId }; result: null };

  /** Menus and items are resources of the calling page; a chosen item sends "orvella://menu". */
  'menu.new': { args: MenuItemOptions; result: MenuItemRef };
  'menu.append': { args: { rid: ResourceId; items: ResourceId[] }; result: null };
  'menu.prepend': { args: { rid: ResourceId; items: ResourceId[] }; result: null };
  'menu.insert': { args: { rid: ResourceId; items: ResourceId[]; position: number }; result: null };
  'menu.remove': { args: { rid: ResourceId; item: ResourceId }; result: null };
  /** The item taken out, or null past the end. */
  'menu.remove_at': { args: { rid: ResourceId; position: number }; result: MenuItemRef | null };
  'menu.items': { args: { rid: ResourceId }; result: MenuItemRef[] };
  /** Searches the menu and its submenus for the page's id. */
  'menu.get': { args: { rid: ResourceId; id: string }; result: MenuItemRef | null };
  /** Logical pixels in the window's client area; without `at`, at the cursor. Answers at once. */
  'menu.popup': { args: Target & { rid: ResourceId; at?: { x: number; y: number } }; result: null };
  /** Edit (Undo, Redo, Cut, Copy, Paste, Select All) and Window (Minimize, Close Window). */
  'menu.create_default': { args: {}; result: MenuItemRef };
  /** The menu of every window; the menu installed before (if the page holds it) or null. */
  'menu.set_as_app_menu': { args: { rid: ResourceId }; result: ResourceId | null };
  /** Opens on F10 as a pop-up at the panel's top-left corner; never a bar. */
  'menu.set_as_window_menu': { args: Target & { rid: ResourceId }; result: ResourceId | null };
  /** Always rejects here: Linux and Windows have no application-wide windows or help menu. */
  'menu.set_as_windows_menu': { args: { rid: ResourceId }; result: never };
  'menu.set_as_help_menu': { args: { rid: ResourceId }; result: never };
  'menu.text': { args: { rid: ResourceId }; result: string };
  'menu.set_text': { args: { rid: ResourceId; text: string }; result: null };
  'menu.is_enabled': { args: { rid: ResourceId }; result: boolean };
  'menu.set_enabled': { args: { rid: ResourceId; enabled: boolean }; result: null };
  'menu.set_accelerator': { args: { rid: ResourceId; accelerator: string | null }; result: null };
  /** Check items only. */
  'menu.is_checked': { args: { rid: ResourceId }; result: boolean };
  'menu.set_checked': { args: { rid: ResourceId; checked: boolean }; result: null };
  /** Icon items only; the item keeps a copy of the image. */
  'menu.set_icon': { args: { rid: ResourceId; icon: ResourceId | null }; result: null };

  /** Tray icons are resources of the calling page, removed when it navigates or the program ends. */
  'tray.new': { args: TrayOptions; result: { rid: ResourceId; id: string } };
  'tray.get_by_id': { args: { id: string }; result: ResourceId | null };
  'tray.remove_by_id': { args: { id: string }; result: null };
  'tray.set_icon': { args: { rid: ResourceId; icon: ResourceId | null }; result: null };
  'tray.set_menu': { args: { rid: ResourceId; menu: ResourceId | null }; result: null };
  'tray.set_tooltip': { args: { rid: ResourceId; tooltip: string | null }; result: null };
  'tray.set_title': { args: { rid: ResourceId; title: string | null }; result: null };
  'tray.set_visible': { args: { rid: ResourceId; visible: boolean }; result: null };
  /** An existing directory, absolute; the host writes only inside a private folder it makes there. */
  'tray.set_temp_dir_path': { args: { rid: ResourceId; path: string | null }; result: null };
  /** Kept for the page; no platform of this program draws template icons. */
  'tray.set_icon_as_template': { args: { rid: ResourceId; asTemplate: boolean }; result: null };
  'tray.set_icon_with_template': { args: { rid: ResourceId; icon: ResourceId | null; asTemplate: boolean }; result: null };
  'tray.set_show_menu_on_left_click': { args: { rid: ResourceId; onLeft: boolean }; result: null };
}

export type MenuKind = 'Menu' | 'Submenu' | 'MenuItem' | 'Check' | 'Icon' | 'Predefined';
export type PredefinedItem =
  'Separator' | 'Copy' | 'Cut' | 'Paste' | 'SelectAll' | 'Undo' | 'Redo' | 'Minimize' | 'CloseWindow';
export interface MenuItemRef { rid: ResourceId; id: string; kind: MenuKind }
export interface MenuItemOptions {
  kind: MenuKind;
  /** The page's name for the item, sent back in "orvella://menu"; default: the rid as text. */
  id?: string;
  /** At most 1024 bytes, shown literally (no mnemonics). */
  text?: string;
  enabled?: boolean;
  /** Check items. */
  checked?: boolean;
  /** Modifiers (Ctrl/CmdOrCtrl, Alt, Shift, Super) and one key joined by "+", e.g. "CmdOrCtrl+Shift+K". */
  accelerator?: string | null;
  /** Icon items: an image the page holds. */
  icon?: ResourceId | null;
  /** Predefined items. */
  item?: PredefinedItem;
  /** Menu and Submenu: items to append at once. */
  items?: ResourceId[];
}
export interface TrayOptions {
  /** Unique among the page's tray icons; default: the rid as text. */
  id?: string;
  icon?: ResourceId | null;
  /** A Menu the page holds. */
  menu?: ResourceId | null;
  tooltip?: string | null;
  title?: string | null;
  tempDirPath?: string | null;
  iconAsTemplate?: boolean;
  /** Default true: a left click opens the menu. */
  menuOnLeftClick?: boolean;
}

/** Payload of "orvella://menu". */
export interface MenuEventPayload { id: string; rid: ResourceId }
/** Payload of "orvella://tray"; the position is the cursor's, in physical screen pixels. */
export interface TrayEventPayload {
  id: string;
  rid: ResourceId;
  type: 'click' | 'double-click';
  button: 'left' | 'right' | 'middle';
  position: PhysicalPosition;
}

export type Commands = NativeCommands & HostOperations;

export interface OrvellaPageInterface {
  /**
   * Calls a command by name. Resolves with its value (null for the native commands); rejects
   * with the failure text, e.g. "Command X not allowed by ACL".
   */
  invoke<K extends keyof Commands>(command: K, args: Commands[K]['args']): Promise<Commands[K]['result']>;
  invoke(command: string, args?: Json | ArrayBuffer | ArrayBufferView): Promise<Json>;

  /** Every attempt to minimize the panel: collapse into the pill. */
  listen(event: 'panel://zwin-do-pigulki', handler: (event: OrvellaEvent<null>) => void): Promise<UnlistenFn>;
  /** The program was started again while the panel runs: the panel is raised; leave the pill. */
  listen(event: 'panel://rozwin-z-pigulki', handler: (event: OrvellaEvent<null>) => void): Promise<UnlistenFn>;
  /** Subscribes to an event; resolves with the function that unsubscribes. */
  listen<T = Json>(event: string, handler: (event: OrvellaEvent<T>) => void): Promise<UnlistenFn>;

  /** Sends an event to every listener in every web view. */
  emit(event: string, payload?: Json): Promise<null>;
  /** Sends an event to the listeners of one window or web view label. */
  emitTo(target: string, event: string, payload?: Json): Promise<null>;
}

declare global {
  interface Window {
    readonly __ORVELLA__: OrvellaPageInterface;
  }
}
