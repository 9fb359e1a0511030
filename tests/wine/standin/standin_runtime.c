/* A stand-in WebView2 runtime for the Wine tests: a DLL named WebView2Loader.dll that exports
 * CreateCoreWebView2EnvironmentWithOptions and implements, with the SDK's own C declarations, the
 * interfaces the backend uses (every other method answers E_NOTIMPL). It records what it was
 * asked into a log and plays a script of page messages and runtime events.
 *
 *   ORVELLA_STANDIN_LOG     file to append one line per call
 *   ORVELLA_STANDIN_SCRIPT  steps to play once the first navigation has started (see play_step)
 *   ORVELLA_STANDIN_MODE    "no-runtime": the environment fails as without a runtime;
 *                           "no-controller": the controller fails to be created
 *
 * Everything runs on the thread that created the environment, through thread timers, as the real
 * runtime calls back on the user-interface thread. */
#define COBJMACROS
#define CINTERFACE
#include <windows.h>
#include <shlwapi.h>
#include <WebView2.h>

#include "standin_window.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* ---- log -------------------------------------------------------------------------------- */

static char g_log_path[MAX_PATH * 3];

void log_line(const char* format, ...)
{
    if (!g_log_path[0])
        return;
    FILE* file = fopen(g_log_path, "ab");
    if (!file)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
    va_end(args);
    fputc('\n', file);
    fclose(file);
}

/* UTF-8 copy of a wide text with line breaks escaped, so that one call stays one line. */
static char* utf8_line(LPCWSTR text)
{
    if (!text)
        return _strdup("(null)");
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* raw = malloc((size_t)bytes + 1);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, raw, bytes, NULL, NULL);
    char* out = malloc((size_t)bytes * 2 + 1);
    char* o = out;
    for (const char* c = raw; *c; ++c) {
        if (*c == '\n') { *o++ = '\\'; *o++ = 'n'; }
        else if (*c == '\r') { *o++ = '\\'; *o++ = 'r'; }
        else *o++ = *c;
    }
    *o = 0;
    free(raw);
    return out;
}

static LPWSTR wide(const char* utf8)
{
    int chars = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    LPWSTR out = malloc(sizeof(WCHAR) * (size_t)chars);
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, chars);
    return out;
}

static HRESULT task_copy(LPCWSTR text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    *out = CoTaskMemAlloc(bytes);
    if (!*out)
        return E_OUTOFMEMORY;
    memcpy(*out, text, bytes);
    return S_OK;
}

/* ---- objects: one vtable per object, serving every IID of its inheritance chain ------------ */

typedef struct Obj {
    const void* lpVtbl;
    LONG refs;
    const IID* const* iids; /* NULL-terminated */
} Obj;

static HRESULT STDMETHODCALLTYPE obj_qi(Obj* self, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (IsEqualIID(iid, &IID_IUnknown)) {
        *out = self;
        InterlockedIncrement(&self->refs);
        return S_OK;
    }
    for (const IID* const* i = self->iids; *i; ++i) {
        if (IsEqualIID(iid, *i)) {
            *out = self;
            InterlockedIncrement(&self->refs);
            return S_OK;
        }
    }
    *out = NULL;
    return E_NOINTERFACE;
}
static ULONG STDMETHODCALLTYPE obj_addref(Obj* self) { return (ULONG)InterlockedIncrement(&self->refs); }
/* Objects of the stand-in live until the process ends: a test run is short, and the backend's
 * handlers may outlive their registrations. */
static ULONG STDMETHODCALLTYPE obj_release(Obj* self) { return (ULONG)InterlockedDecrement(&self->refs); }
static HRESULT STDMETHODCALLTYPE not_implemented(void) { return E_NOTIMPL; }

static void fill_vtbl(void* vtbl, size_t size)
{
    void (*slots[3])(void);
    memcpy(&slots[0], &(HRESULT(STDMETHODCALLTYPE*)(Obj*, REFIID, void**)){obj_qi}, sizeof(void*));
    memcpy(&slots[1], &(ULONG(STDMETHODCALLTYPE*)(Obj*)){obj_addref}, sizeof(void*));
    memcpy(&slots[2], &(ULONG(STDMETHODCALLTYPE*)(Obj*)){obj_release}, sizeof(void*));
    HRESULT(STDMETHODCALLTYPE * rest)(void) = not_implemented;
    char* bytes = vtbl;
    for (size_t at = 0; at + sizeof(void*) <= size; at += sizeof(void*))
        memcpy(bytes + at, at / sizeof(void*) < 3 ? (void*)&slots[at / sizeof(void*)] : (void*)&rest, sizeof(void*));
}

static void* new_obj(size_t size, const void* vtbl, const IID* const* iids)
{
    Obj* obj = calloc(1, size);
    obj->lpVtbl = vtbl;
    obj->refs = 1;
    obj->iids = iids;
    return obj;
}

/* ---- handler lists ------------------------------------------------------------------------ */

#define MAX_HANDLERS 8
typedef struct Handlers {
    IUnknown* items[MAX_HANDLERS];
    int count;
} Handlers;

static HRESULT add_handler(Handlers* list, void* handler, EventRegistrationToken* token, const char* name)
{
    log_line("add_%s", name);
    if (!handler || list->count == MAX_HANDLERS)
        return E_INVALIDARG;
    IUnknown_AddRef((IUnknown*)handler);
    list->items[list->count++] = handler;
    if (token)
        token->value = list->count;
    return S_OK;
}

/* Every ICoreWebView2...EventHandler has Invoke(This, sender, args) as its fourth slot. */
typedef HRESULT(STDMETHODCALLTYPE* EventInvoke)(IUnknown*, IUnknown*, IUnknown*);
static void raise(Handlers* list, void* sender, void* args)
{
    for (int i = 0; i < list->count; ++i) {
        EventInvoke invoke = ((EventInvoke*)(*(void***)list->items[i]))[3];
        invoke(list->items[i], sender, args);
    }
}

/* ---- tasks on the creating thread --------------------------------------------------------- */

typedef void (*TaskFn)(void*);
typedef struct Task {
    UINT_PTR timer;
    TaskFn fn;
    void* data;
} Task;
static Task g_tasks[64];

static void CALLBACK run_task(HWND window, UINT message, UINT_PTR timer, DWORD time)
{
    (void)window; (void)message; (void)time;
    KillTimer(NULL, timer);
    for (int i = 0; i < 64; ++i) {
        if (g_tasks[i].timer == timer) {
            Task task = g_tasks[i];
            g_tasks[i].timer = 0;
            task.fn(task.data);
            return;
        }
    }
}

static void later(UINT delay_ms, TaskFn fn, void* data)
{
    for (int i = 0; i < 64; ++i) {
        if (g_tasks[i].timer == 0) {
            g_tasks[i].fn = fn;
            g_tasks[i].data = data;
            g_tasks[i].timer = SetTimer(NULL, 0, delay_ms ? delay_ms : 1, run_task);
            return;
        }
    }
}

/* ---- the script --------------------------------------------------------------------------- */

static char* g_steps[256];
static int g_step_count;
static int g_next_step;
static BOOL g_playing;

static void load_script(void)
{
    const char* path = getenv("ORVELLA_STANDIN_SCRIPT");
    if (!path)
        return;
    FILE* file = fopen(path, "rb");
    if (!file)
        return;
    char line[1 << 16];
    while (g_step_count < 256 && fgets(line, sizeof line, file)) {
        size_t length = strlen(line);
        while (length && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = 0;
        if (length == 0 || line[0] == '#')
            continue;
        g_steps[g_step_count++] = _strdup(line);
    }
    fclose(file);
}

/* "\n" in a script text stands for a line break, "\\" for a backslash. */
static char* unescape(const char* text)
{
    char* out = malloc(strlen(text) + 1);
    char* o = out;
    for (const char* c = text; *c; ++c) {
        if (c[0] == '\\' && c[1] == 'n') { *o++ = '\n'; ++c; }
        else if (c[0] == '\\' && c[1] == '\\') { *o++ = '\\'; ++c; }
        else *o++ = *c;
    }
    *o = 0;
    return out;
}

/* ---- settings ----------------------------------------------------------------------------- */

typedef struct Settings {
    Obj obj;
} Settings;
static ICoreWebView2Settings3Vtbl g_settings_vtbl;
static const IID* const g_settings_iids[] = {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                             &IID_ICoreWebView2Settings3, NULL};

#define SETTING(name)                                                                                \
    static HRESULT STDMETHODCALLTYPE settings_put_##name(ICoreWebView2Settings3* self, BOOL value)   \
    {                                                                                                \
        (void)self;                                                                                  \
        log_line("Settings.%s %d", #name, value ? 1 : 0);                                            \
        return S_OK;                                                                                 \
    }
SETTING(IsScriptEnabled)
SETTING(IsWebMessageEnabled)
SETTING(AreDefaultScriptDialogsEnabled)
SETTING(IsStatusBarEnabled)
SETTING(AreDevToolsEnabled)
SETTING(AreDefaultContextMenusEnabled)
SETTING(AreHostObjectsAllowed)
SETTING(IsZoomControlEnabled)
SETTING(IsBuiltInErrorPageEnabled)
SETTING(AreBrowserAcceleratorKeysEnabled)

/* ---- web view, frame and event arguments ------------------------------------------------- */

typedef struct WebView {
    Obj obj;
    HWND parent;
    Handlers message, frame_created, content_loading, new_window, process_failed, resource, permission;
    BOOL navigated;
    LPWSTR source;
} WebView;
static WebView* g_view;

typedef struct Frame {
    Obj obj;
    Handlers message;
} Frame;
static Frame* g_frame;

typedef struct MessageArgs {
    Obj obj;
    LPWSTR source;
    LPWSTR text; /* the string message, or NULL when the message is not a string */
    LPWSTR json;
} MessageArgs;

typedef struct PermissionArgs {
    Obj obj;
    LPWSTR uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    COREWEBVIEW2_PERMISSION_STATE state;
} PermissionArgs;

typedef struct NewWindowArgs {
    Obj obj;
    LPWSTR uri;
    BOOL handled;
    BOOL new_window;
} NewWindowArgs;

typedef struct ProcessFailedArgs {
    Obj obj;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
} ProcessFailedArgs;

typedef struct Request {
    Obj obj;
    LPWSTR uri;
} Request;

typedef struct Response {
    Obj obj;
    int status;
    ULONG length;
} Response;

typedef struct ResourceArgs {
    Obj obj;
    Request* request;
    Response* response;
} ResourceArgs;

typedef struct FrameCreatedArgs {
    Obj obj;
    Frame* frame;
} FrameCreatedArgs;

static ICoreWebView2_4Vtbl g_view_vtbl;
static const IID* const g_view_iids[] = {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3,
                                         &IID_ICoreWebView2_4, NULL};
static ICoreWebView2Frame2Vtbl g_frame_vtbl;
static const IID* const g_frame_iids[] = {&IID_ICoreWebView2Frame, &IID_ICoreWebView2Frame2, NULL};
static ICoreWebView2WebMessageReceivedEventArgsVtbl g_message_vtbl;
static const IID* const g_message_iids[] = {&IID_ICoreWebView2WebMessageReceivedEventArgs, NULL};
static ICoreWebView2PermissionRequestedEventArgsVtbl g_permission_vtbl;
static const IID* const g_permission_iids[] = {&IID_ICoreWebView2PermissionRequestedEventArgs, NULL};
static ICoreWebView2NewWindowRequestedEventArgsVtbl g_new_window_vtbl;
static const IID* const g_new_window_iids[] = {&IID_ICoreWebView2NewWindowRequestedEventArgs, NULL};
static ICoreWebView2ProcessFailedEventArgsVtbl g_process_failed_vtbl;
static const IID* const g_process_failed_iids[] = {&IID_ICoreWebView2ProcessFailedEventArgs, NULL};
static ICoreWebView2WebResourceRequestVtbl g_request_vtbl;
static const IID* const g_request_iids[] = {&IID_ICoreWebView2WebResourceRequest, NULL};
static ICoreWebView2WebResourceResponseVtbl g_response_vtbl;
static const IID* const g_response_iids[] = {&IID_ICoreWebView2WebResourceResponse, NULL};
static ICoreWebView2WebResourceRequestedEventArgsVtbl g_resource_vtbl;
static const IID* const g_resource_iids[] = {&IID_ICoreWebView2WebResourceRequestedEventArgs, NULL};
static ICoreWebView2FrameCreatedEventArgsVtbl g_frame_created_vtbl;
static const IID* const g_frame_created_iids[] = {&IID_ICoreWebView2FrameCreatedEventArgs, NULL};
static ICoreWebView2ContentLoadingEventArgsVtbl g_content_loading_vtbl;
static const IID* const g_content_loading_iids[] = {&IID_ICoreWebView2ContentLoadingEventArgs, NULL};

static HRESULT STDMETHODCALLTYPE message_get_Source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out)
{
    return task_copy(((MessageArgs*)self)->source, out);
}
static HRESULT STDMETHODCALLTYPE message_get_WebMessageAsJson(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out)
{
    return task_copy(((MessageArgs*)self)->json, out);
}
static HRESULT STDMETHODCALLTYPE message_TryGetWebMessageAsString(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out)
{
    MessageArgs* args = (MessageArgs*)self;
    if (!args->text) {
        if (out)
            *out = NULL;
        return E_INVALIDARG; /* as the runtime answers for a message that is not a string */
    }
    return task_copy(args->text, out);
}

static HRESULT STDMETHODCALLTYPE permission_get_Uri(ICoreWebView2PermissionRequestedEventArgs* self, LPWSTR* out)
{
    return task_copy(((PermissionArgs*)self)->uri, out);
}
static HRESULT STDMETHODCALLTYPE permission_get_PermissionKind(ICoreWebView2PermissionRequestedEventArgs* self,
                                                               COREWEBVIEW2_PERMISSION_KIND* out)
{
    *out = ((PermissionArgs*)self)->kind;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_get_IsUserInitiated(ICoreWebView2PermissionRequestedEventArgs* self, BOOL* out)
{
    (void)self;
    *out = FALSE;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_get_State(ICoreWebView2PermissionRequestedEventArgs* self,
                                                      COREWEBVIEW2_PERMISSION_STATE* out)
{
    *out = ((PermissionArgs*)self)->state;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_put_State(ICoreWebView2PermissionRequestedEventArgs* self,
                                                      COREWEBVIEW2_PERMISSION_STATE state)
{
    ((PermissionArgs*)self)->state = state;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE new_window_get_Uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out)
{
    return task_copy(((NewWindowArgs*)self)->uri, out);
}
static HRESULT STDMETHODCALLTYPE new_window_put_Handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL value)
{
    ((NewWindowArgs*)self)->handled = value;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_get_Handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* out)
{
    *out = ((NewWindowArgs*)self)->handled;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_put_NewWindow(ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2* view)
{
    ((NewWindowArgs*)self)->new_window = view != NULL;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE process_failed_get_Kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                         COREWEBVIEW2_PROCESS_FAILED_KIND* out)
{
    *out = ((ProcessFailedArgs*)self)->kind;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE request_get_Uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out)
{
    return task_copy(((Request*)self)->uri, out);
}
static HRESULT STDMETHODCALLTYPE request_get_Method(ICoreWebView2WebResourceRequest* self, LPWSTR* out)
{
    (void)self;
    return task_copy(L"GET", out);
}
static HRESULT STDMETHODCALLTYPE response_get_StatusCode(ICoreWebView2WebResourceResponse* self, int* out)
{
    *out = ((Response*)self)->status;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_get_Request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                      ICoreWebView2WebResourceRequest** out)
{
    ResourceArgs* args = (ResourceArgs*)self;
    obj_addref(&args->request->obj);
    *out = (ICoreWebView2WebResourceRequest*)args->request;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_put_Response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                       ICoreWebView2WebResourceResponse* response)
{
    ((ResourceArgs*)self)->response = (Response*)response;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_get_ResourceContext(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out)
{
    (void)self;
    *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE frame_created_get_Frame(ICoreWebView2FrameCreatedEventArgs* self, ICoreWebView2Frame** out)
{
    FrameCreatedArgs* args = (FrameCreatedArgs*)self;
    obj_addref(&args->frame->obj);
    *out = (ICoreWebView2Frame*)args->frame;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE frame_add_WebMessageReceived(ICoreWebView2Frame2* self,
                                                              ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                              EventRegistrationToken* token)
{
    return add_handler(&((Frame*)self)->message, handler, token, "Frame.WebMessageReceived");
}
static HRESULT STDMETHODCALLTYPE frame_PostWebMessageAsJson(ICoreWebView2Frame2* self, LPCWSTR json)
{
    (void)self;
    char* text = utf8_line(json);
    log_line("Frame.PostWebMessageAsJson %s", text);
    free(text);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE frame_get_Name(ICoreWebView2Frame2* self, LPWSTR* out)
{
    (void)self;
    return task_copy(L"child", out);
}

static HRESULT STDMETHODCALLTYPE view_get_Settings(ICoreWebView2_4* self, ICoreWebView2Settings** out)
{
    (void)self;
    static Settings* settings;
    if (!settings)
        settings = new_obj(sizeof(Settings), &g_settings_vtbl, g_settings_iids);
    obj_addref(&settings->obj);
    *out = (ICoreWebView2Settings*)settings;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_get_Source(ICoreWebView2_4* self, LPWSTR* out)
{
    WebView* view = (WebView*)self;
    return task_copy(view->source ? view->source : L"about:blank", out);
}

static void start_playing(void* data);

static HRESULT STDMETHODCALLTYPE view_Navigate(ICoreWebView2_4* self, LPCWSTR uri)
{
    WebView* view = (WebView*)self;
    char* text = utf8_line(uri);
    log_line("Navigate %s", text);
    free(text);
    free(view->source);
    view->source = _wcsdup(uri);
    if (!view->navigated) {
        view->navigated = TRUE;
        later(50, start_playing, NULL);
    }
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_Reload(ICoreWebView2_4* self)
{
    (void)self;
    log_line("Reload");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_AddScriptToExecuteOnDocumentCreated(
    ICoreWebView2_4* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
{
    WebView* view = (WebView*)self;
    char* text = utf8_line(script);
    log_line("AddScriptToExecuteOnDocumentCreated navigated=%d interface=%d transport=%d chars=%u", view->navigated ? 1 : 0,
             strstr(text, "__ORVELLA__") != NULL, strstr(text, "chrome.webview") != NULL, (unsigned)wcslen(script));
    free(text);
    /* The script itself, for tests that run it in a browser engine. */
    if (g_log_path[0]) {
        char path[sizeof g_log_path + 16];
        snprintf(path, sizeof path, "%s.script.js", g_log_path);
        FILE* file = fopen(path, "wb");
        if (file) {
            int bytes = WideCharToMultiByte(CP_UTF8, 0, script, -1, NULL, 0, NULL, NULL);
            char* raw = malloc((size_t)bytes);
            WideCharToMultiByte(CP_UTF8, 0, script, -1, raw, bytes, NULL, NULL);
            fwrite(raw, 1, (size_t)bytes - 1, file);
            free(raw);
            fclose(file);
        }
    }
    if (handler)
        handler->lpVtbl->Invoke(handler, S_OK, L"script-1");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_ExecuteScript(ICoreWebView2_4* self, LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler)
{
    (void)self;
    char* text = utf8_line(script);
    log_line("ExecuteScript %s", text);
    free(text);
    if (handler)
        handler->lpVtbl->Invoke(handler, S_OK, L"null");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_PostWebMessageAsJson(ICoreWebView2_4* self, LPCWSTR json)
{
    (void)self;
    char* text = utf8_line(json);
    log_line("PostWebMessageAsJson %s", text);
    free(text);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_OpenDevToolsWindow(ICoreWebView2_4* self)
{
    (void)self;
    log_line("OpenDevToolsWindow");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_AddWebResourceRequestedFilter(ICoreWebView2_4* self, LPCWSTR uri,
                                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
{
    (void)self;
    char* text = utf8_line(uri);
    log_line("AddWebResourceRequestedFilter %s %d", text, (int)context);
    free(text);
    return S_OK;
}

#define VIEW_EVENT(name, list, handler_type)                                                              \
    static HRESULT STDMETHODCALLTYPE view_add_##name(ICoreWebView2_4* self, handler_type* handler,         \
                                                     EventRegistrationToken* token)                      \
    {                                                                                                     \
        return add_handler(&((WebView*)self)->list, handler, token, #name);                               \
    }
VIEW_EVENT(WebMessageReceived, message, ICoreWebView2WebMessageReceivedEventHandler)
VIEW_EVENT(FrameCreated, frame_created, ICoreWebView2FrameCreatedEventHandler)
VIEW_EVENT(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
VIEW_EVENT(NewWindowRequested, new_window, ICoreWebView2NewWindowRequestedEventHandler)
VIEW_EVENT(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
VIEW_EVENT(WebResourceRequested, resource, ICoreWebView2WebResourceRequestedEventHandler)
VIEW_EVENT(PermissionRequested, permission, ICoreWebView2PermissionRequestedEventHandler)

/* ---- controller --------------------------------------------------------------------------- */

typedef struct Controller {
    Obj obj;
    WebView* view;
} Controller;
static Handlers g_accelerator_keys; /* the controller's AcceleratorKeyPressed handlers */

typedef struct KeyArgs {
    Obj obj;
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key;
    BOOL handled;
} KeyArgs;
static ICoreWebView2AcceleratorKeyPressedEventArgsVtbl g_key_vtbl;
static const IID* const g_key_iids[] = {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs, NULL};

static HRESULT STDMETHODCALLTYPE key_get_KeyEventKind(ICoreWebView2AcceleratorKeyPressedEventArgs* self,
                                                      COREWEBVIEW2_KEY_EVENT_KIND* out)
{
    *out = ((KeyArgs*)self)->kind;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_get_VirtualKey(ICoreWebView2AcceleratorKeyPressedEventArgs* self, UINT* out)
{
    *out = ((KeyArgs*)self)->key;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_get_Handled(ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL* out)
{
    *out = ((KeyArgs*)self)->handled;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_put_Handled(ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL value)
{
    ((KeyArgs*)self)->handled = value;
    return S_OK;
}
static ICoreWebView2Controller2Vtbl g_controller_vtbl;
static const IID* const g_controller_iids[] = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, NULL};

static HRESULT STDMETHODCALLTYPE controller_put_Bounds(ICoreWebView2Controller2* self, RECT bounds)
{
    log_line("Controller.put_Bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right, bounds.bottom);
    standin_window_bounds(self, bounds);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_IsVisible(ICoreWebView2Controller2* self, BOOL visible)
{
    log_line("Controller.put_IsVisible %d", visible ? 1 : 0);
    standin_window_visible(self, visible);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_MoveFocus(ICoreWebView2Controller2* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason)
{
    log_line("Controller.MoveFocus %d", (int)reason);
    standin_window_focus(self);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_get_CoreWebView2(ICoreWebView2Controller2* self, ICoreWebView2** out)
{
    Controller* controller = (Controller*)self;
    obj_addref(&controller->view->obj);
    *out = (ICoreWebView2*)controller->view;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_NotifyParentWindowPositionChanged(ICoreWebView2Controller2* self)
{
    (void)self;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_add_AcceleratorKeyPressed(
    ICoreWebView2Controller2* self, ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token)
{
    (void)self;
    return add_handler(&g_accelerator_keys, handler, token, "AcceleratorKeyPressed");
}
static HRESULT STDMETHODCALLTYPE controller_Close(ICoreWebView2Controller2* self)
{
    log_line("Controller.Close");
    standin_window_close(self);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_DefaultBackgroundColor(ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR color)
{
    (void)self;
    log_line("Controller.put_DefaultBackgroundColor %u %u %u %u", color.A, color.R, color.G, color.B);
    return S_OK;
}

/* ---- environment -------------------------------------------------------------------------- */

typedef struct Environment {
    Obj obj;
} Environment;
static ICoreWebView2EnvironmentVtbl g_environment_vtbl;
static const IID* const g_environment_iids[] = {&IID_ICoreWebView2Environment, NULL};

typedef struct ControllerTask {
    HWND parent;
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
} ControllerTask;

static void finish_controller(void* data)
{
    ControllerTask* task = data;
    const char* mode = getenv("ORVELLA_STANDIN_MODE");
    if (mode && strcmp(mode, "no-controller") == 0) {
        task->handler->lpVtbl->Invoke(task->handler, E_FAIL, NULL);
        return;
    }
    WebView* view = new_obj(sizeof(WebView), &g_view_vtbl, g_view_iids);
    view->parent = task->parent;
    g_view = view;
    Controller* controller = new_obj(sizeof(Controller), &g_controller_vtbl, g_controller_iids);
    controller->view = view;
    standin_window_create(controller, task->parent);
    task->handler->lpVtbl->Invoke(task->handler, S_OK, (ICoreWebView2Controller*)controller);
}

static HRESULT STDMETHODCALLTYPE environment_CreateCoreWebView2Controller(
    ICoreWebView2Environment* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    (void)self;
    log_line("CreateCoreWebView2Controller parent=%d", IsWindow(parent) ? 1 : 0);
    ControllerTask* task = calloc(1, sizeof *task);
    task->parent = parent;
    task->handler = handler;
    handler->lpVtbl->AddRef(handler);
    later(10, finish_controller, task);
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE environment_CreateWebResourceResponse(ICoreWebView2Environment* self, IStream* content,
                                                                       int status, LPCWSTR reason, LPCWSTR headers,
                                                                       ICoreWebView2WebResourceResponse** out)
{
    (void)self; (void)reason; (void)headers;
    Response* response = new_obj(sizeof(Response), &g_response_vtbl, g_response_iids);
    response->status = status;
    if (content) {
        STATSTG stat;
        if (SUCCEEDED(content->lpVtbl->Stat(content, &stat, STATFLAG_NONAME)))
            response->length = stat.cbSize.LowPart;
    }
    *out = (ICoreWebView2WebResourceResponse*)response;
    return S_OK;
}

typedef struct EnvironmentTask {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
} EnvironmentTask;

static void finish_environment(void* data)
{
    EnvironmentTask* task = data;
    Environment* environment = new_obj(sizeof(Environment), &g_environment_vtbl, g_environment_iids);
    task->handler->lpVtbl->Invoke(task->handler, S_OK, (ICoreWebView2Environment*)environment);
}

/* ---- playing the script ------------------------------------------------------------------- */

static void play_step(void* data);

static void start_playing(void* data)
{
    (void)data;
    if (g_playing)
        return;
    g_playing = TRUE;
    later(1, play_step, NULL);
}

static MessageArgs* message_args(const char* source, const char* text, const char* json)
{
    MessageArgs* args = new_obj(sizeof(MessageArgs), &g_message_vtbl, g_message_iids);
    args->source = wide(source);
    args->text = text ? wide(text) : NULL;
    args->json = wide(json ? json : "null");
    return args;
}

/* Splits "word rest": returns rest (or "") and ends the word. */
static char* split(char* line)
{
    char* space = strchr(line, ' ');
    if (!space)
        return line + strlen(line);
    *space = 0;
    return space + 1;
}

static void play_step(void* data)
{
    (void)data;
    if (g_next_step >= g_step_count) {
        log_line("script done");
        return;
    }
    char* step = _strdup(g_steps[g_next_step++]);
    char* rest = split(step);
    UINT next_delay = 20;
    WebView* view = g_view;
    if (strcmp(step, "message") == 0 || strcmp(step, "frame-message") == 0 || strcmp(step, "json-message") == 0) {
        char* body = split(rest);
        char* text = unescape(body);
        const BOOL json = strcmp(step, "json-message") == 0;
        MessageArgs* args = message_args(rest, json ? NULL : text, json ? text : NULL);
        if (strcmp(step, "frame-message") == 0) {
            if (!g_frame) {
                g_frame = new_obj(sizeof(Frame), &g_frame_vtbl, g_frame_iids);
                FrameCreatedArgs* created = new_obj(sizeof(FrameCreatedArgs), &g_frame_created_vtbl, g_frame_created_iids);
                created->frame = g_frame;
                raise(&view->frame_created, view, created);
            }
            raise(&g_frame->message, g_frame, args);
        } else {
            raise(&view->message, view, args);
        }
        free(text);
    } else if (strcmp(step, "permission") == 0) {
        char* uri = split(rest);
        PermissionArgs* args = new_obj(sizeof(PermissionArgs), &g_permission_vtbl, g_permission_iids);
        args->kind = (COREWEBVIEW2_PERMISSION_KIND)atoi(rest);
        args->uri = wide(uri);
        raise(&view->permission, view, args);
        log_line("permission kind=%d uri=%s state=%d", (int)args->kind, uri, (int)args->state);
    } else if (strcmp(step, "new-window") == 0) {
        NewWindowArgs* args = new_obj(sizeof(NewWindowArgs), &g_new_window_vtbl, g_new_window_iids);
        args->uri = wide(rest);
        raise(&view->new_window, view, args);
        log_line("new-window handled=%d window=%d", args->handled ? 1 : 0, args->new_window ? 1 : 0);
    } else if (strcmp(step, "process-failed") == 0) {
        ProcessFailedArgs* args = new_obj(sizeof(ProcessFailedArgs), &g_process_failed_vtbl, g_process_failed_iids);
        args->kind = (COREWEBVIEW2_PROCESS_FAILED_KIND)atoi(rest);
        raise(&view->process_failed, view, args);
    } else if (strcmp(step, "resource") == 0) {
        ResourceArgs* args = new_obj(sizeof(ResourceArgs), &g_resource_vtbl, g_resource_iids);
        args->request = new_obj(sizeof(Request), &g_request_vtbl, g_request_iids);
        args->request->uri = wide(rest);
        raise(&view->resource, view, args);
        if (args->response)
            log_line("resource %s status=%d length=%lu", rest, args->response->status, args->response->length);
        else
            log_line("resource %s unanswered", rest);
    } else if (strcmp(step, "content-loading") == 0) {
        Obj* args = new_obj(sizeof(Obj), &g_content_loading_vtbl, g_content_loading_iids);
        raise(&view->content_loading, view, args);
    } else if (strcmp(step, "navigate-to") == 0) {
        /* The page went elsewhere by itself (a link): new source, new document. */
        free(view->source);
        view->source = wide(rest);
        Obj* args = new_obj(sizeof(Obj), &g_content_loading_vtbl, g_content_loading_iids);
        raise(&view->content_loading, view, args);
    } else if (strcmp(step, "minimize") == 0) {
        ShowWindow(view->parent, SW_MINIMIZE);
    } else if (strcmp(step, "sys-minimize") == 0) {
        SendMessageW(view->parent, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (strcmp(step, "dpi-changed") == 0) {
        /* dpi-changed <dpi> <width> <height>: the window moved to a monitor of another scale. */
        int dpi = 0, width = 0, height = 0;
        sscanf(rest, "%d %d %d", &dpi, &width, &height);
        RECT window;
        GetWindowRect(view->parent, &window);
        RECT suggested = {window.left, window.top, window.left + width, window.top + height};
        SendMessageW(view->parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), (LPARAM)&suggested);
    } else if (strcmp(step, "key") == 0) {
        /* key <virtual key> <COREWEBVIEW2_KEY_EVENT_KIND>: a key pressed in the page. */
        KeyArgs* args = new_obj(sizeof(KeyArgs), &g_key_vtbl, g_key_iids);
        unsigned key = 0, kind = 0;
        sscanf(rest, "%u %u", &key, &kind);
        args->key = key;
        args->kind = (COREWEBVIEW2_KEY_EVENT_KIND)kind;
        raise(&g_accelerator_keys, NULL, args);
        log_line("key %u %u handled=%d", key, kind, args->handled ? 1 : 0);
    } else if (strcmp(step, "client-size") == 0) {
        RECT client;
        GetClientRect(view->parent, &client);
        log_line("client-size %ld %ld", client.right, client.bottom);
    } else if (strcmp(step, "wait") == 0) {
        next_delay = (UINT)atoi(rest);
    } else if (strcmp(step, "await") == 0) {
        /* await <file>: the test has done its part once the file exists in the working folder. */
        static DWORD started;
        if (!started)
            started = GetTickCount();
        if (GetFileAttributesA(rest) == INVALID_FILE_ATTRIBUTES && GetTickCount() - started < 30000) {
            --g_next_step; /* this step again */
        } else {
            log_line("await %s %s", rest, GetFileAttributesA(rest) == INVALID_FILE_ATTRIBUTES ? "timed out" : "done");
            started = 0;
        }
    } else if (strcmp(step, "close") == 0) {
        PostMessageW(view->parent, WM_CLOSE, 0, 0);
    } else if (strcmp(step, "mark") == 0) {
        log_line("mark %s", rest);
    } else {
        log_line("unknown step %s", step);
    }
    free(step);
    later(next_delay, play_step, NULL);
}

/* ---- vtables and the export --------------------------------------------------------------- */

static void build_vtables(void)
{
    fill_vtbl(&g_settings_vtbl, sizeof g_settings_vtbl);
    g_settings_vtbl.put_IsScriptEnabled = settings_put_IsScriptEnabled;
    g_settings_vtbl.put_IsWebMessageEnabled = settings_put_IsWebMessageEnabled;
    g_settings_vtbl.put_AreDefaultScriptDialogsEnabled = settings_put_AreDefaultScriptDialogsEnabled;
    g_settings_vtbl.put_IsStatusBarEnabled = settings_put_IsStatusBarEnabled;
    g_settings_vtbl.put_AreDevToolsEnabled = settings_put_AreDevToolsEnabled;
    g_settings_vtbl.put_AreDefaultContextMenusEnabled = settings_put_AreDefaultContextMenusEnabled;
    g_settings_vtbl.put_AreHostObjectsAllowed = settings_put_AreHostObjectsAllowed;
    g_settings_vtbl.put_IsZoomControlEnabled = settings_put_IsZoomControlEnabled;
    g_settings_vtbl.put_IsBuiltInErrorPageEnabled = settings_put_IsBuiltInErrorPageEnabled;
    g_settings_vtbl.put_AreBrowserAcceleratorKeysEnabled = settings_put_AreBrowserAcceleratorKeysEnabled;

    fill_vtbl(&g_view_vtbl, sizeof g_view_vtbl);
    g_view_vtbl.get_Settings = view_get_Settings;
    g_view_vtbl.get_Source = view_get_Source;
    g_view_vtbl.Navigate = view_Navigate;
    g_view_vtbl.Reload = view_Reload;
    g_view_vtbl.AddScriptToExecuteOnDocumentCreated = view_AddScriptToExecuteOnDocumentCreated;
    g_view_vtbl.ExecuteScript = view_ExecuteScript;
    g_view_vtbl.PostWebMessageAsJson = view_PostWebMessageAsJson;
    g_view_vtbl.AddWebResourceRequestedFilter = view_AddWebResourceRequestedFilter;
    g_view_vtbl.OpenDevToolsWindow = view_OpenDevToolsWindow;
    g_view_vtbl.add_WebMessageReceived = view_add_WebMessageReceived;
    g_view_vtbl.add_FrameCreated = view_add_FrameCreated;
    g_view_vtbl.add_ContentLoading = view_add_ContentLoading;
    g_view_vtbl.add_NewWindowRequested = view_add_NewWindowRequested;
    g_view_vtbl.add_ProcessFailed = view_add_ProcessFailed;
    g_view_vtbl.add_WebResourceRequested = view_add_WebResourceRequested;
    g_view_vtbl.add_PermissionRequested = view_add_PermissionRequested;

    fill_vtbl(&g_frame_vtbl, sizeof g_frame_vtbl);
    g_frame_vtbl.get_Name = frame_get_Name;
    g_frame_vtbl.add_WebMessageReceived = frame_add_WebMessageReceived;
    g_frame_vtbl.PostWebMessageAsJson = frame_PostWebMessageAsJson;

    fill_vtbl(&g_message_vtbl, sizeof g_message_vtbl);
    g_message_vtbl.get_Source = message_get_Source;
    g_message_vtbl.get_WebMessageAsJson = message_get_WebMessageAsJson;
    g_message_vtbl.TryGetWebMessageAsString = message_TryGetWebMessageAsString;

    fill_vtbl(&g_permission_vtbl, sizeof g_permission_vtbl);
    g_permission_vtbl.get_Uri = permission_get_Uri;
    g_permission_vtbl.get_PermissionKind = permission_get_PermissionKind;
    g_permission_vtbl.get_IsUserInitiated = permission_get_IsUserInitiated;
    g_permission_vtbl.get_State = permission_get_State;
    g_permission_vtbl.put_State = permission_put_State;

    fill_vtbl(&g_new_window_vtbl, sizeof g_new_window_vtbl);
    g_new_window_vtbl.get_Uri = new_window_get_Uri;
    g_new_window_vtbl.put_Handled = new_window_put_Handled;
    g_new_window_vtbl.get_Handled = new_window_get_Handled;
    g_new_window_vtbl.put_NewWindow = new_window_put_NewWindow;

    fill_vtbl(&g_process_failed_vtbl, sizeof g_process_failed_vtbl);
    g_process_failed_vtbl.get_ProcessFailedKind = process_failed_get_Kind;

    fill_vtbl(&g_request_vtbl, sizeof g_request_vtbl);
    g_request_vtbl.get_Uri = request_get_Uri;
    g_request_vtbl.get_Method = request_get_Method;
    fill_vtbl(&g_response_vtbl, sizeof g_response_vtbl);
    g_response_vtbl.get_StatusCode = response_get_StatusCode;
    fill_vtbl(&g_resource_vtbl, sizeof g_resource_vtbl);
    g_resource_vtbl.get_Request = resource_get_Request;
    g_resource_vtbl.put_Response = resource_put_Response;
    g_resource_vtbl.get_ResourceContext = resource_get_ResourceContext;

    fill_vtbl(&g_frame_created_vtbl, sizeof g_frame_created_vtbl);
    g_frame_created_vtbl.get_Frame = frame_created_get_Frame;
    fill_vtbl(&g_content_loading_vtbl, sizeof g_content_loading_vtbl);

    fill_vtbl(&g_controller_vtbl, sizeof g_controller_vtbl);
    g_controller_vtbl.put_Bounds = controller_put_Bounds;
    g_controller_vtbl.put_IsVisible = controller_put_IsVisible;
    g_controller_vtbl.MoveFocus = controller_MoveFocus;
    g_controller_vtbl.get_CoreWebView2 = controller_get_CoreWebView2;
    g_controller_vtbl.NotifyParentWindowPositionChanged = controller_NotifyParentWindowPositionChanged;
    g_controller_vtbl.Close = controller_Close;
    g_controller_vtbl.add_AcceleratorKeyPressed = controller_add_AcceleratorKeyPressed;
    fill_vtbl(&g_key_vtbl, sizeof g_key_vtbl);
    g_key_vtbl.get_KeyEventKind = key_get_KeyEventKind;
    g_key_vtbl.get_VirtualKey = key_get_VirtualKey;
    g_key_vtbl.get_Handled = key_get_Handled;
    g_key_vtbl.put_Handled = key_put_Handled;
    g_controller_vtbl.put_DefaultBackgroundColor = controller_put_DefaultBackgroundColor;

    fill_vtbl(&g_environment_vtbl, sizeof g_environment_vtbl);
    g_environment_vtbl.CreateCoreWebView2Controller = environment_CreateCoreWebView2Controller;
    g_environment_vtbl.CreateWebResourceResponse = environment_CreateWebResourceResponse;
}

static void describe_options(ICoreWebView2EnvironmentOptions* options, char* out, size_t size)
{
    out[0] = 0;
    if (!options)
        return;
    LPWSTR arguments = NULL;
    char* args_text = NULL;
    if (SUCCEEDED(options->lpVtbl->get_AdditionalBrowserArguments(options, &arguments))) {
        args_text = utf8_line(arguments ? arguments : L"");
        CoTaskMemFree(arguments);
    }
    char schemes[512] = "";
    ICoreWebView2EnvironmentOptions4* options4 = NULL;
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, &IID_ICoreWebView2EnvironmentOptions4, (void**)&options4))) {
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** list = NULL;
        if (SUCCEEDED(options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &list))) {
            for (UINT32 i = 0; i < count; ++i) {
                LPWSTR name = NULL;
                BOOL secure = FALSE;
                list[i]->lpVtbl->get_SchemeName(list[i], &name);
                list[i]->lpVtbl->get_TreatAsSecure(list[i], &secure);
                char* name_text = utf8_line(name);
                size_t used = strlen(schemes);
                snprintf(schemes + used, sizeof schemes - used, "%s%s:%s", used ? "," : "", name_text,
                         secure ? "secure" : "plain");
                free(name_text);
                CoTaskMemFree(name);
                list[i]->lpVtbl->Release(list[i]);
            }
            CoTaskMemFree(list);
        }
        options4->lpVtbl->Release(options4);
    }
    snprintf(out, size, "args=\"%s\" schemes=%s", args_text ? args_text : "?", schemes);
    free(args_text);
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    char described[1024];
    describe_options(options, described, sizeof described);
    char* folder = utf8_line(browser_folder);
    char* data = utf8_line(user_data_folder);
    DWORD apartment = 0;
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier)))
        apartment = type == APTTYPE_STA || type == APTTYPE_MAINSTA ? 1 : 2;
    log_line("CreateCoreWebView2EnvironmentWithOptions browser=%s data=%s %s apartment=%s", folder, data, described,
             apartment == 1 ? "sta" : apartment == 2 ? "mta" : "none");
    free(folder);
    free(data);
    const char* mode = getenv("ORVELLA_STANDIN_MODE");
    if (mode && strcmp(mode, "no-runtime") == 0)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); /* what the loader says without a runtime */
    if (!handler)
        return E_POINTER;
    EnvironmentTask* task = calloc(1, sizeof *task);
    task->handler = handler;
    handler->lpVtbl->AddRef(handler);
    later(10, finish_environment, task);
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance; (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        const char* log = getenv("ORVELLA_STANDIN_LOG");
        if (log)
            snprintf(g_log_path, sizeof g_log_path, "%s", log);
        build_vtables();
        load_script();
        log_line("loaded");
    }
    return TRUE;
}
