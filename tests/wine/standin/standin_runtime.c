/* A stand-in WebView2 runtime for the Wine tests: a DLL named WebView2Loader.dll that exports
 * CreateCoreWebView2EnvironmentWithOptions and implements, with the SDK's own C declarations, the
 * interfaces the backend uses (every other method answers E_NOTIMPL). It records what it was
 * asked into a log and plays a script of page messages and runtime events.
 *
 *   ORVELLA_STANDIN_LOG     file to append one line per call
 *   ORVELLA_STANDIN_SCRIPT  steps to play once the first navigation has completed (see play_step)
 *   ORVELLA_STANDIN_MODE    "no-runtime": the environment fails as without a runtime;
 *                           "no-controller": the controller fails to be created;
 *                           "browser-exit-in-setup": the browser process exits while the first
 *                           web view waits for its page interface to be added
 *
 * It is meant to be no kinder than the runtime Microsoft documents: each behaviour below names the
 * reference page it follows (learn.microsoft.com/microsoft-edge/webview2/reference/win32/...).
 * Whatever the host does that the runtime would punish is logged as a line the tests look for:
 *   USE-AFTER-CLOSE    a call on a controller, web view, settings or frame after Controller.Close
 *                      or after the browser process exited
 *   USE-AFTER-RELEASE  a call on an object after its last Release
 *
 * Everything runs on the thread that created the environment, through thread timers, as the real
 * runtime calls back on the user-interface thread. Objects are never given back to the heap: a
 * released object is only marked, so that a late call is logged rather than crashing the test. */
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
#include <ctype.h>

/* ---- log -------------------------------------------------------------------------------- */

static char g_log_path[MAX_PATH * 3];

/* Opens, appends and closes the file for each line, so a line is handed to the system before the
   call returns and a test can read the log while the program still runs or after it has crashed. */
void log_line(const char* format, ...)
{
    if (!g_log_path[0])
        return;
    /* Append mode keeps what earlier runs wrote to the same path. Binary mode keeps the C library
       from turning the closing '\n' into a carriage return and line feed. */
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
    /* The null case also returns a heap copy, so callers can free the result without asking which
       case they got. */
    if (!text)
        return _strdup("(null)");
    /* With a length of -1 the source is read up to its terminator and the terminator is counted
       too, so bytes already includes the NUL. */
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* raw = malloc((size_t)bytes + 1);
    WideCharToMultiByte(CP_UTF8, 0, text, -1, raw, bytes, NULL, NULL);
    /* In the worst case every byte is a line break and becomes two. For "a", line break, "b" bytes
       is 4 with the terminator, 9 bytes are reserved, and the result takes 4 characters and its
       NUL. */
    char* out = malloc((size_t)bytes * 2 + 1);
    char* o = out;
    /* Going byte by byte is sound in UTF-8: the bytes of a longer sequence are all 0x80 or above
       and cannot be mistaken for a line break. Backslashes already in the text pass through
       unchanged. */
    for (const char* c = raw; *c; ++c) {
        if (*c == '\n') { *o++ = '\\'; *o++ = 'n'; }
        else if (*c == '\r') { *o++ = '\\'; *o++ = 'r'; }
        else *o++ = *c;
    }
    *o = 0;
    free(raw);
    return out;
}

/* Turns UTF-8 back into a malloc'ed wide string, which the caller or the object it is stored in
   owns. The text must not be NULL, and nothing is unescaped here; script texts go through unescape
   first. */
static LPWSTR wide(const char* utf8)
{
    int chars = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, NULL, 0);
    LPWSTR out = malloc(sizeof(WCHAR) * (size_t)chars);
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out, chars);
    return out;
}

/* Gives a string to the host by the COM rule for out parameters: the memory comes from
   CoTaskMemAlloc and the host frees it with CoTaskMemFree. The text must not be NULL, so getters
   with an optional string test it before they call this. */
static HRESULT task_copy(LPCWSTR text, LPWSTR* out)
{
    if (!out)
        return E_POINTER;
    /* Counts the terminator as well: "GET" is three characters plus one, so 8 bytes with the
       two-byte WCHAR of Windows. */
    size_t bytes = (wcslen(text) + 1) * sizeof(WCHAR);
    *out = CoTaskMemAlloc(bytes);
    if (!*out)
        return E_OUTOFMEMORY;
    memcpy(*out, text, bytes);
    return S_OK;
}

/* ---- objects: one vtable per object, serving every IID of its inheritance chain ------------ */

typedef struct Obj {
    /* Must stay the first member. A COM interface pointer points at a vtable pointer, and each
       object struct here starts with an Obj, so one address serves as the struct, as its Obj and
       as the interface the host holds. */
    const void* lpVtbl;
    /* Starts at 1 in new_obj. That first reference belongs to the code that made the object, which
       has to release it or keep it on purpose. */
    LONG refs;
    /* The interfaces obj_qi answers to besides IUnknown, which is handled apart. They share one
       pointer, because each later interface of a chain only adds slots behind those of the earlier
       one. */
    const IID* const* iids; /* NULL-terminated */
    const char* type;
    int id;                 /* non-zero: the object's end is logged ("Frame 2 freed") */
    /* Set once, by the last Release. The memory stays allocated, so this flag can still be read
       when a late call comes in. */
    BOOL released;
    /* A pointer to the flag and not a copy: the single write in close_controller is seen at once
       by the view, its settings and its frames. It stays NULL for objects without such an owner,
       for example event arguments and the environment. */
    const BOOL* closed;     /* the owning controller's state, for objects that go with it */
    /* Runs at the last Release, after released has been set. Frames use it to let go of their
       handlers; objects that leave it NULL are just marked. */
    void (*on_free)(struct Obj*);
} Obj;

/* The checks every implemented method makes first. "After running Close, all methods fail and
 * event handlers stop running" (ICoreWebView2Controller::Close); the failure is
 * HRESULT_FROM_WIN32(ERROR_INVALID_STATE), 0x8007139F, as the runtime answers. */
static HRESULT enter(Obj* self, const char* method)
{
    /* Tested before the closed flag, so an object that is both released and closed is reported as
       used after its release, the graver of the two. */
    if (self->released) {
        log_line("USE-AFTER-RELEASE %s.%s", self->type, method);
        return RPC_E_DISCONNECTED;
    }
    if (self->closed && *self->closed) {
        log_line("USE-AFTER-CLOSE %s.%s", self->type, method);
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    return S_OK;
}
/* Returns from the method that uses it, so it belongs at the very top, before anything is
   allocated or referenced that an early return would skip. The do-while makes it one statement,
   usable with a plain semicolon. */
#define ENTER(self, method)                                   \
    do {                                                      \
        HRESULT entered_ = enter((Obj*)(self), method);       \
        if (FAILED(entered_))                                 \
            return entered_;                                  \
    } while (0)

/* Follows the COM rules for QueryInterface: success adds a reference for the caller, failure
   leaves NULL in *out. A closed controller makes no difference here, since only the released flag
   is looked at. */
static HRESULT STDMETHODCALLTYPE obj_qi(Obj* self, REFIID iid, void** out)
{
    if (!out)
        return E_POINTER;
    if (self->released) {
        log_line("USE-AFTER-RELEASE %s.QueryInterface", self->type);
        *out = NULL;
        return RPC_E_DISCONNECTED;
    }
    /* IUnknown is in none of the lists, so it needs this test of its own. */
    if (IsEqualIID(iid, &IID_IUnknown)) {
        *out = self;
        InterlockedIncrement(&self->refs);
        return S_OK;
    }
    /* The walk ends at the NULL entry, so an interface added to a list has to stand before it. */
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
/* An AddRef on a released object is logged and counted, but does not bring the object back:
   released stays TRUE and later calls are still reported. */
static ULONG STDMETHODCALLTYPE obj_addref(Obj* self)
{
    if (self->released)
        log_line("USE-AFTER-RELEASE %s.AddRef", self->type);
    return (ULONG)InterlockedIncrement(&self->refs);
}
/* COM reference counting as IUnknown::Release documents it: the object ends with its last
 * reference. */
static ULONG STDMETHODCALLTYPE obj_release(Obj* self)
{
    /* Both tests keep the count from going below zero and on_free from running a second time. An
       object that got a late AddRef also ends here, because its released flag is still set. */
    if (self->released || self->refs <= 0) {
        log_line("USE-AFTER-RELEASE %s.Release", self->type);
        return 0;
    }
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) {
        /* Marked before on_free runs: letting go of handlers can run host code that calls back
           into this object, and such a call is then reported as late. */
        self->released = TRUE;
        if (self->id)
            log_line("%s %d freed", self->type, self->id);
        if (self->on_free)
            self->on_free(self);
    }
    return (ULONG)left;
}
/* Answers for any method that has no implementation. On 64-bit Windows the caller cleans up the
   arguments, so one function without parameters can stand in slots of differing signatures. */
static HRESULT STDMETHODCALLTYPE not_implemented(void) { return E_NOTIMPL; }

/* Writes the whole table: the three IUnknown slots first, then not_implemented in the others.
   Because no slot is left alone, it has to run before build_vtables assigns the real methods; the
   other way round it would wipe them. */
static void fill_vtbl(void* vtbl, size_t size)
{
    /* The pointers are copied as bytes because the three functions have different types. A vtable
       is plain storage of pointers of one size, so the copy gives the slots the right contents
       without casting between function types. */
    void (*slots[3])(void);
    memcpy(&slots[0], &(HRESULT(STDMETHODCALLTYPE*)(Obj*, REFIID, void**)){obj_qi}, sizeof(void*));
    memcpy(&slots[1], &(ULONG(STDMETHODCALLTYPE*)(Obj*)){obj_addref}, sizeof(void*));
    memcpy(&slots[2], &(ULONG(STDMETHODCALLTYPE*)(Obj*)){obj_release}, sizeof(void*));
    HRESULT(STDMETHODCALLTYPE * rest)(void) = not_implemented;
    char* bytes = vtbl;
    /* With 8-byte pointers, a table of six slots is 48 bytes: offsets 0, 8 and 16 take
       QueryInterface, AddRef and Release, and offsets 24, 32 and 40 take not_implemented. */
    for (size_t at = 0; at + sizeof(void*) <= size; at += sizeof(void*))
        memcpy(bytes + at, at / sizeof(void*) < 3 ? (void*)&slots[at / sizeof(void*)] : (void*)&rest, sizeof(void*));
}

/* Makes any of the object structs; size must be that of a struct that begins with an Obj. The
   caller gets the first reference and fills in id, closed and on_free where they are needed. */
static void* new_obj(size_t size, const void* vtbl, const IID* const* iids, const char* type)
{
    /* Zeroed memory is the starting state the other code counts on: empty handler lists, FALSE
       flags, NULL strings and no document pending. */
    Obj* obj = calloc(1, size);
    obj->lpVtbl = vtbl;
    obj->refs = 1;
    obj->iids = iids;
    obj->type = type;
    return obj;
}
/* These take any struct of this DLL that starts with an Obj. Handlers are objects of the host and
   go through IUnknown_AddRef and IUnknown_Release instead, which use the host's own vtable. */
#define RELEASE(o) obj_release((Obj*)(o))
#define ADDREF(o) obj_addref((Obj*)(o))

/* ---- handler lists ------------------------------------------------------------------------ */

#define MAX_HANDLERS 16
/* The subscribers of one event. items and tokens run in parallel: index i of both belongs to the
   same subscription and the first count entries are in use. Handlers are called in the order they
   were added. */
typedef struct Handlers {
    IUnknown* items[MAX_HANDLERS];
    INT64 tokens[MAX_HANDLERS];
    int count;
} Handlers;
/* Shared by all lists, so a token is not given out twice, even for different events. It starts at
   1, so a token the host left at zero matches no subscription. */
static INT64 g_next_token = 1;

/* Shared by all the add_ methods. The call is logged before it is checked, so the log also shows a
   refused one; a NULL handler or a list with 16 entries gives E_INVALIDARG and changes nothing.
   The list keeps a reference of its own until the handler is removed or the list is released. */
static HRESULT add_handler(Handlers* list, void* handler, EventRegistrationToken* token, const char* name)
{
    log_line("add_%s", name);
    if (!handler || list->count == MAX_HANDLERS)
        return E_INVALIDARG;
    IUnknown_AddRef((IUnknown*)handler);
    list->items[list->count] = handler;
    list->tokens[list->count] = g_next_token++;
    if (token)
        token->value = list->tokens[list->count];
    ++list->count;
    return S_OK;
}

/* Looks the subscription up by token, not by handler, so a handler added twice loses just the
   subscription that the token names. */
static HRESULT remove_handler(Handlers* list, EventRegistrationToken token, const char* name)
{
    log_line("remove_%s", name);
    for (int i = 0; i < list->count; ++i) {
        if (list->tokens[i] != token.value)
            continue;
        IUnknown* handler = list->items[i];
        /* Closes the gap in both arrays so that they stay parallel and the order is kept. With
           three entries and i = 1 one entry moves down; with i = 2 the length is zero and nothing
           moves. */
        memmove(&list->items[i], &list->items[i + 1], sizeof list->items[0] * (size_t)(list->count - i - 1));
        memmove(&list->tokens[i], &list->tokens[i + 1], sizeof list->tokens[0] * (size_t)(list->count - i - 1));
        --list->count;
        /* Released last, when the list is whole again. This may be the handler's final reference,
           and its cleanup is host code that could add or remove handlers on this same list. */
        IUnknown_Release(handler);
        return S_OK;
    }
    return S_OK; /* an unknown token is ignored, as the runtime does */
}

/* Drops all subscriptions. Calling it on an empty list does nothing, so a list may be released
   twice, as happens with frames. */
static void release_handlers(Handlers* list)
{
    int count = list->count;
    IUnknown* items[MAX_HANDLERS];
    memcpy(items, list->items, sizeof items);
    /* Emptied before the first Release: host code run by a handler's end then finds an empty list
       and cannot reach an entry that is about to go. */
    list->count = 0;
    for (int i = 0; i < count; ++i)
        IUnknown_Release(items[i]);
}

/* Every ICoreWebView2...EventHandler has Invoke(This, sender, args) as its fourth slot. Handlers
 * may add or remove handlers, or close the controller, while they run: the list is copied first,
 * and a closed sender stops the rest ("event handlers stop running", Close). */
typedef HRESULT(STDMETHODCALLTYPE* EventInvoke)(IUnknown*, IUnknown*, IUnknown*);
static void raise(Handlers* list, void* sender, void* args, const BOOL* closed)
{
    /* A snapshot with a reference on each entry. A handler removed while the event runs still gets
       this event and cannot vanish under the loop; one added meanwhile first hears the next event. */
    IUnknown* items[MAX_HANDLERS];
    int count = list->count;
    memcpy(items, list->items, sizeof items);
    for (int i = 0; i < count; ++i)
        IUnknown_AddRef(items[i]);
    for (int i = 0; i < count; ++i) {
        /* Asked again before each handler, since the one before may have closed the controller.
           The reference is given back whether or not the handler was called. A NULL closed means
           there is no such check, which the events of a browser exit need. */
        if (!(closed && *closed)) {
            EventInvoke invoke = ((EventInvoke*)(*(void***)items[i]))[3];
            invoke(items[i], sender, args);
        }
        IUnknown_Release(items[i]);
    }
}

/* ---- tasks on the creating thread --------------------------------------------------------- */

typedef void (*TaskFn)(void*);
/* One call to be made later. A timer of 0 marks a free slot, which is why later tests that field
   and run_task resets it. */
typedef struct Task {
    UINT_PTR timer;
    TaskFn fn;
    void* data;
} Task;
#define MAX_TASKS 256
/* A fixed table; the timer's number is the key by which run_task finds the function and its data. */
static Task g_tasks[MAX_TASKS];

static void CALLBACK run_task(HWND window, UINT message, UINT_PTR timer, DWORD time)
{
    (void)window; (void)message; (void)time;
    /* Windows timers repeat until they are killed. Killing it first makes each task run once, even
       if its function pumps messages for longer than the delay. */
    KillTimer(NULL, timer);
    for (int i = 0; i < MAX_TASKS; ++i) {
        if (g_tasks[i].timer == timer) {
            /* The task is copied and its slot freed before the function runs, because many tasks
               call later themselves and may be given this very slot. */
            Task task = g_tasks[i];
            g_tasks[i].timer = 0;
            task.fn(task.data);
            return;
        }
    }
}

/* Schedules fn on the calling thread, which must run a message loop, since timers arrive as
   messages. The data then belongs to fn, which frees it or hands it on. With all 256 slots taken
   the task is not run, and the log line is the sign of it. */
static void later(UINT delay_ms, TaskFn fn, void* data)
{
    for (int i = 0; i < MAX_TASKS; ++i) {
        if (g_tasks[i].timer == 0) {
            g_tasks[i].fn = fn;
            g_tasks[i].data = data;
            /* With a NULL window SetTimer picks a new number itself and returns it, so two waiting
               tasks cannot share a key. A delay of 0 is raised to 1 millisecond; the call still
               comes later, from the message loop. */
            g_tasks[i].timer = SetTimer(NULL, 0, delay_ms ? delay_ms : 1, run_task);
            return;
        }
    }
    log_line("STANDIN-FAULT too many tasks");
}

/* ---- the script --------------------------------------------------------------------------- */

static char* g_steps[256];
/* The number of entries of g_steps in use; blank lines and comment lines of the file are not among
   them. */
static int g_step_count;
/* The step to play next. Steps that must be played again, unresponsive and await, take it back by
   one before they end. */
static int g_next_step;
/* Makes sure that a single chain of play_step timers exists, since two chains would play the steps
   at double pace and out of order. */
static BOOL g_playing;

/* Reads all steps when the DLL is loaded, at most 256 of them, so changing the file later has no
   effect. Without a script nothing is played beyond the final "script done" line. */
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
        /* The file is read in binary mode, so a line may end in a carriage return and a line feed.
           Both are cut, otherwise a file name or address at the end of a step would carry the
           extra character. */
        while (length && (line[length - 1] == '\n' || line[length - 1] == '\r'))
            line[--length] = 0;
        /* Blank lines and lines that start with '#' do not use up any of the 256 places. */
        if (length == 0 || line[0] == '#')
            continue;
        g_steps[g_step_count++] = _strdup(line);
    }
    fclose(file);
}

/* "\n" in a script text stands for a line break, "\\" for a backslash. */
static char* unescape(const char* text)
{
    /* The result cannot be longer than the input, because the two replacements turn two characters
       into one. The caller frees it. */
    char* out = malloc(strlen(text) + 1);
    char* o = out;
    /* Pairs are taken from left to right. Two backslashes followed by an n therefore give one
       backslash and an n, not a line break. A backslash before any other character stays as it is. */
    for (const char* c = text; *c; ++c) {
        if (c[0] == '\\' && c[1] == 'n') { *o++ = '\n'; ++c; }
        else if (c[0] == '\\' && c[1] == '\\') { *o++ = '\\'; ++c; }
        else *o++ = *c;
    }
    *o = 0;
    return out;
}

/* ---- documents and origins ---------------------------------------------------------------- */

/* Every committed navigation is a new document with its own address; document 0 is the initial
 * about:blank. */
#define MAX_DOCS 512
static char* g_doc_address[MAX_DOCS] = {"about:blank"};
/* Starts at 1 because entry 0 is the initial blank page. That also leaves 0 free to mean "no
   navigation" in the pending field of a view. */
static int g_doc_count = 1;

/* How each document's navigation ends (set by the script's fail-navigations): success, the web
 * error status of a failure, and the HTTP status the server answered with (0: none). */
static BOOL g_doc_success[MAX_DOCS];
/* Index-parallel with g_doc_address, like the other g_doc_ arrays: one document number selects the
   address and the whole outcome. */
static COREWEBVIEW2_WEB_ERROR_STATUS g_doc_error[MAX_DOCS];
static int g_doc_http[MAX_DOCS];
static BOOL g_doc_error_page[MAX_DOCS];

/* fail-navigations: the next navigations to an http(s) address end this way. */
static int g_fail_count;
/* These three values hold the outcome that new_document copies into each document it makes fail.
   They are read while g_fail_count is above zero. */
static COREWEBVIEW2_WEB_ERROR_STATUS g_fail_error;
static int g_fail_http;
static BOOL g_fail_success;

/* The colon is part of the comparison, so a longer scheme that merely begins with "http" does not
   count. Upper and lower case are the same, as in any URI scheme. */
static BOOL is_web_address(const char* address)
{
    return _strnicmp(address, "http:", 5) == 0 || _strnicmp(address, "https:", 6) == 0;
}

/* Gives a navigation its document number and settles how it will end at that moment, not when it
   commits. A redirect later changes the address but keeps the outcome chosen here. */
static int new_document(const char* address)
{
    /* When the table is full the last entry, number 511, is handed out again and keeps its address
       and outcome; the fault line in the log tells that document numbers no longer differ. */
    if (g_doc_count == MAX_DOCS) {
        log_line("STANDIN-FAULT too many documents");
        return MAX_DOCS - 1;
    }
    g_doc_address[g_doc_count] = _strdup(address);
    /* The normal outcome: success, with status 200 for an http or https address and 0 for anything
       else, since no server answers for a blank page or a custom scheme. */
    g_doc_success[g_doc_count] = TRUE;
    g_doc_error[g_doc_count] = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    g_doc_http[g_doc_count] = is_web_address(address) ? 200 : 0;
    g_doc_error_page[g_doc_count] = FALSE;
    /* Only web addresses use up the count. With a count of 1, a navigation to the blank page
       passes untouched and the next one to an https address is the one that fails. */
    if (is_web_address(address) && g_fail_count > 0) {
        --g_fail_count;
        g_doc_success[g_doc_count] = g_fail_success;
        g_doc_error[g_doc_count] = g_fail_error;
        g_doc_http[g_doc_count] = g_fail_http;
        /* "false for a navigation that ended up in an error page (failures due to no network, DNS
         * lookup failure, HTTP server responds with 4xx)" (NavigationCompletedEventArgs.IsSuccess):
         * without a response the document that commits is the error page, or the blank page that
         * replaces it when the built-in one is off. A server's answer is its own page. */
        g_doc_error_page[g_doc_count] = g_fail_http == 0;
        log_line("navigation doc=%d will fail status=%d http=%d success=%d", g_doc_count, (int)g_fail_error, g_fail_http,
                 g_fail_success ? 1 : 0);
    }
    return g_doc_count++;
}

/* The custom schemes the environment was created with, as the host registered them. */
typedef struct Scheme {
    /* Stored without the colon; scheme_of checks the colon itself. A name longer than 31 bytes is
       cut when it is copied in. */
    char name[32];
    /* Both flags are written straight by the registration's getters and used together: secure has
       an effect only on a scheme that also has an authority. */
    BOOL secure;
    BOOL authority;
    /* The first eight allowed origins, each up to 127 bytes. An entry "*" admits any origin in
       request_resource. */
    char origins[8][128];
    int origin_count;
} Scheme;
/* The schemes of the latest environment that was asked for with options. describe_options starts
   the list anew each time, so they are shared by all web views of the process. */
static Scheme g_schemes[4];
static int g_scheme_count;

/* Finds the registered scheme an address belongs to, or NULL for web addresses, the blank page and
   unregistered schemes. */
static const Scheme* scheme_of(const char* address)
{
    for (int i = 0; i < g_scheme_count; ++i) {
        size_t length = strlen(g_schemes[i].name);
        /* The colon must follow directly, so a scheme "app" does not claim an address whose scheme
           is "apple". Reading address[length] is within the string, because the comparison before
           it has already matched that many characters. */
        if (_strnicmp(address, g_schemes[i].name, length) == 0 && address[length] == ':')
            return &g_schemes[i];
    }
    return NULL;
}

/* ICoreWebView2CustomSchemeRegistration: "URIs of registered custom schemes will be treated
 * similar to http URIs for their origins. They will have tuple origins for URIs with host and
 * opaque origins for URIs without host"; whether a URI has a host is what HasAuthorityComponent
 * says, whatever the text looks like. An opaque origin serialises as "null". */
static void origin_of(const char* address, char* out, size_t size)
{
    /* The opaque answer is written first, so each early return below leaves a valid result in out. */
    snprintf(out, size, "null");
    const char* colon = strchr(address, ':');
    if (!colon)
        return;
    const Scheme* custom = scheme_of(address);
    const BOOL web = _strnicmp(address, "http:", 5) == 0 || _strnicmp(address, "https:", 6) == 0;
    /* Web schemes have a host by definition. A custom one has to have been registered with an
       authority, and an address of neither kind, such as the blank page, keeps the "null" origin. */
    if ((!custom || !custom->authority) && !web)
        return;
    if (strncmp(colon, "://", 3) != 0)
        return;
    const char* host = colon + 3;
    /* The host part ends at the first slash, question mark or hash, so a port stays in. Scheme
       "app", host "main" and port 81 followed by a path give scheme, "://" and "main:81"; path,
       query and fragment are left out. */
    size_t host_length = strcspn(host, "/?#");
    snprintf(out, size, "%.*s%.*s", (int)(host - address), address, (int)host_length, host);
}

/* TreatAsSecure: "Whether the sites with this scheme will be treated as a Secure Context like an
 * HTTPS site"; only effective together with HasAuthorityComponent. */
static int secure_context(const char* address)
{
    /* Plain http is secure on the local machine only, as browsers have it. The comparison stops
       after the host name, so any port behind it is accepted. */
    if (_strnicmp(address, "https:", 6) == 0 || _strnicmp(address, "http://localhost", 16) == 0
        || _strnicmp(address, "http://127.0.0.1", 16) == 0)
        return 1;
    const Scheme* custom = scheme_of(address);
    return custom && custom->secure && custom->authority;
}

/* Tells whether the whole text fits the pattern. '*' is the one special character and stands for
   any run of characters, slashes and the empty run included; letters are compared without regard
   to case. */
static BOOL glob_match(const char* pattern, const char* text)
{
    if (*pattern == 0)
        return *text == 0;
    /* Tries the empty run first, then lets the star take one more character. For "a*c" and "abc":
       after the a, "c" fails against "bc", the star takes the b, and "c" then fits "c". */
    if (*pattern == '*')
        return glob_match(pattern + 1, text) || (*text && glob_match(pattern, text + 1));
    return *text && tolower((unsigned char)*pattern) == tolower((unsigned char)*text) && glob_match(pattern + 1, text + 1);
}

/* ---- types -------------------------------------------------------------------------------- */

typedef struct Controller Controller;
typedef struct WebView WebView;

/* Holds no values. The setters only log, and the one setting that matters later, the built-in
   error page, is kept in a global. */
typedef struct Settings {
    Obj obj;
} Settings;

typedef struct Filter {
    /* Kept as UTF-8 to be compared with the script's addresses; at most 255 bytes of it are
       stored. */
    char pattern[256];
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
    /* A bit mask of the kinds of sender the filter covers. It is not consulted for a legacy
       filter, which covers documents only. */
    UINT kinds;
    BOOL legacy; /* added with the deprecated AddWebResourceRequestedFilter */
} Filter;

/* One web view: its subscriptions, filters and navigation state. The navigation is described by
   two document numbers, doc for what is shown and pending for what is on its way, and timers
   compare their own number with these to find out whether they are still wanted. */
struct WebView {
    Obj obj;
    /* A plain back pointer without a reference; the counted link goes the other way. It stays
       readable after the controller's last Release, because objects are not given back to the
       heap. */
    Controller* controller;
    Settings* settings;
    HWND parent;
    Handlers message, frame_created, navigation_starting, source_changed, content_loading, dom_loaded,
        navigation_completed, new_window, process_failed, resource, permission;
    /* Set by the host's Navigate and NavigateToString, not by Reload or by the script. It is
       written into the log line of each added script, so a test can see whether the script came
       before the first navigation. */
    BOOL navigated;
    /* NULL until the first commit; get_Source and Reload then take it as the blank page. */
    LPWSTR source;
    int doc;         /* the committed document */
    int pending;     /* the document a started navigation will commit, or 0 */
    BOOL holding;    /* the script commits the pending navigation itself */
    /* Goes up by one with each started navigation and is what the events report as NavigationId. A
       redirect belongs to the same navigation and leaves it alone. */
    UINT64 navigation_id;
    Filter filters[16];
    int filter_count;
};

/* The root of one web view. It holds the first reference of its view, and the view that of its
   settings; close_controller gives all of them up together. */
struct Controller {
    Obj obj;
    WebView* view;
    /* Goes from FALSE to TRUE once and never back. The view, its settings and its frames point at
       this field, so setting it closes them all at the same moment. */
    BOOL closed;
    Handlers keys;
};

static WebView* g_view;    /* the newest web view: the one the script plays against */
static HWND g_parent;      /* its window */
/* All controllers a browser exit has to close. The entries carry no reference, and closed
   controllers stay in the list and are skipped. */
static Controller* g_controllers[16];
static int g_controller_count;

typedef struct Frame Frame;
/* An iframe. Its end has two stages: destroyed when it leaves the page, and released when the host
   has also let go of it. Tests compare the two to find handlers that hold a frame too long. */
struct Frame {
    Obj obj;
    /* Chosen by the script, from 1 to 32, and also the index in g_frames. The id inside obj is set
       to the same number so that the frame's final Release is logged. */
    int id;
    Frame* parent; /* NULL: a frame of the top document */
    WebView* view;
    char* address;
    /* Stays readable through IsDestroyed as long as the host holds the frame and the controller is
       open. */
    BOOL destroyed;
    Handlers message, destroyed_handlers, child_created, permission;
};
#define MAX_FRAMES 32
/* One place more than MAX_FRAMES, because number 0 means the top document and is not used. Entries
   stay after the frame is destroyed, so an id cannot be used twice and check-frames can still
   report on it. */
static Frame* g_frames[MAX_FRAMES + 1]; /* by id */

typedef struct MessageArgs {
    Obj obj;
    LPWSTR source;
    LPWSTR text; /* the string message, or NULL when the message is not a string */
    /* For a string message this is the text "null", since the script gives such a message as a
       plain string only. */
    LPWSTR json;
} MessageArgs;

/* Filled before the event and read again after it: the handlers write state, handled and saves,
   and request_permission logs what they decided. The state starts at zero, the default state in
   the SDK's enumeration. */
typedef struct PermissionArgs {
    Obj obj;
    LPWSTR uri;
    COREWEBVIEW2_PERMISSION_KIND kind;
    COREWEBVIEW2_PERMISSION_STATE state;
    BOOL handled;
    BOOL saves;
} PermissionArgs;

typedef struct NewWindowArgs {
    Obj obj;
    LPWSTR uri;
    BOOL handled;
    /* Only whether the host supplied a web view of its own; the pointer itself is not kept, so no
       reference is taken. */
    BOOL new_window;
} NewWindowArgs;

typedef struct ProcessFailedArgs {
    Obj obj;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
} ProcessFailedArgs;

/* Serves four events, NavigationStarting, ContentLoading, DOMContentLoaded and
   NavigationCompleted. Each gives it a vtable of its own, and that decides which of the fields the
   host can see. */
typedef struct NavigationArgs {
    Obj obj;
    LPWSTR uri;
    BOOL redirected;
    /* The one field the host writes. begin_navigation reads it after all handlers have run, so the
       last value written counts. */
    BOOL cancel;
    UINT64 id;
    BOOL success;
    COREWEBVIEW2_WEB_ERROR_STATUS error;
    int http_status;
    BOOL error_page;
} NavigationArgs;

typedef struct Request Request;
typedef struct RequestHeaders {
    Obj obj;
    /* The request whose origin is the only header on offer; the getter that makes this object
       takes a reference on it. */
    Request* request;
} RequestHeaders;
struct Request {
    Obj obj;
    LPWSTR uri;
    /* Its presence also tells what sort of request this is: with an origin it counts as a fetch,
       without one as a document. */
    char* origin; /* the Origin header, or NULL */
};

typedef struct Response {
    Obj obj;
    int status;
    /* The low 32 bits of the stream's size, or 0 when the response has no content or the stream
       does not tell its size. */
    ULONG length;
    char* headers;
    char* body; /* the content, read when the response is made; NUL-terminated */
} Response;

typedef struct ResourceArgs {
    Obj obj;
    Request* request;
    /* NULL until a handler answers. It holds its own reference, so the host may release the
       response right after putting it. */
    Response* response;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind;
} ResourceArgs;

typedef struct FrameCreatedArgs {
    Obj obj;
    Frame* frame;
} FrameCreatedArgs;

typedef struct KeyArgs {
    Obj obj;
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key;
    BOOL handled;
} KeyArgs;

typedef struct ExitedArgs {
    Obj obj;
} ExitedArgs;

typedef struct ControllerOptions {
    Obj obj;
    COREWEBVIEW2_COLOR background;
    /* Keeps a white chosen by the host apart from the default white, so that the log can say
       "default" only when nothing was set. */
    BOOL background_set;
} ControllerOptions;

typedef struct Environment {
    Obj obj;
    /* Belongs to the environment and not to a controller, so closing a controller leaves these
       handlers in place for the browser exit event. */
    Handlers browser_exited;
} Environment;

/* From here on each kind of object has a table and a list of interfaces, and the two must fit: the
   table is of the newest interface in the list, whose slots contain those of all the older ones.
   The tables stay empty until build_vtables has run. */
static ICoreWebView2Settings3Vtbl g_settings_vtbl;
static const IID* const g_settings_iids[] = {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                             &IID_ICoreWebView2Settings3, NULL};
static ICoreWebView2_22Vtbl g_view_vtbl;
static const IID* const g_view_iids[] = {
    &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,  &IID_ICoreWebView2_5,
    &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,  &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10,
    &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15,
    &IID_ICoreWebView2_16, &IID_ICoreWebView2_17, &IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
    &IID_ICoreWebView2_21, &IID_ICoreWebView2_22, NULL};
/* The frame interface goes up to the version that announces child frames, which create_frame needs
   to report an iframe inside an iframe. */
static ICoreWebView2Frame7Vtbl g_frame_vtbl;
static const IID* const g_frame_iids[] = {&IID_ICoreWebView2Frame,  &IID_ICoreWebView2Frame2, &IID_ICoreWebView2Frame3,
                                          &IID_ICoreWebView2Frame4, &IID_ICoreWebView2Frame5, &IID_ICoreWebView2Frame6,
                                          &IID_ICoreWebView2Frame7, NULL};
static ICoreWebView2WebMessageReceivedEventArgsVtbl g_message_vtbl;
static const IID* const g_message_iids[] = {&IID_ICoreWebView2WebMessageReceivedEventArgs, NULL};
static ICoreWebView2PermissionRequestedEventArgs3Vtbl g_permission_vtbl;
static const IID* const g_permission_iids[] = {&IID_ICoreWebView2PermissionRequestedEventArgs,
                                               &IID_ICoreWebView2PermissionRequestedEventArgs2,
                                               &IID_ICoreWebView2PermissionRequestedEventArgs3, NULL};
static ICoreWebView2NewWindowRequestedEventArgsVtbl g_new_window_vtbl;
static const IID* const g_new_window_iids[] = {&IID_ICoreWebView2NewWindowRequestedEventArgs, NULL};
static ICoreWebView2ProcessFailedEventArgsVtbl g_process_failed_vtbl;
static const IID* const g_process_failed_iids[] = {&IID_ICoreWebView2ProcessFailedEventArgs, NULL};
static ICoreWebView2NavigationStartingEventArgsVtbl g_starting_vtbl;
static const IID* const g_starting_iids[] = {&IID_ICoreWebView2NavigationStartingEventArgs, NULL};
static ICoreWebView2NavigationCompletedEventArgs2Vtbl g_completed_vtbl;
static const IID* const g_completed_iids[] = {&IID_ICoreWebView2NavigationCompletedEventArgs,
                                              &IID_ICoreWebView2NavigationCompletedEventArgs2, NULL};
static ICoreWebView2SourceChangedEventArgsVtbl g_source_changed_vtbl;
static const IID* const g_source_changed_iids[] = {&IID_ICoreWebView2SourceChangedEventArgs, NULL};
static ICoreWebView2ContentLoadingEventArgsVtbl g_content_loading_vtbl;
static const IID* const g_content_loading_iids[] = {&IID_ICoreWebView2ContentLoadingEventArgs, NULL};
static ICoreWebView2DOMContentLoadedEventArgsVtbl g_dom_loaded_vtbl;
static const IID* const g_dom_loaded_iids[] = {&IID_ICoreWebView2DOMContentLoadedEventArgs, NULL};
static ICoreWebView2WebResourceRequestVtbl g_request_vtbl;
static const IID* const g_request_iids[] = {&IID_ICoreWebView2WebResourceRequest, NULL};
static ICoreWebView2HttpRequestHeadersVtbl g_headers_vtbl;
static const IID* const g_headers_iids[] = {&IID_ICoreWebView2HttpRequestHeaders, NULL};
static ICoreWebView2WebResourceResponseVtbl g_response_vtbl;
static const IID* const g_response_iids[] = {&IID_ICoreWebView2WebResourceResponse, NULL};
static ICoreWebView2WebResourceRequestedEventArgs2Vtbl g_resource_vtbl;
static const IID* const g_resource_iids[] = {&IID_ICoreWebView2WebResourceRequestedEventArgs,
                                             &IID_ICoreWebView2WebResourceRequestedEventArgs2, NULL};
static ICoreWebView2FrameCreatedEventArgsVtbl g_frame_created_vtbl;
static const IID* const g_frame_created_iids[] = {&IID_ICoreWebView2FrameCreatedEventArgs, NULL};
static ICoreWebView2AcceleratorKeyPressedEventArgsVtbl g_key_vtbl;
static const IID* const g_key_iids[] = {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs, NULL};
static ICoreWebView2BrowserProcessExitedEventArgsVtbl g_exited_vtbl;
static const IID* const g_exited_iids[] = {&IID_ICoreWebView2BrowserProcessExitedEventArgs, NULL};
static ICoreWebView2Controller2Vtbl g_controller_vtbl;
static const IID* const g_controller_iids[] = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2, NULL};
static ICoreWebView2ControllerOptions3Vtbl g_controller_options_vtbl;
static const IID* const g_controller_options_iids[] = {&IID_ICoreWebView2ControllerOptions,
                                                       &IID_ICoreWebView2ControllerOptions2,
                                                       &IID_ICoreWebView2ControllerOptions3, NULL};
static ICoreWebView2Environment10Vtbl g_environment_vtbl;
static const IID* const g_environment_iids[] = {
    &IID_ICoreWebView2Environment,  &IID_ICoreWebView2Environment2, &IID_ICoreWebView2Environment3,
    &IID_ICoreWebView2Environment4, &IID_ICoreWebView2Environment5, &IID_ICoreWebView2Environment6,
    &IID_ICoreWebView2Environment7, &IID_ICoreWebView2Environment8, &IID_ICoreWebView2Environment9,
    &IID_ICoreWebView2Environment10, NULL};

/* ---- settings ----------------------------------------------------------------------------- */

#define SETTING(name)                                                                                \
    static HRESULT STDMETHODCALLTYPE settings_put_##name(ICoreWebView2Settings3* self, BOOL value)   \
    {                                                                                                \
        ENTER(self, "Settings.put_" #name);                                                          \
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
/* ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled: "used to disable built in error page for
 * navigation failure and render process failure [...] When disabled, a blank page is displayed
 * when the related error happens." Defaults to TRUE. */
static BOOL g_builtin_error_page = TRUE;
static HRESULT STDMETHODCALLTYPE settings_put_IsBuiltInErrorPageEnabled(ICoreWebView2Settings3* self, BOOL value)
{
    ENTER(self, "Settings.put_IsBuiltInErrorPageEnabled");
    log_line("Settings.IsBuiltInErrorPageEnabled %d", value ? 1 : 0);
    /* One value for the whole process. It does not alter the events; at a failed commit it decides
       whether the log says "built-in" or "blank". */
    g_builtin_error_page = value;
    return S_OK;
}
SETTING(AreBrowserAcceleratorKeysEnabled)

/* ---- event arguments ---------------------------------------------------------------------- */

static HRESULT STDMETHODCALLTYPE message_get_Source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out)
{
    ENTER(self, "get_Source");
    return task_copy(((MessageArgs*)self)->source, out);
}
/* A string message answers "null" here, so a host has to ask TryGetWebMessageAsString for the text
   of those. */
static HRESULT STDMETHODCALLTYPE message_get_WebMessageAsJson(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out)
{
    ENTER(self, "get_WebMessageAsJson");
    return task_copy(((MessageArgs*)self)->json, out);
}
static HRESULT STDMETHODCALLTYPE message_TryGetWebMessageAsString(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out)
{
    ENTER(self, "TryGetWebMessageAsString");
    MessageArgs* args = (MessageArgs*)self;
    /* Only a json-message step leaves the text NULL. The out pointer is cleared as well, so a host
       that frees it after the failure frees nothing. */
    if (!args->text) {
        if (out)
            *out = NULL;
        return E_INVALIDARG; /* as the runtime answers for a message that is not a string */
    }
    return task_copy(args->text, out);
}

static HRESULT STDMETHODCALLTYPE permission_get_Uri(ICoreWebView2PermissionRequestedEventArgs3* self, LPWSTR* out)
{
    ENTER(self, "get_Uri");
    return task_copy(((PermissionArgs*)self)->uri, out);
}
static HRESULT STDMETHODCALLTYPE permission_get_PermissionKind(ICoreWebView2PermissionRequestedEventArgs3* self,
                                                               COREWEBVIEW2_PERMISSION_KIND* out)
{
    ENTER(self, "get_PermissionKind");
    *out = ((PermissionArgs*)self)->kind;
    return S_OK;
}
/* Requests come from the script and not from a click, so the answer is FALSE throughout. */
static HRESULT STDMETHODCALLTYPE permission_get_IsUserInitiated(ICoreWebView2PermissionRequestedEventArgs3* self, BOOL* out)
{
    ENTER(self, "get_IsUserInitiated");
    *out = FALSE;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_get_State(ICoreWebView2PermissionRequestedEventArgs3* self,
                                                      COREWEBVIEW2_PERMISSION_STATE* out)
{
    ENTER(self, "get_State");
    *out = ((PermissionArgs*)self)->state;
    return S_OK;
}
/* Merely stored: request_permission logs the state once the handlers are done, and a later handler
   can overwrite the choice of an earlier one. */
static HRESULT STDMETHODCALLTYPE permission_put_State(ICoreWebView2PermissionRequestedEventArgs3* self,
                                                      COREWEBVIEW2_PERMISSION_STATE state)
{
    ENTER(self, "put_State");
    ((PermissionArgs*)self)->state = state;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_get_Handled(ICoreWebView2PermissionRequestedEventArgs3* self, BOOL* out)
{
    ENTER(self, "get_Handled");
    *out = ((PermissionArgs*)self)->handled;
    return S_OK;
}
/* Set in a frame's handler, this keeps the request from the web view's handlers, because
   request_permission looks at it between the two. */
static HRESULT STDMETHODCALLTYPE permission_put_Handled(ICoreWebView2PermissionRequestedEventArgs3* self, BOOL value)
{
    ENTER(self, "put_Handled");
    ((PermissionArgs*)self)->handled = value;
    return S_OK;
}
/* ICoreWebView2PermissionRequestedEventArgs3::SavesInProfile: TRUE unless the host says otherwise,
 * so a decision is remembered for the origin in the profile. */
static HRESULT STDMETHODCALLTYPE permission_get_SavesInProfile(ICoreWebView2PermissionRequestedEventArgs3* self, BOOL* out)
{
    ENTER(self, "get_SavesInProfile");
    *out = ((PermissionArgs*)self)->saves;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE permission_put_SavesInProfile(ICoreWebView2PermissionRequestedEventArgs3* self, BOOL value)
{
    ENTER(self, "put_SavesInProfile");
    ((PermissionArgs*)self)->saves = value;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE new_window_get_Uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out)
{
    ENTER(self, "get_Uri");
    return task_copy(((NewWindowArgs*)self)->uri, out);
}
static HRESULT STDMETHODCALLTYPE new_window_put_Handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL value)
{
    ENTER(self, "put_Handled");
    ((NewWindowArgs*)self)->handled = value;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE new_window_get_Handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* out)
{
    ENTER(self, "get_Handled");
    *out = ((NewWindowArgs*)self)->handled;
    return S_OK;
}
/* Accepts any web view, and NULL takes an earlier one back. The new-window step logs the result as
   window=1 or window=0. */
static HRESULT STDMETHODCALLTYPE new_window_put_NewWindow(ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2* view)
{
    ENTER(self, "put_NewWindow");
    ((NewWindowArgs*)self)->new_window = view != NULL;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE process_failed_get_Kind(ICoreWebView2ProcessFailedEventArgs* self,
                                                         COREWEBVIEW2_PROCESS_FAILED_KIND* out)
{
    ENTER(self, "get_ProcessFailedKind");
    *out = ((ProcessFailedArgs*)self)->kind;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE starting_get_Uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out)
{
    ENTER(self, "get_Uri");
    return task_copy(((NavigationArgs*)self)->uri, out);
}
static HRESULT STDMETHODCALLTYPE starting_get_IsUserInitiated(ICoreWebView2NavigationStartingEventArgs* self, BOOL* out)
{
    ENTER(self, "get_IsUserInitiated");
    *out = FALSE;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE starting_get_IsRedirected(ICoreWebView2NavigationStartingEventArgs* self, BOOL* out)
{
    ENTER(self, "get_IsRedirected");
    *out = ((NavigationArgs*)self)->redirected;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE starting_get_Cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL* out)
{
    ENTER(self, "get_Cancel");
    *out = ((NavigationArgs*)self)->cancel;
    return S_OK;
}
/* A handler that runs later can take the cancellation back by writing FALSE, since the value is
   read after the last one. */
static HRESULT STDMETHODCALLTYPE starting_put_Cancel(ICoreWebView2NavigationStartingEventArgs* self, BOOL value)
{
    ENTER(self, "put_Cancel");
    ((NavigationArgs*)self)->cancel = value;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE starting_get_NavigationId(ICoreWebView2NavigationStartingEventArgs* self, UINT64* out)
{
    ENTER(self, "get_NavigationId");
    *out = ((NavigationArgs*)self)->id;
    return S_OK;
}
/* The result was settled when the navigation started (see new_document) and is copied into the
   arguments by navigation_completed. */
static HRESULT STDMETHODCALLTYPE completed_get_IsSuccess(ICoreWebView2NavigationCompletedEventArgs2* self, BOOL* out)
{
    ENTER(self, "get_IsSuccess");
    *out = ((NavigationArgs*)self)->success;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE completed_get_WebErrorStatus(ICoreWebView2NavigationCompletedEventArgs2* self,
                                                              COREWEBVIEW2_WEB_ERROR_STATUS* out)
{
    ENTER(self, "get_WebErrorStatus");
    *out = ((NavigationArgs*)self)->error;
    return S_OK;
}
/* ICoreWebView2NavigationCompletedEventArgs2::get_HttpStatusCode: "will be 0 [...] if the
 * navigation did not involve an HTTP request [...] or if the navigation failed before a response
 * was received". */
static HRESULT STDMETHODCALLTYPE completed_get_HttpStatusCode(ICoreWebView2NavigationCompletedEventArgs2* self, int* out)
{
    ENTER(self, "get_HttpStatusCode");
    *out = ((NavigationArgs*)self)->http_status;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE completed_get_NavigationId(ICoreWebView2NavigationCompletedEventArgs2* self, UINT64* out)
{
    ENTER(self, "get_NavigationId");
    *out = ((NavigationArgs*)self)->id;
    return S_OK;
}
/* The event is raised here at a commit only, and each commit is a new document, so there is no
   case with FALSE. */
static HRESULT STDMETHODCALLTYPE source_changed_get_IsNewDocument(ICoreWebView2SourceChangedEventArgs* self, BOOL* out)
{
    ENTER(self, "get_IsNewDocument");
    *out = TRUE;
    return S_OK;
}
/* TRUE when the navigation failed without any answer from a server. A failure with an HTTP status
   shows the server's own page and reports FALSE. */
static HRESULT STDMETHODCALLTYPE content_loading_get_IsErrorPage(ICoreWebView2ContentLoadingEventArgs* self, BOOL* out)
{
    ENTER(self, "get_IsErrorPage");
    *out = ((NavigationArgs*)self)->error_page;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE content_loading_get_NavigationId(ICoreWebView2ContentLoadingEventArgs* self, UINT64* out)
{
    ENTER(self, "get_NavigationId");
    *out = ((NavigationArgs*)self)->id;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE dom_loaded_get_NavigationId(ICoreWebView2DOMContentLoadedEventArgs* self, UINT64* out)
{
    ENTER(self, "get_NavigationId");
    *out = ((NavigationArgs*)self)->id;
    return S_OK;
}

static HRESULT STDMETHODCALLTYPE request_get_Uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out)
{
    ENTER(self, "get_Uri");
    return task_copy(((Request*)self)->uri, out);
}
/* The script has no way to ask for another method. */
static HRESULT STDMETHODCALLTYPE request_get_Method(ICoreWebView2WebResourceRequest* self, LPWSTR* out)
{
    ENTER(self, "get_Method");
    return task_copy(L"GET", out);
}
/* Makes a new headers object on each call, which the host has to release. It takes a reference on
   the request, because the host may keep the headers longer than the request. */
static HRESULT STDMETHODCALLTYPE request_get_Headers(ICoreWebView2WebResourceRequest* self, ICoreWebView2HttpRequestHeaders** out)
{
    ENTER(self, "get_Headers");
    RequestHeaders* headers = new_obj(sizeof(RequestHeaders), &g_headers_vtbl, g_headers_iids, "RequestHeaders");
    headers->request = (Request*)self;
    ADDREF(self);
    *out = (ICoreWebView2HttpRequestHeaders*)headers;
    return S_OK;
}
/* Knows one header, Origin, under any spelling of its case. Other names, and the Origin of a
   navigation, which has none, give the "not found" error rather than an empty string. */
static HRESULT STDMETHODCALLTYPE headers_GetHeader(ICoreWebView2HttpRequestHeaders* self, LPCWSTR name, LPWSTR* out)
{
    ENTER(self, "GetHeader");
    Request* request = ((RequestHeaders*)self)->request;
    if (_wcsicmp(name, L"Origin") != 0 || !request->origin)
        return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    /* Two copies are needed: the origin is stored as UTF-8, and the host must get memory it can
       free with CoTaskMemFree. The one in between is freed here. */
    LPWSTR value = wide(request->origin);
    HRESULT result = task_copy(value, out);
    free(value);
    return result;
}
static HRESULT STDMETHODCALLTYPE headers_Contains(ICoreWebView2HttpRequestHeaders* self, LPCWSTR name, BOOL* out)
{
    ENTER(self, "Contains");
    *out = _wcsicmp(name, L"Origin") == 0 && ((RequestHeaders*)self)->request->origin != NULL;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE response_get_StatusCode(ICoreWebView2WebResourceResponse* self, int* out)
{
    ENTER(self, "get_StatusCode");
    *out = ((Response*)self)->status;
    return S_OK;
}
/* The reference added here is the host's. The arguments keep their own, so the request outlives
   the event if the host holds on to it. */
static HRESULT STDMETHODCALLTYPE resource_get_Request(ICoreWebView2WebResourceRequestedEventArgs2* self,
                                                      ICoreWebView2WebResourceRequest** out)
{
    ENTER(self, "get_Request");
    ResourceArgs* args = (ResourceArgs*)self;
    ADDREF(args->request);
    *out = (ICoreWebView2WebResourceRequest*)args->request;
    return S_OK;
}
/* Replaces an earlier answer, and NULL withdraws it. The object has to be one made by
   CreateWebResourceResponse, because it is used as a Response struct directly. */
static HRESULT STDMETHODCALLTYPE resource_put_Response(ICoreWebView2WebResourceRequestedEventArgs2* self,
                                                       ICoreWebView2WebResourceResponse* response)
{
    ENTER(self, "put_Response");
    ResourceArgs* args = (ResourceArgs*)self;
    /* The new response gets its reference before the old one loses its own. If a handler puts the
       same response twice, the other order could end it in between. */
    if (response)
        ADDREF(response);
    if (args->response)
        RELEASE(args->response);
    args->response = (Response*)response;
    return S_OK;
}
/* Uses the same rule as request_resource, so the host sees the context that the filters were
   matched against. */
static HRESULT STDMETHODCALLTYPE resource_get_ResourceContext(ICoreWebView2WebResourceRequestedEventArgs2* self,
                                                              COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out)
{
    ENTER(self, "get_ResourceContext");
    *out = ((ResourceArgs*)self)->request->origin ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH
                                                  : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE resource_get_RequestedSourceKind(ICoreWebView2WebResourceRequestedEventArgs2* self,
                                                                  COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* out)
{
    ENTER(self, "get_RequestedSourceKind");
    *out = ((ResourceArgs*)self)->kind;
    return S_OK;
}
/* The arguments only borrow the frame; this reference is what keeps it for a host that wants to
   use it after the event. */
static HRESULT STDMETHODCALLTYPE frame_created_get_Frame(ICoreWebView2FrameCreatedEventArgs* self, ICoreWebView2Frame** out)
{
    ENTER(self, "get_Frame");
    FrameCreatedArgs* args = (FrameCreatedArgs*)self;
    ADDREF(args->frame);
    *out = (ICoreWebView2Frame*)args->frame;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_get_KeyEventKind(ICoreWebView2AcceleratorKeyPressedEventArgs* self,
                                                      COREWEBVIEW2_KEY_EVENT_KIND* out)
{
    ENTER(self, "get_KeyEventKind");
    *out = ((KeyArgs*)self)->kind;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_get_VirtualKey(ICoreWebView2AcceleratorKeyPressedEventArgs* self, UINT* out)
{
    ENTER(self, "get_VirtualKey");
    *out = ((KeyArgs*)self)->key;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_get_Handled(ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL* out)
{
    ENTER(self, "get_Handled");
    *out = ((KeyArgs*)self)->handled;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE key_put_Handled(ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL value)
{
    ENTER(self, "put_Handled");
    ((KeyArgs*)self)->handled = value;
    return S_OK;
}
/* The exit is played as a failure and not as a normal end, to match the process failure the web
   views report before it. */
static HRESULT STDMETHODCALLTYPE exited_get_Kind(ICoreWebView2BrowserProcessExitedEventArgs* self,
                                                 COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out)
{
    ENTER(self, "get_BrowserProcessExitKind");
    *out = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE exited_get_Id(ICoreWebView2BrowserProcessExitedEventArgs* self, UINT32* out)
{
    /* A fixed number; no browser process exists that it could name. */
    ENTER(self, "get_BrowserProcessId");
    *out = 4242;
    return S_OK;
}

/* ---- frames ------------------------------------------------------------------------------- */

#define FRAME(self) ((Frame*)(self))

/* Runs at a frame's last Release, and close_controller also calls it directly for frames the host
   still holds. A second run finds empty lists and does nothing. */
static void frame_free(Obj* obj)
{
    Frame* frame = (Frame*)obj;
    release_handlers(&frame->message);
    release_handlers(&frame->destroyed_handlers);
    release_handlers(&frame->child_created);
    release_handlers(&frame->permission);
}

/* Derived from the number alone, so frame 3 is called "child3" and a test can tell frames apart by
   name. */
static HRESULT STDMETHODCALLTYPE frame_get_Name(ICoreWebView2Frame7* self, LPWSTR* out)
{
    ENTER(self, "Frame.get_Name");
    WCHAR name[32];
    swprintf(name, 32, L"child%d", FRAME(self)->id);
    return task_copy(name, out);
}
static HRESULT STDMETHODCALLTYPE frame_IsDestroyed(ICoreWebView2Frame7* self, BOOL* out)
{
    ENTER(self, "Frame.IsDestroyed");
    *out = FRAME(self)->destroyed;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE frame_get_FrameId(ICoreWebView2Frame7* self, UINT32* out)
{
    ENTER(self, "Frame.get_FrameId");
    *out = (UINT32)FRAME(self)->id;
    return S_OK;
}
/* Logged at once, unlike a post to the top document, which arrives through a timer. A post to a
   destroyed frame also returns S_OK, and the different log line is the only trace of it. */
static HRESULT STDMETHODCALLTYPE frame_PostWebMessageAsJson(ICoreWebView2Frame7* self, LPCWSTR json)
{
    ENTER(self, "Frame.PostWebMessageAsJson");
    char* text = utf8_line(json);
    if (FRAME(self)->destroyed)
        log_line("Frame%d.PostWebMessageAsJson to a destroyed frame %s", FRAME(self)->id, text);
    else
        log_line("Frame%d.PostWebMessageAsJson %s", FRAME(self)->id, text);
    free(text);
    return S_OK;
}

/* Makes the add and remove pair for one event. The second argument names the list in Frame, and
   the log lines carry the prefix "Frame." so that they differ from the web view's events of the
   same name. */
#define FRAME_EVENT(name, list, handler_type)                                                               \
    static HRESULT STDMETHODCALLTYPE frame_add_##name(ICoreWebView2Frame7* self, handler_type* handler,     \
                                                      EventRegistrationToken* token)                       \
    {                                                                                                       \
        ENTER(self, "Frame.add_" #name);                                                                    \
        return add_handler(&FRAME(self)->list, handler, token, "Frame." #name);                             \
    }                                                                                                       \
    static HRESULT STDMETHODCALLTYPE frame_remove_##name(ICoreWebView2Frame7* self, EventRegistrationToken token) \
    {                                                                                                       \
        ENTER(self, "Frame.remove_" #name);                                                                 \
        return remove_handler(&FRAME(self)->list, token, "Frame." #name);                                   \
    }
FRAME_EVENT(WebMessageReceived, message, ICoreWebView2FrameWebMessageReceivedEventHandler)
FRAME_EVENT(Destroyed, destroyed_handlers, ICoreWebView2FrameDestroyedEventHandler)
/* ICoreWebView2Frame3::PermissionRequested: raised for the frame's requests before the web view's */
FRAME_EVENT(PermissionRequested, permission, ICoreWebView2FramePermissionRequestedEventHandler)
/* ICoreWebView2Frame7::FrameCreated: "raised when a new direct descendant iframe is created" */
FRAME_EVENT(FrameCreated, child_created, ICoreWebView2FrameChildFrameCreatedEventHandler)

static Frame* create_frame(WebView* view, int id, int parent_id, const char* address)
{
    if (id <= 0 || id > MAX_FRAMES || g_frames[id]) {
        log_line("STANDIN-FAULT frame %d cannot be created", id);
        return NULL;
    }
    /* A parent number out of range ends up as NULL, like the top document. The test that follows
       tells them apart, since only 0 may go without a parent, and it also turns away a parent that
       is already destroyed. */
    Frame* parent = parent_id > 0 && parent_id <= MAX_FRAMES ? g_frames[parent_id] : NULL;
    if (parent_id != 0 && (!parent || parent->destroyed)) {
        log_line("STANDIN-FAULT frame %d has no parent %d", id, parent_id);
        return NULL;
    }
    Frame* frame = new_obj(sizeof(Frame), &g_frame_vtbl, g_frame_iids, "Frame");
    frame->obj.id = id;
    /* From here on closing the controller makes the frame's methods fail along with those of the
       view. */
    frame->obj.closed = &view->controller->closed;
    frame->obj.on_free = frame_free;
    frame->id = id;
    frame->parent = parent;
    frame->view = view;
    frame->address = _strdup(address);
    /* The table now stands for the runtime's hold on the frame: the first reference is not
       released here but in destroy_frame. Entered before the event, so that handlers that close
       the controller or navigate also reach this frame. */
    g_frames[id] = frame;
    log_line("frame %d created in %d %s", id, parent_id, address);
    /* Borrows the frame without a reference of its own, which is enough because the runtime's
       reference lasts past the event unless the frame is destroyed, and even then the memory
       stays. */
    FrameCreatedArgs* args = new_obj(sizeof(FrameCreatedArgs), &g_frame_created_vtbl, g_frame_created_iids, "FrameCreatedArgs");
    args->frame = frame;
    /* ICoreWebView2_4::FrameCreated: "raised when a new iframe is created" in the top document
     * only; deeper frames are announced by their parent frame (ICoreWebView2Frame7). */
    if (parent)
        raise(&parent->child_created, parent, args, &view->controller->closed);
    else
        raise(&view->frame_created, view, args, &view->controller->closed);
    RELEASE(args);
    return frame;
}

/* ICoreWebView2Frame::Destroyed: "raised when the iframe corresponding to this CoreWebView2Frame
 * object is removed or the document containing that iframe is destroyed". The runtime lets go of
 * the frame then; what the host's handlers still hold keeps it. */
static void destroy_frame(Frame* frame)
{
    /* Destroying twice would give up the runtime's reference twice and take one that belongs to
       the host. */
    if (frame->destroyed)
        return;
    /* Inner frames go first. With frame 2 inside frame 1 the log has "Frame 2 destroyed" before
       "Frame 1 destroyed". Frames already destroyed return at once. */
    for (int i = 1; i <= MAX_FRAMES; ++i)
        if (g_frames[i] && g_frames[i]->parent == frame)
            destroy_frame(g_frames[i]);
    /* Set before the event, so that IsDestroyed answers TRUE inside a Destroyed handler. */
    frame->destroyed = TRUE;
    log_line("Frame %d destroyed", frame->id);
    /* When this comes from close_controller the closed flag is already set, so the frames are
       logged as destroyed but no handler is called. */
    raise(&frame->destroyed_handlers, frame, NULL, &frame->view->controller->closed);
    /* Gives up the reference the frame was made with. If the host holds none, the log has "freed"
       directly after "destroyed"; if not, it comes when the host lets go. */
    RELEASE(frame);
}

/* Starts with the frames of the top document only; destroy_frame goes down to those inside them,
   which keeps the inner frames first. */
static void destroy_frames_of(WebView* view)
{
    for (int i = 1; i <= MAX_FRAMES; ++i)
        if (g_frames[i] && g_frames[i]->view == view && !g_frames[i]->parent)
            destroy_frame(g_frames[i]);
}

/* ---- web view ----------------------------------------------------------------------------- */

#define VIEW(self) ((WebView*)(self))

static void start_playing(void* data);
static void browser_exit(void);
/* Gives browser_exit the signature that later expects, so that the exit can be played from a
   timer. */
static void browser_exit_task(void* data)
{
    (void)data;
    browser_exit();
}
/* One flag for the process: the script starts after the first navigation of the first web view to
   complete and is not started again when the host makes another one. */
static BOOL g_first_navigation_done;

/* Returns the same settings object on each call, with a reference for the host. */
static HRESULT STDMETHODCALLTYPE view_get_Settings(ICoreWebView2_22* self, ICoreWebView2Settings** out)
{
    ENTER(self, "get_Settings");
    ADDREF(VIEW(self)->settings);
    *out = (ICoreWebView2Settings*)VIEW(self)->settings;
    return S_OK;
}
/* ICoreWebView2::get_Source: the top document's address; it changes at SourceChanged. */
static HRESULT STDMETHODCALLTYPE view_get_Source(ICoreWebView2_22* self, LPWSTR* out)
{
    ENTER(self, "get_Source");
    return task_copy(VIEW(self)->source ? VIEW(self)->source : L"about:blank", out);
}

/* Fills in what the navigation events share: the address, the number of the view's current
   navigation, and success until the caller says otherwise. The caller releases the result after
   the event. */
static NavigationArgs* navigation_args(const void* vtbl, const IID* const* iids, const char* type, WebView* view, const char* uri)
{
    NavigationArgs* args = new_obj(sizeof(NavigationArgs), vtbl, iids, type);
    args->uri = wide(uri);
    args->id = view->navigation_id;
    args->success = TRUE;
    return args;
}

/* Travels through the timers of one navigation. The document number lets each stage see whether
   its document is still the current one. The stage that ends the chain frees it. */
typedef struct NavigationStep {
    WebView* view;
    int doc;
} NavigationStep;

static void navigation_completed(void* data)
{
    NavigationStep* step = data;
    WebView* view = step->view;
    /* Says nothing for a closed view, for a document that has been replaced, or when another
       navigation has started meanwhile. In that last case the host hears of one completion only,
       that of the newer navigation. */
    if (!view->controller->closed && view->doc == step->doc && !view->pending) {
        NavigationArgs* args = navigation_args(&g_completed_vtbl, g_completed_iids, "NavigationCompletedArgs", view,
                                               g_doc_address[step->doc]);
        args->success = g_doc_success[step->doc];
        args->error = g_doc_error[step->doc];
        args->http_status = g_doc_http[step->doc];
        log_line("NavigationCompleted doc=%d", step->doc);
        raise(&view->navigation_completed, view, args, &view->controller->closed);
        RELEASE(args);
        /* The script begins 20 milliseconds after the first completion, so the host's own handlers
           for it are done. A failed navigation counts as well, which lets a script play against a
           page that did not load. */
        if (!g_first_navigation_done) {
            g_first_navigation_done = TRUE;
            later(20, start_playing, NULL);
        }
    }
    free(step);
}

static void dom_content_loaded(void* data)
{
    NavigationStep* step = data;
    WebView* view = step->view;
    /* The document was closed or replaced between the two stages. The step is freed here because
       no later stage will get it. */
    if (view->controller->closed || view->doc != step->doc) {
        free(step);
        return;
    }
    NavigationArgs* args = navigation_args(&g_dom_loaded_vtbl, g_dom_loaded_iids, "DOMContentLoadedArgs", view, "");
    raise(&view->dom_loaded, view, args, &view->controller->closed);
    RELEASE(args);
    /* Hands the same step on to the last stage, which frees it. */
    later(10, navigation_completed, step);
}

/* The navigation events in the order the reference gives them (Navigation events for WebView2
 * apps): NavigationStarting, SourceChanged, ContentLoading, DOMContentLoaded, NavigationCompleted.
 * The document is replaced at the commit: the view's source changes, the old document's frames
 * are destroyed, and what was posted to the old document no longer arrives. */
static void commit_navigation(WebView* view, int doc)
{
    /* Only the navigation that is still pending may commit. A timer left over from one that was
       cancelled, replaced by another or ended with its render process stops here. */
    if (view->controller->closed || view->pending != doc)
        return;
    /* Settled before any handler runs: a handler that navigates from inside SourceChanged then
       starts a fresh navigation instead of replacing this one, and what it posts goes to the new
       document. */
    view->pending = 0;
    view->holding = FALSE;
    view->doc = doc;
    free(view->source);
    /* Changed before the event, so that get_Source gives the new address inside a SourceChanged
       handler. */
    view->source = wide(g_doc_address[doc]);
    char origin[256];
    origin_of(g_doc_address[doc], origin, sizeof origin);
    /* The line tests rely on to see what the page may do: its number, address, origin, and whether
       it is a secure context. The blank page is logged with origin=null and secure=0. */
    log_line("document %d %s origin=%s secure=%d", doc, g_doc_address[doc], origin, secure_context(g_doc_address[doc]));
    /* The old page's frames go before the host hears of the new one, so their Destroyed events
       come ahead of SourceChanged. */
    destroy_frames_of(view);
    /* A bare Obj will do, because the one getter of this event answers a constant. */
    Obj* changed = new_obj(sizeof(Obj), &g_source_changed_vtbl, g_source_changed_iids, "SourceChangedArgs");
    raise(&view->source_changed, view, changed, &view->controller->closed);
    RELEASE(changed);
    NavigationArgs* loading = navigation_args(&g_content_loading_vtbl, g_content_loading_iids, "ContentLoadingArgs", view, "");
    loading->error_page = g_doc_error_page[doc];
    if (g_doc_error_page[doc])
        log_line("error page doc=%d %s", doc, g_builtin_error_page ? "built-in" : "blank");
    raise(&view->content_loading, view, loading, &view->controller->closed);
    RELEASE(loading);
    NavigationStep* step = calloc(1, sizeof *step);
    step->view = view;
    step->doc = doc;
    /* DOMContentLoaded follows after 10 milliseconds and NavigationCompleted 10 after that, so a
       commit is complete about 20 milliseconds later. The delays in play_step count on this. */
    later(10, dom_content_loaded, step);
}

/* The commit of a navigation that nobody holds open. It takes the step from begin_navigation and
   frees it whether or not the document commits. */
static void commit_later(void* data)
{
    NavigationStep* step = data;
    /* A navigation the script holds open waits for its navigation-commit step, so a timer of an
       earlier navigation must not commit anything meanwhile. */
    if (!step->view->holding)
        commit_navigation(step->view, step->doc);
    free(step);
}

static void request_resource(WebView* view, const char* uri, const char* origin,
                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind);

/* Starts every navigation, whether the host or the script asks for it: a document number,
   NavigationStarting, the cancel check, the request for a custom scheme, and then a timer for the
   commit. With holding set the timer is left out and the script commits. */
static void begin_navigation(WebView* view, const char* uri, BOOL holding)
{
    /* The navigation under way is given up. Nothing has to be stopped: its timer will find another
       number in pending and do nothing. */
    if (view->pending)
        log_line("navigation doc=%d replaced", view->pending);
    const int doc = new_document(uri);
    /* Set before the event, so ExecuteScript called from a NavigationStarting handler already runs
       in the new document. */
    view->pending = doc;
    view->holding = holding;
    ++view->navigation_id;
    log_line("NavigationStarting doc=%d %s", doc, uri);
    NavigationArgs* args = navigation_args(&g_starting_vtbl, g_starting_iids, "NavigationStartingArgs", view, uri);
    /* Runs inside the host's own Navigate call. Handlers may navigate again or close the
       controller before this returns, which is why the code below compares pending with its own
       number. */
    raise(&view->navigation_starting, view, args, &view->controller->closed);
    const BOOL cancelled = args->cancel;
    RELEASE(args);
    if (cancelled) {
        log_line("navigation doc=%d cancelled", doc);
        /* Cleared only if it is still this navigation's. A handler that cancelled and at once
           started another one has put the new number there, and that has to stay. */
        if (view->pending == doc)
            view->pending = 0;
        return;
    }
    /* A navigation to a registered custom scheme is answered by the host's WebResourceRequested
     * (ICoreWebView2CustomSchemeRegistration), before the document commits. */
    if (scheme_of(uri))
        request_resource(view, uri, NULL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
    if (!holding) {
        NavigationStep* step = calloc(1, sizeof *step);
        step->view = view;
        step->doc = doc;
        /* About 30 milliseconds to the commit, 40 to DOMContentLoaded and 50 to
           NavigationCompleted. The gap leaves room for calls made after NavigationStarting but
           before the document changes. */
        later(30, commit_later, step);
    }
}

/* A redirect raises NavigationStarting again for the same navigation, with IsRedirected TRUE
 * (ICoreWebView2NavigationStartingEventArgs::get_IsRedirected). */
static void redirect_navigation(WebView* view, const char* uri)
{
    /* A redirect makes sense only between navigation-start and navigation-commit, or in the short
       time before an ordinary navigation commits. */
    if (!view->pending) {
        log_line("STANDIN-FAULT redirect without a navigation");
        return;
    }
    /* The same document number now commits under the new address. The navigation number and the
       outcome chosen at the start are kept. */
    g_doc_address[view->pending] = _strdup(uri);
    log_line("NavigationStarting doc=%d %s redirected", view->pending, uri);
    NavigationArgs* args = navigation_args(&g_starting_vtbl, g_starting_iids, "NavigationStartingArgs", view, uri);
    args->redirected = TRUE;
    raise(&view->navigation_starting, view, args, &view->controller->closed);
    RELEASE(args);
}

/* Returns before the page has changed: the starting event has been raised by then, and the commit
   follows from a timer. */
static HRESULT STDMETHODCALLTYPE view_Navigate(ICoreWebView2_22* self, LPCWSTR uri)
{
    ENTER(self, "Navigate");
    char* text = utf8_line(uri);
    log_line("Navigate %s", text);
    VIEW(self)->navigated = TRUE;
    begin_navigation(VIEW(self), text, FALSE);
    free(text);
    return S_OK;
}
/* ICoreWebView2::NavigateToString: the document's source is about:blank. */
static HRESULT STDMETHODCALLTYPE view_NavigateToString(ICoreWebView2_22* self, LPCWSTR html)
{
    ENTER(self, "NavigateToString");
    char* text = utf8_line(html);
    /* The count is of UTF-16 units in the text as the host gave it, while the text behind it is
       UTF-8 with its line breaks escaped, so the two lengths can differ. */
    log_line("NavigateToString chars=%u %s", (unsigned)wcslen(html), text);
    free(text);
    VIEW(self)->navigated = TRUE;
    /* The page goes by the blank address, so its origin is "null" and it does not count as a
       secure context. */
    begin_navigation(VIEW(self), "about:blank", FALSE);
    return S_OK;
}
/* Loads the current address as a new document with a new number, so frames and undelivered posts
   of the old one are lost. After a render process exit the source is still that of the failed
   page, so this brings the page back. */
static HRESULT STDMETHODCALLTYPE view_Reload(ICoreWebView2_22* self)
{
    ENTER(self, "Reload");
    log_line("Reload");
    char* address = utf8_line(VIEW(self)->source ? VIEW(self)->source : L"about:blank");
    begin_navigation(VIEW(self), address, FALSE);
    free(address);
    return S_OK;
}

/* One outstanding asynchronous call. It holds a reference on the handler and its own copy of the
   result; the controller is a plain pointer, asked only whether it has been closed. */
typedef struct Completion {
    IUnknown* handler;
    Controller* controller;
    LPWSTR result;
} Completion;

/* Completion handlers of the asynchronous methods are called later, from the message loop, never
 * inside the call that started them. */
typedef HRESULT(STDMETHODCALLTYPE* CompletionInvoke)(IUnknown*, HRESULT, LPCWSTR);
static void complete(void* data)
{
    Completion* completion = data;
    /* Slot 3 is Invoke, after the three of IUnknown. One signature does for both uses here, as
       each handler takes a result code and a string. */
    CompletionInvoke invoke = ((CompletionInvoke*)(*(void***)completion->handler))[3];
    /* What counts is the state at delivery, not at the call. A controller closed in between still
       answers, with a failure and no result, so a host waiting for the completion is not left
       waiting. */
    if (completion->controller->closed)
        invoke(completion->handler, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), NULL);
    else
        invoke(completion->handler, S_OK, completion->result);
    IUnknown_Release(completion->handler);
    free(completion->result);
    free(completion);
}
/* A NULL handler is allowed and means that the host does not want the result. The string is
   copied, so the caller's may go. */
static void complete_later(void* handler, Controller* controller, LPCWSTR result)
{
    if (!handler)
        return;
    Completion* completion = calloc(1, sizeof *completion);
    completion->handler = handler;
    IUnknown_AddRef(completion->handler);
    completion->controller = controller;
    completion->result = _wcsdup(result);
    /* The 5 milliseconds leave room for something to happen first: the exit played by
       "browser-exit-in-setup" is set for 1 millisecond. */
    later(5, complete, completion);
}

/* AddScriptToExecuteOnDocumentCreated: "This is applied asynchronously and you must wait for the
 * completion handler to be invoked before you can be sure that the script is ready to execute on
 * future navigations" (icorewebview2#addscripttoexecuteondocumentcreated). */
static HRESULT STDMETHODCALLTYPE view_AddScriptToExecuteOnDocumentCreated(
    ICoreWebView2_22* self, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
{
    ENTER(self, "AddScriptToExecuteOnDocumentCreated");
    WebView* view = VIEW(self);
    char* text = utf8_line(script);
    /* Records what tests need to know about an added script: whether a navigation came before it,
       and whether it contains the page interface and the message transport. Its text is left out
       of the log and goes to a file of its own. */
    log_line("AddScriptToExecuteOnDocumentCreated navigated=%d interface=%d transport=%d chars=%u", view->navigated ? 1 : 0,
             strstr(text, "__ORVELLA__") != NULL, strstr(text, "chrome.webview") != NULL, (unsigned)wcslen(script));
    free(text);
    /* The script itself, for tests that run it in a browser engine. */
    if (g_log_path[0]) {
        /* Room for the log path and the ending ".script.js", which is ten characters and a
           terminator. */
        char path[sizeof g_log_path + 16];
        snprintf(path, sizeof path, "%s.script.js", g_log_path);
        /* Each added script overwrites the file, so it holds the last one. */
        FILE* file = fopen(path, "wb");
        if (file) {
            int bytes = WideCharToMultiByte(CP_UTF8, 0, script, -1, NULL, 0, NULL, NULL);
            char* raw = malloc((size_t)bytes);
            WideCharToMultiByte(CP_UTF8, 0, script, -1, raw, bytes, NULL, NULL);
            /* One byte less than was converted, since the count includes the terminator, which
               does not belong in the file. */
            fwrite(raw, 1, (size_t)bytes - 1, file);
            free(raw);
            fclose(file);
        }
    }
    /* Static, so the exit is played once per process. The web view the host makes to recover can
       then finish its setup. */
    static BOOL exited_in_setup;
    const char* mode = getenv("ORVELLA_STANDIN_MODE");
    if (mode && strcmp(mode, "browser-exit-in-setup") == 0 && !exited_in_setup) {
        /* Before the completion arrives: it then reports the closed controller. */
        exited_in_setup = TRUE;
        later(1, browser_exit_task, NULL);
    }
    /* The id is the same for every script; there is no method here that would take it back to
       remove one. */
    complete_later(handler, view->controller, L"script-1");
    return S_OK;
}
/* ExecuteScript: "If ExecuteScript is run after the NavigationStarting event, the script runs in
 * the new document when loading it, around the time ContentLoading is run"
 * (icorewebview2#executescript). The second line says which document it ran in. */
static HRESULT STDMETHODCALLTYPE view_ExecuteScript(ICoreWebView2_22* self, LPCWSTR script,
                                                    ICoreWebView2ExecuteScriptCompletedHandler* handler)
{
    ENTER(self, "ExecuteScript");
    WebView* view = VIEW(self);
    char* text = utf8_line(script);
    log_line("ExecuteScript %s", text);
    /* With document 1 shown and document 2 started, the script is logged for document 2, which is
       what lets a test find a script that was meant for the old page. */
    const int doc = view->pending ? view->pending : view->doc;
    log_line("ExecuteScript.ran doc=%d %s", doc, g_doc_address[doc]);
    free(text);
    /* The JSON text a script without a value gives; the script is not run here. */
    complete_later(handler, view->controller, L"null");
    return S_OK;
}

/* A message on its way to the top document, with the number of the document it was meant for.
   deliver_post frees it. */
typedef struct Post {
    WebView* view;
    int doc;
    char* text;
} Post;

static void deliver_post(void* data)
{
    Post* post = data;
    /* Three ends are possible: the view was closed, the document was replaced, or the message
       arrives. Posted to document 1 and overtaken by the commit of document 2, it is logged as
       "dropped-post doc=1 replaced". A navigation that has merely started does not stop it. */
    if (post->view->controller->closed)
        log_line("dropped-post closed %s", post->text);
    else if (post->view->doc != post->doc)
        log_line("dropped-post doc=%d replaced %s", post->doc, post->text);
    else
        log_line("PostWebMessageAsJson %s", post->text);
    free(post->text);
    free(post);
}
/* PostWebMessageAsJson posts to the top document as it is when the call is made; the message is
 * delivered asynchronously, and a document that a navigation has replaced meanwhile never sees it. */
static HRESULT STDMETHODCALLTYPE view_PostWebMessageAsJson(ICoreWebView2_22* self, LPCWSTR json)
{
    ENTER(self, "PostWebMessageAsJson");
    Post* post = calloc(1, sizeof *post);
    post->view = VIEW(self);
    /* The document shown now, not the pending one: a message posted after NavigationStarting but
       before the commit goes to the old page and is lost with it. */
    post->doc = VIEW(self)->doc;
    post->text = utf8_line(json);
    later(1, deliver_post, post);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE view_OpenDevToolsWindow(ICoreWebView2_22* self)
{
    ENTER(self, "OpenDevToolsWindow");
    log_line("OpenDevToolsWindow");
    return S_OK;
}

/* Shared by both ways to add a filter. There is room for 16 per view, the next gives
   E_OUTOFMEMORY, and filters stay for the life of the view, across navigations. */
static HRESULT add_filter(WebView* view, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context, UINT kinds, BOOL legacy)
{
    if (view->filter_count == 16)
        return E_OUTOFMEMORY;
    Filter* filter = &view->filters[view->filter_count++];
    char* text = utf8_line(uri);
    snprintf(filter->pattern, sizeof filter->pattern, "%s", text);
    free(text);
    filter->context = context;
    filter->kinds = kinds;
    filter->legacy = legacy;
    return S_OK;
}
/* AddWebResourceRequestedFilter is deprecated: "does not behave as expected for iframes"; it sees
 * the main frame's requests (and its same-origin frames'), never a worker's
 * (icorewebview2_22, "different origin iframes", service and shared workers). */
static HRESULT STDMETHODCALLTYPE view_AddWebResourceRequestedFilter(ICoreWebView2_22* self, LPCWSTR uri,
                                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
{
    ENTER(self, "AddWebResourceRequestedFilter");
    char* text = utf8_line(uri);
    log_line("AddWebResourceRequestedFilter %s %d", text, (int)context);
    free(text);
    /* Marked as legacy and limited to documents, so request_resource does not let such a filter
       cover a worker's fetch. */
    return add_filter(VIEW(self), uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, TRUE);
}
static HRESULT STDMETHODCALLTYPE view_AddWebResourceRequestedFilterWithRequestSourceKinds(
    ICoreWebView2_22* self, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds)
{
    ENTER(self, "AddWebResourceRequestedFilterWithRequestSourceKinds");
    char* text = utf8_line(uri);
    log_line("AddWebResourceRequestedFilterWithRequestSourceKinds %s %d %u", text, (int)context, (unsigned)kinds);
    free(text);
    /* An empty mask would match no request. The call is logged before it is refused, so the test
       sees what the host asked for. */
    if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE)
        return E_INVALIDARG;
    return add_filter(VIEW(self), uri, context, (UINT)kinds, FALSE);
}

/* Makes the add and remove pair for one event of the view; the second argument is the name of its
   list in WebView. Both are wired into the table by SET_VIEW_EVENT in build_vtables, and the list
   must also be named in close_controller. */
#define VIEW_EVENT(name, list, handler_type)                                                                  \
    static HRESULT STDMETHODCALLTYPE view_add_##name(ICoreWebView2_22* self, handler_type* handler,           \
                                                     EventRegistrationToken* token)                          \
    {                                                                                                         \
        ENTER(self, "add_" #name);                                                                            \
        return add_handler(&VIEW(self)->list, handler, token, #name);                                         \
    }                                                                                                         \
    static HRESULT STDMETHODCALLTYPE view_remove_##name(ICoreWebView2_22* self, EventRegistrationToken token) \
    {                                                                                                         \
        ENTER(self, "remove_" #name);                                                                         \
        return remove_handler(&VIEW(self)->list, token, #name);                                               \
    }
VIEW_EVENT(WebMessageReceived, message, ICoreWebView2WebMessageReceivedEventHandler)
VIEW_EVENT(FrameCreated, frame_created, ICoreWebView2FrameCreatedEventHandler)
VIEW_EVENT(NavigationStarting, navigation_starting, ICoreWebView2NavigationStartingEventHandler)
VIEW_EVENT(SourceChanged, source_changed, ICoreWebView2SourceChangedEventHandler)
VIEW_EVENT(ContentLoading, content_loading, ICoreWebView2ContentLoadingEventHandler)
VIEW_EVENT(DOMContentLoaded, dom_loaded, ICoreWebView2DOMContentLoadedEventHandler)
VIEW_EVENT(NavigationCompleted, navigation_completed, ICoreWebView2NavigationCompletedEventHandler)
VIEW_EVENT(NewWindowRequested, new_window, ICoreWebView2NewWindowRequestedEventHandler)
VIEW_EVENT(ProcessFailed, process_failed, ICoreWebView2ProcessFailedEventHandler)
VIEW_EVENT(WebResourceRequested, resource, ICoreWebView2WebResourceRequestedEventHandler)
VIEW_EVENT(PermissionRequested, permission, ICoreWebView2PermissionRequestedEventHandler)

/* ---- controller --------------------------------------------------------------------------- */

#define CONTROLLER(self) ((Controller*)(self))

/* Close: "the WebView releases the associated references to any associated event handlers when
 * Close is run"; the runtime lets go of its own references too. */
static void close_controller(Controller* controller, const char* why)
{
    /* The host's Close and a browser exit both end here, in either order. Only the first one
       counts, so the references below are given up once. */
    if (controller->closed)
        return;
    /* Set before anything else, so all that follows sees a closed view: frames end without calling
       handlers, and an event that is running when the host closes stops after the current handler. */
    controller->closed = TRUE;
    log_line("%s", why);
    /* Told while the controller still has the runtime's reference, before anything below is
       released. */
    standin_window_close(controller);
    WebView* view = controller->view;
    destroy_frames_of(view);
    /* Frames the host still holds have not reached their last Release, so their handlers are
       dropped here. A handler that itself holds the frame would otherwise keep both alive for
       good. */
    for (int i = 1; i <= MAX_FRAMES; ++i)
        if (g_frames[i] && g_frames[i]->view == view && !g_frames[i]->obj.released)
            frame_free(&g_frames[i]->obj);
    /* Every event list of the view and the controller has to be in this table. Handlers of a list
       that is missing would stay referenced after Close, and a test would take that for a leak in
       the host. */
    Handlers* lists[] = {&view->message, &view->frame_created, &view->navigation_starting, &view->source_changed,
                         &view->content_loading, &view->dom_loaded, &view->navigation_completed, &view->new_window,
                         &view->process_failed, &view->resource, &view->permission, &controller->keys};
    for (size_t i = 0; i < sizeof lists / sizeof lists[0]; ++i)
        release_handlers(lists[i]);
    /* The runtime's own references, one for each object from new_obj. An object the host still
       holds lives on; for the others the log shows the view and the controller as freed at this
       point. */
    RELEASE(view->settings);
    RELEASE(view);
    RELEASE(controller);
}

static HRESULT STDMETHODCALLTYPE controller_put_Bounds(ICoreWebView2Controller2* self, RECT bounds)
{
    ENTER(self, "Controller.put_Bounds");
    log_line("Controller.put_Bounds %ld %ld %ld %ld", bounds.left, bounds.top, bounds.right, bounds.bottom);
    standin_window_bounds(self, bounds);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_put_IsVisible(ICoreWebView2Controller2* self, BOOL visible)
{
    ENTER(self, "Controller.put_IsVisible");
    log_line("Controller.put_IsVisible %d", visible ? 1 : 0);
    standin_window_visible(self, visible);
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_MoveFocus(ICoreWebView2Controller2* self, COREWEBVIEW2_MOVE_FOCUS_REASON reason)
{
    ENTER(self, "Controller.MoveFocus");
    log_line("Controller.MoveFocus %d", (int)reason);
    standin_window_focus(self);
    return S_OK;
}
/* One controller has one view, so each call gives the same object with a new reference for the
   host. */
static HRESULT STDMETHODCALLTYPE controller_get_CoreWebView2(ICoreWebView2Controller2* self, ICoreWebView2** out)
{
    ENTER(self, "Controller.get_CoreWebView2");
    ADDREF(CONTROLLER(self)->view);
    *out = (ICoreWebView2*)CONTROLLER(self)->view;
    return S_OK;
}
/* Accepted without a log line, since hosts call it with each move of the window and the log would
   fill up. */
static HRESULT STDMETHODCALLTYPE controller_NotifyParentWindowPositionChanged(ICoreWebView2Controller2* self)
{
    ENTER(self, "Controller.NotifyParentWindowPositionChanged");
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE controller_add_AcceleratorKeyPressed(
    ICoreWebView2Controller2* self, ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token)
{
    ENTER(self, "Controller.add_AcceleratorKeyPressed");
    return add_handler(&CONTROLLER(self)->keys, handler, token, "AcceleratorKeyPressed");
}
static HRESULT STDMETHODCALLTYPE controller_remove_AcceleratorKeyPressed(ICoreWebView2Controller2* self,
                                                                        EventRegistrationToken token)
{
    ENTER(self, "Controller.remove_AcceleratorKeyPressed");
    return remove_handler(&CONTROLLER(self)->keys, token, "AcceleratorKeyPressed");
}
static HRESULT STDMETHODCALLTYPE controller_Close(ICoreWebView2Controller2* self)
{
    /* Does not use ENTER, because that fails on a closed object and closing twice has to succeed.
       The check for a released object is therefore made by hand. */
    if (CONTROLLER(self)->obj.released) {
        log_line("USE-AFTER-RELEASE Controller.Close");
        return RPC_E_DISCONNECTED;
    }
    if (CONTROLLER(self)->closed) {
        /* A controller the browser process took with it is closed already; closing it again is
         * harmless. */
        log_line("Controller.Close (already closed)");
        return S_OK;
    }
    /* The runtime's reference goes in this call, so if the host holds no reference of its own the
       controller is released when it returns. */
    close_controller(CONTROLLER(self), "Controller.Close");
    return S_OK;
}
/* ICoreWebView2Controller2::put_DefaultBackgroundColor after creation: the page may already have
 * been drawn on white; ICoreWebView2ControllerOptions3 sets the colour "early, preventing a white
 * flash". Logged as set late. */
static HRESULT STDMETHODCALLTYPE controller_put_DefaultBackgroundColor(ICoreWebView2Controller2* self, COREWEBVIEW2_COLOR color)
{
    ENTER(self, "Controller.put_DefaultBackgroundColor");
    log_line("Controller.put_DefaultBackgroundColor %u %u %u %u after creation", color.A, color.R, color.G, color.B);
    return S_OK;
}

/* Options have no controller yet and so no closed flag; they can be used until the host releases
   them. */
static HRESULT STDMETHODCALLTYPE options_get_DefaultBackgroundColor(ICoreWebView2ControllerOptions3* self, COREWEBVIEW2_COLOR* out)
{
    ENTER(self, "ControllerOptions.get_DefaultBackgroundColor");
    *out = ((ControllerOptions*)self)->background;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE options_put_DefaultBackgroundColor(ICoreWebView2ControllerOptions3* self, COREWEBVIEW2_COLOR color)
{
    ENTER(self, "ControllerOptions.put_DefaultBackgroundColor");
    ((ControllerOptions*)self)->background = color;
    ((ControllerOptions*)self)->background_set = TRUE;
    return S_OK;
}

/* ---- environment -------------------------------------------------------------------------- */

static Environment* g_environment; /* the newest */
/* A controller and its view share one number, so "Controller 2 freed" and "WebView 2 freed" in the
   log belong together. */
static int g_next_object_id = 1;

/* Carries the request over to the timer. It holds the reference on the handler that
   start_controller took, and finish_controller gives it back in both of its outcomes. */
typedef struct ControllerTask {
    HWND parent;
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler;
} ControllerTask;

/* Builds the controller, view and settings, links them, and only then calls the host. In
   "no-controller" mode it calls the handler with a failure and no object instead. */
static void finish_controller(void* data)
{
    ControllerTask* task = data;
    const char* mode = getenv("ORVELLA_STANDIN_MODE");
    if (mode && strcmp(mode, "no-controller") == 0) {
        task->handler->lpVtbl->Invoke(task->handler, E_FAIL, NULL);
        task->handler->lpVtbl->Release(task->handler);
        free(task);
        return;
    }
    Controller* controller = new_obj(sizeof(Controller), &g_controller_vtbl, g_controller_iids, "Controller");
    WebView* view = new_obj(sizeof(WebView), &g_view_vtbl, g_view_iids, "WebView");
    controller->obj.id = view->obj.id = g_next_object_id++;
    controller->view = view;
    view->controller = controller;
    /* The link that makes the view fail once the controller is closed. The settings get the same
       one. */
    view->obj.closed = &controller->closed;
    view->settings = new_obj(sizeof(Settings), &g_settings_vtbl, g_settings_iids, "Settings");
    view->settings->obj.closed = &controller->closed;
    view->parent = task->parent;
    /* From now on the script plays against this view, so after a browser exit its remaining steps
       go to the web view the host made to recover. */
    g_view = view;
    g_parent = task->parent;
    /* Listed for browser_exit, which goes through this table; it has room for 16 controllers in
       one run. */
    if (g_controller_count < 16)
        g_controllers[g_controller_count++] = controller;
    /* Comes before the host is called, because hosts tend to set bounds and visibility inside the
       handler, and those calls refer to the controller registered here. */
    standin_window_create(controller, task->parent);
    /* The handler gets the controller as an argument; it adds its own reference if it keeps it. */
    task->handler->lpVtbl->Invoke(task->handler, S_OK, (ICoreWebView2Controller*)controller);
    task->handler->lpVtbl->Release(task->handler);
    free(task);
}

/* Both ways to create a controller meet here. The handler is kept alive by a reference and called
   10 milliseconds later, so the host never gets its answer inside the creating call. */
static void start_controller(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    ControllerTask* task = calloc(1, sizeof *task);
    task->parent = parent;
    task->handler = handler;
    handler->lpVtbl->AddRef(handler);
    later(10, finish_controller, task);
}

static HRESULT STDMETHODCALLTYPE environment_CreateCoreWebView2Controller(
    ICoreWebView2Environment10* self, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    ENTER(self, "CreateCoreWebView2Controller");
    /* Logs whether the parent is a real window, but goes on either way; judging it is left to the
       test. */
    log_line("CreateCoreWebView2Controller parent=%d options=0", IsWindow(parent) ? 1 : 0);
    if (!handler)
        return E_POINTER;
    start_controller(parent, handler);
    return S_OK;
}
/* Gives a fresh options object, whose first reference is the host's. */
static HRESULT STDMETHODCALLTYPE environment_CreateCoreWebView2ControllerOptions(ICoreWebView2Environment10* self,
                                                                                 ICoreWebView2ControllerOptions** out)
{
    ENTER(self, "CreateCoreWebView2ControllerOptions");
    ControllerOptions* options = new_obj(sizeof(ControllerOptions), &g_controller_options_vtbl, g_controller_options_iids,
                                         "ControllerOptions");
    options->background = (COREWEBVIEW2_COLOR){255, 255, 255, 255}; /* white, the documented default */
    *out = (ICoreWebView2ControllerOptions*)options;
    return S_OK;
}
static HRESULT STDMETHODCALLTYPE environment_CreateCoreWebView2ControllerWithOptions(
    ICoreWebView2Environment10* self, HWND parent, ICoreWebView2ControllerOptions* options,
    ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler)
{
    ENTER(self, "CreateCoreWebView2ControllerWithOptions");
    const ControllerOptions* given = (const ControllerOptions*)options;
    /* The colour is only written to the log, for a test to see that it was set before creation.
       Options without a colour, or none at all, are logged as default. */
    if (given && given->background_set)
        log_line("CreateCoreWebView2Controller parent=%d options=1 background=%u %u %u %u", IsWindow(parent) ? 1 : 0,
                 given->background.A, given->background.R, given->background.G, given->background.B);
    else
        log_line("CreateCoreWebView2Controller parent=%d options=1 background=default", IsWindow(parent) ? 1 : 0);
    if (!handler)
        return E_POINTER;
    start_controller(parent, handler);
    return S_OK;
}

/* Reads the whole content at once and keeps a copy, so the stream is not needed afterwards and the
   host may release it when this returns. */
static HRESULT STDMETHODCALLTYPE environment_CreateWebResourceResponse(ICoreWebView2Environment10* self, IStream* content,
                                                                       int status, LPCWSTR reason, LPCWSTR headers,
                                                                       ICoreWebView2WebResourceResponse** out)
{
    ENTER(self, "CreateWebResourceResponse");
    (void)reason;
    Response* response = new_obj(sizeof(Response), &g_response_vtbl, g_response_iids, "Response");
    response->status = status;
    /* Missing headers become an empty text, so the field is a string in either case. */
    response->headers = utf8_line(headers ? headers : L"");
    if (content) {
        STATSTG stat;
        /* If the stream cannot tell its size the length stays 0 and the body is empty. */
        if (SUCCEEDED(content->lpVtbl->Stat(content, &stat, STATFLAG_NONAME)))
            response->length = stat.cbSize.LowPart;
        /* The extra zero byte ends the text even when the read brings less than the stated size,
           so the body can be used as a C string. */
        response->body = calloc(response->length + 1, 1);
        LARGE_INTEGER start = {0};
        ULONG read = 0;
        /* A host that has just written the stream leaves its position at the end, where a read
           would bring nothing. Going back to the start gives the whole content. */
        if (response->body && SUCCEEDED(content->lpVtbl->Seek(content, start, STREAM_SEEK_SET, NULL)))
            (void)content->lpVtbl->Read(content, response->body, response->length, &read);
    }
    *out = (ICoreWebView2WebResourceResponse*)response;
    return S_OK;
}
/* ICoreWebView2Environment5::BrowserProcessExited */
static HRESULT STDMETHODCALLTYPE environment_add_BrowserProcessExited(ICoreWebView2Environment10* self,
                                                                      ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                                      EventRegistrationToken* token)
{
    /* These handlers are kept by the environment and are released after the exit event was raised. */
    ENTER(self, "Environment.add_BrowserProcessExited");
    return add_handler(&((Environment*)self)->browser_exited, handler, token, "BrowserProcessExited");
}
static HRESULT STDMETHODCALLTYPE environment_remove_BrowserProcessExited(ICoreWebView2Environment10* self,
                                                                         EventRegistrationToken token)
{
    ENTER(self, "Environment.remove_BrowserProcessExited");
    return remove_handler(&((Environment*)self)->browser_exited, token, "BrowserProcessExited");
}

typedef struct EnvironmentTask {
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler;
} EnvironmentTask;

/* Answers the host's request for an environment. The first reference stays with g_environment as
   the runtime's own, next to whatever the host takes in its handler. */
static void finish_environment(void* data)
{
    EnvironmentTask* task = data;
    Environment* environment = new_obj(sizeof(Environment), &g_environment_vtbl, g_environment_iids, "Environment");
    g_environment = environment;
    task->handler->lpVtbl->Invoke(task->handler, S_OK, (ICoreWebView2Environment*)environment);
    task->handler->lpVtbl->Release(task->handler);
    free(task);
    /* The runtime's own reference goes when the browser process does (see browser_exit). */
}

/* ---- process failures --------------------------------------------------------------------- */

static void raise_process_failed(WebView* view, COREWEBVIEW2_PROCESS_FAILED_KIND kind, Handlers* list)
{
    ProcessFailedArgs* args = new_obj(sizeof(ProcessFailedArgs), &g_process_failed_vtbl, g_process_failed_iids,
                                      "ProcessFailedArgs");
    args->kind = kind;
    log_line("ProcessFailed kind=%d", (int)kind);
    /* For the view's own list a closed controller silences the handlers as usual. The saved copy
       is raised after the close, so with the same check no handler would hear of the exit. */
    raise(list, view, args, list == &view->process_failed ? &view->controller->closed : NULL);
    RELEASE(args);
}

static void raise_browser_exited(void* data)
{
    Environment* environment = data;
    ExitedArgs* args = new_obj(sizeof(ExitedArgs), &g_exited_vtbl, g_exited_iids, "BrowserProcessExitedArgs");
    log_line("BrowserProcessExited");
    /* No closed flag is passed: at this point the controllers are closed, and the event is about
       the environment. */
    raise(&environment->browser_exited, environment, args, NULL);
    RELEASE(args);
    /* Nothing more can come from this environment, so its handlers are dropped first and then the
       runtime's reference to the object itself. */
    release_handlers(&environment->browser_exited);
    RELEASE(environment);
}

/* COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED: "The WebView automatically moves to the
 * Closed state. The app has to recreate a new WebView to recover from this failure". The
 * environment then raises BrowserProcessExited (ICoreWebView2Environment5), "after all resources
 * have been released". */
static void browser_exit(void)
{
    log_line("browser process exited");
    for (int i = 0; i < g_controller_count; ++i) {
        Controller* controller = g_controllers[i];
        /* A controller the host has closed itself gets no failure event. */
        if (controller->closed)
            continue;
        WebView* view = controller->view;
        /* The handlers still hear of it: the list is kept past the close that releases them. */
        Handlers heard = view->process_failed;
        /* The close below releases the references of the view's list. These extra ones keep the
           handlers alive until they have been told, and release_handlers gives them back. */
        for (int h = 0; h < heard.count; ++h)
            IUnknown_AddRef(heard.items[h]);
        /* Keeps the view from ending inside close_controller, so the handlers get a sender that is
           not yet released. Its methods fail all the same, because the controller is closed. */
        ADDREF(view);
        close_controller(controller, "controller closed by the browser process exit");
        raise_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, &heard);
        release_handlers(&heard);
        RELEASE(view);
    }
    /* Taken out of the global first, so a second exit does not announce the same environment
       again. A host that makes a new environment before the timer fires is not disturbed, because
       the timer has the old pointer. */
    if (g_environment) {
        Environment* environment = g_environment;
        g_environment = NULL;
        /* The delay puts BrowserProcessExited after the ProcessFailed handlers of all views have
           returned. */
        later(20, raise_browser_exited, environment);
    }
}

/* COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED: "A new render process is created
 * automatically and navigated to an error page. You can use the Reload method to try to reload
 * the page that failed." The error page is a document of its own; the source stays. */
static void render_process_exited(WebView* view)
{
    /* Gives up a navigation under way; its timer will find that it is no longer the pending one. */
    view->pending = 0;
    /* A new number makes the old page's timers and undelivered posts fall away. The text is not a
       web address, so it does not use up a navigation that the script wants to fail. */
    view->doc = new_document("error-page");
    log_line("error page doc=%d", view->doc);
    destroy_frames_of(view);
    raise_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, &view->process_failed);
}

/* ---- playing the script ------------------------------------------------------------------- */

static void play_step(void* data);

static void start_playing(void* data)
{
    (void)data;
    /* A second start would run two chains of steps side by side. */
    if (g_playing)
        return;
    g_playing = TRUE;
    later(1, play_step, NULL);
}

/* Makes the arguments of a message. The text is NULL for one that is not a string, and that is
   what makes TryGetWebMessageAsString fail. */
static MessageArgs* message_args(const char* source, const char* text, const char* json)
{
    MessageArgs* args = new_obj(sizeof(MessageArgs), &g_message_vtbl, g_message_iids, "WebMessageReceivedArgs");
    args->source = wide(source);
    args->text = text ? wide(text) : NULL;
    args->json = wide(json ? json : "null");
    return args;
}

/* Splits "word rest": returns rest (or "") and ends the word. */
static char* split(char* line)
{
    /* Only the first space counts, and it is overwritten, so both parts stay in the caller's
       buffer and must not be freed. "frame 2 0 x" becomes "frame" and "2 0 x". Without a space the
       rest is the empty end of the line. */
    char* space = strchr(line, ' ');
    if (!space)
        return line + strlen(line);
    *space = 0;
    return space + 1;
}

/* FALSE before the first controller exists and after the current one was closed. */
static BOOL view_alive(WebView* view) { return view && !view->controller->closed; }

/* A message from a document: <source> is the sending document's own address, which the runtime
 * reports as the message's Source (ICoreWebView2WebMessageReceivedEventArgs::get_Source), whatever
 * the view shows. */
static void send_message(Handlers* list, void* sender, const BOOL* closed, char* rest, BOOL json)
{
    /* Cuts the line in place, after which rest holds the source alone. That is why rest is what
       goes in as the sender's address below. */
    char* body = split(rest);
    /* Escapes are undone in the body only. It can so carry line breaks although a step is a single
       line. */
    char* text = unescape(body);
    MessageArgs* args = message_args(rest, json ? NULL : text, json ? text : NULL);
    raise(list, sender, args, closed);
    RELEASE(args);
    free(text);
}

/* Also finds frames that are destroyed or released, since they stay in the table. Callers that
   need a live frame have to look at destroyed. */
static Frame* frame_by_id(int id)
{
    Frame* frame = id > 0 && id <= MAX_FRAMES ? g_frames[id] : NULL;
    if (!frame)
        log_line("STANDIN-FAULT no frame %d", id);
    return frame;
}

static void request_permission(WebView* view, Frame* frame, int kind, const char* uri)
{
    /* The state is left at zero, so the log shows state=0 when no handler decided. */
    PermissionArgs* args = new_obj(sizeof(PermissionArgs), &g_permission_vtbl, g_permission_iids, "PermissionRequestedArgs");
    args->kind = (COREWEBVIEW2_PERMISSION_KIND)kind;
    args->uri = wide(uri);
    args->saves = TRUE;
    /* ICoreWebView2PermissionRequestedEventArgs2::Handled: the frame's handlers run first; unless
     * one of them sets Handled, the web view's run too. */
    if (frame)
        raise(&frame->permission, frame, args, &view->controller->closed);
    /* Asked again here because the frame's handlers may have set it. Without a frame it is still
       FALSE and the view's handlers run. */
    if (!args->handled)
        raise(&view->permission, view, args, &view->controller->closed);
    /* Tells in the log which frame asked; for the top document the addition stays empty. */
    char where[32] = "";
    if (frame)
        snprintf(where, sizeof where, " frame=%d", frame->id);
    log_line("permission kind=%d uri=%s state=%d saves=%d%s", kind, uri, (int)args->state, args->saves ? 1 : 0, where);
    RELEASE(args);
}

/* A request for <uri>. <origin> is the Origin header (a fetch), or NULL (a navigation). */
static void request_resource(WebView* view, const char* uri, const char* origin,
                             COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kind)
{
    const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context =
        origin ? COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
    /* One fitting filter is enough. Several that fit do not raise the event more than once. */
    BOOL filtered = FALSE;
    for (int i = 0; i < view->filter_count; ++i) {
        const Filter* filter = &view->filters[i];
        if (!glob_match(filter->pattern, uri))
            continue;
        if (filter->context != COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL && filter->context != context)
            continue;
        /* A legacy filter fits documents only, a newer one any kind in its mask. A worker's fetch
           with nothing but a legacy filter for its address is logged as unfiltered and the host
           does not hear of it. */
        if (filter->legacy ? kind == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT : (filter->kinds & (UINT)kind) != 0)
            filtered = TRUE;
    }
    if (!filtered) {
        log_line("resource %s unfiltered", uri);
        return;
    }
    /* Custom schemes "participate in CORS": a request with an Origin header other than the
     * target's own origin passes only when AllowedOrigins names it, and that list means nothing
     * for a scheme without an authority (its origins are opaque). */
    const Scheme* scheme = scheme_of(uri);
    /* Concerns fetches to a registered custom scheme. Navigations carry no origin, and fetches to
       web addresses are not checked here. */
    if (origin && scheme) {
        char target[256];
        origin_of(uri, target, sizeof target);
        /* A page may read from its own origin. Two opaque origins are both written "null" but are
           not the same, so that text is not accepted as a match. */
        BOOL allowed = strcmp(origin, "null") != 0 && strcmp(origin, target) == 0;
        /* Runs only if the request is not allowed yet and the scheme has an authority. An entry
           matches as "*" or by being equal to the origin, letter for letter. */
        for (int i = 0; !allowed && scheme->authority && i < scheme->origin_count; ++i)
            allowed = strcmp(scheme->origins[i], "*") == 0 || strcmp(scheme->origins[i], origin) == 0;
        if (!allowed) {
            log_line("resource %s refused origin=%s", uri, origin);
            return;
        }
    }
    ResourceArgs* args = new_obj(sizeof(ResourceArgs), &g_resource_vtbl, g_resource_iids, "WebResourceRequestedArgs");
    args->request = new_obj(sizeof(Request), &g_request_vtbl, g_request_iids, "Request");
    args->request->uri = wide(uri);
    args->request->origin = origin ? _strdup(origin) : NULL;
    args->kind = kind;
    /* The answer has to be put while the handlers run: it is looked for right after this line, and
       GetDeferral is one of the methods that answer E_NOTIMPL. */
    raise(&view->resource, view, args, &view->controller->closed);
    if (args->response) {
        log_line("resource %s status=%d length=%lu", uri, args->response->status, args->response->length);
        /* What a document shows, on one line, for the tests to read. */
        if (!origin && args->response->body && args->response->body[0]) {
            /* Changes the stored body itself, which is harmless at this point, as the length has
               been logged and nothing else reads the body afterwards. */
            for (char* c = args->response->body; *c; ++c)
                if (*c == '\n' || *c == '\r')
                    *c = ' ';
            log_line("resource-body %s %s", uri, args->response->body);
        }
    } else
        log_line("resource %s unanswered", uri);
    /* Gives back the reference from new_obj. A host that took the request with get_Request has one
       of its own. */
    RELEASE(args->request);
    if (args->response)
        RELEASE(args->response);
    RELEASE(args);
}

/* The steps, one a line:
 *   message <source> <id>\n<json>     a string message from the top document at <source>
 *   json-message <source> <json>      a message that is not a string
 *   frame <id> <parent id|0> <address>      a frame in the top document (0) or in another frame
 *   in-frame <id> <source> <text>     a message from that frame
 *   frame-message <source> <text>     from frame 1, a first-level frame made on first use
 *   frame-destroy <id>                the frame (and its own frames) removed
 *   check-frames                      logs each frame: destroyed, freed
 *   permission <kind> <uri>           a permission request of the top document
 *   frame-permission <id> <kind> <uri>
 *   resource <uri>                    a navigation request of the main frame
 *   fetch <main|worker> <uri>         a fetch with the top document's Origin, from the page or a
 *                                     service worker
 *   navigate-to <uri>                 the page goes elsewhere by itself (the whole sequence)
 *   navigation-start <uri> / redirect <uri> / navigation-commit   the same, held open in between
 *   process-failed <kind>             COREWEBVIEW2_PROCESS_FAILED_KIND (0: the browser process)
 *   fail-navigations <count> <web error status> <http status> <success 0|1>
 *                                     the next <count> navigations to an http(s) address end so:
 *                                     with http status 0 no response came (the error page, or the
 *                                     blank page, commits); otherwise the server answered with it
 *   unresponsive <count> <ms>         the hang report, repeated while the document stays
 *   new-window <uri>, minimize, sys-minimize, power-resume, dpi-changed <dpi> <w> <h>, key <vk> <kind>,
 *   client-size, wait <ms>, await <file>, close, mark <text> */
static void play_step(void* data)
{
    (void)data;
    /* The end of the chain: no new timer is set. The log line tells the test that every step has
       had its turn. */
    if (g_next_step >= g_step_count) {
        log_line("script done");
        return;
    }
    /* A copy, because split writes into the line and a step that is repeated has to find its
       original text the next time. */
    char* step = _strdup(g_steps[g_next_step++]);
    char* rest = split(step);
    /* The pause before the next step unless this one asks for another. It lets short timers, such
       as a post or a completion, arrive in between. */
    UINT next_delay = 20;
    WebView* view = g_view;
    /* Most steps need an open web view. Without one they are logged and skipped, and the script
       goes on, so the steps named here can still wait for a recovery or look at what is left after
       a close. */
    if (!view_alive(view) && strcmp(step, "wait") != 0 && strcmp(step, "mark") != 0 && strcmp(step, "close") != 0
        && strcmp(step, "await") != 0 && strcmp(step, "check-frames") != 0 && strcmp(step, "client-size") != 0) {
        log_line("step %s: no web view", step);
    } else if (strcmp(step, "message") == 0 || strcmp(step, "json-message") == 0) {
        send_message(&view->message, view, &view->controller->closed, rest, strcmp(step, "json-message") == 0);
    } else if (strcmp(step, "frame") == 0) {
        int id = 0, parent = 0, used = 0;
        /* %n stores how many characters were read up to there, which is where the address begins.
           For "2 1 page" that is 4, and rest + 4 is "page". */
        sscanf(rest, "%d %d %n", &id, &parent, &used);
        create_frame(view, id, parent, rest + used);
    } else if (strcmp(step, "frame-message") == 0 || strcmp(step, "in-frame") == 0) {
        Frame* frame = NULL;
        if (strcmp(step, "frame-message") == 0) {
            char source[512];
            /* Copies the first word only, leaving rest whole, because send_message splits source
               and text itself. */
            snprintf(source, sizeof source, "%.*s", (int)strcspn(rest, " "), rest);
            /* The frame is made with the sender's address when it is first needed. Later messages
               use the same frame, whatever source they name. */
            frame = g_frames[1] ? g_frames[1] : create_frame(view, 1, 0, source);
        } else {
            /* Cuts the frame number off, so that what remains is source and text, the form the
               other message steps have. */
            char* after = split(rest);
            frame = frame_by_id(atoi(rest));
            rest = after;
        }
        /* A message to a frame that is gone or that nobody listens to is logged as such, so a test
           can tell a host that did not subscribe from one that ignored the message. */
        if (frame && frame->destroyed)
            log_line("frame %d is destroyed", frame->id);
        else if (frame && frame->message.count == 0)
            log_line("frame %d message unheard", frame->id);
        else if (frame)
            send_message(&frame->message, frame, &view->controller->closed, rest, FALSE);
    } else if (strcmp(step, "frame-destroy") == 0) {
        Frame* frame = frame_by_id(atoi(rest));
        if (frame)
            destroy_frame(frame);
    } else if (strcmp(step, "check-frames") == 0) {
        /* Reports on all frames ever made. One that is destroyed=1 but freed=0 is still held by
           the host. */
        for (int i = 1; i <= MAX_FRAMES; ++i)
            if (g_frames[i])
                log_line("frame %d destroyed=%d freed=%d", i, g_frames[i]->destroyed ? 1 : 0, g_frames[i]->obj.released ? 1 : 0);
    } else if (strcmp(step, "permission") == 0) {
        /* After this rest is the kind and uri the remainder. The frame variant below has the frame
           number in front and so splits twice. */
        char* uri = split(rest);
        request_permission(view, NULL, atoi(rest), uri);
    } else if (strcmp(step, "frame-permission") == 0) {
        char* kind = split(rest);
        char* uri = split(kind);
        Frame* frame = frame_by_id(atoi(rest));
        if (frame)
            request_permission(view, frame, atoi(kind), uri);
    } else if (strcmp(step, "new-window") == 0) {
        NewWindowArgs* args = new_obj(sizeof(NewWindowArgs), &g_new_window_vtbl, g_new_window_iids, "NewWindowRequestedArgs");
        args->uri = wide(rest);
        raise(&view->new_window, view, args, &view->controller->closed);
        /* Logged after the handlers have run, so it shows their final decision. */
        log_line("new-window handled=%d window=%d", args->handled ? 1 : 0, args->new_window ? 1 : 0);
        RELEASE(args);
    } else if (strcmp(step, "process-failed") == 0) {
        /* The exits of the browser and of a render process have consequences beyond the event and
           are played in full. Any other kind just raises ProcessFailed. */
        const int kind = atoi(rest);
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED)
            browser_exit();
        else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED)
            render_process_exited(view);
        else
            raise_process_failed(view, (COREWEBVIEW2_PROCESS_FAILED_KIND)kind, &view->process_failed);
    } else if (strcmp(step, "unresponsive") == 0) {
        /* COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE: raised "every few seconds
         * until the process becomes responsive again"; a new document is a responsive one. */
        static int left, hung_doc;
        int count = 0, interval = 0;
        sscanf(rest, "%d %d", &count, &interval);
        /* The first turn of the step. On later turns left is above zero and the values in the line
           are not taken again. */
        if (left == 0) {
            left = count;
            hung_doc = view->doc;
        }
        /* Another document, or a navigation that has begun, means the host has reacted, and the
           remaining reports are dropped. */
        if (view->doc != hung_doc || view->pending) {
            log_line("unresponsive ended: the page was loaded again");
            left = 0;
        } else {
            raise_process_failed(view, COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE, &view->process_failed);
            /* "unresponsive 3 2000" raises the event three times, about two seconds apart: left
               goes from 3 to 2 and 1, each time repeating the step, and at 0 the script goes on
               after the usual pause. */
            if (--left > 0) {
                --g_next_step;
                next_delay = (UINT)interval;
            }
        }
    } else if (strcmp(step, "resource") == 0) {
        request_resource(view, rest, NULL, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
    } else if (strcmp(step, "fetch") == 0) {
        char* uri = split(rest);
        char origin[256];
        /* The origin is that of the page shown now. An opaque one is passed as the text "null",
           not as a NULL pointer, so the request still counts as a fetch. */
        origin_of(g_doc_address[view->doc], origin, sizeof origin);
        request_resource(view, uri, origin,
                         strcmp(rest, "worker") == 0 ? COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_SERVICE_WORKER
                                                     : COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
    } else if (strcmp(step, "fail-navigations") == 0) {
        int count = 0, error = 0, http = 0, success = 0;
        /* Numbers missing from the line stay 0. A new step replaces whatever is left of an earlier
           count. */
        sscanf(rest, "%d %d %d %d", &count, &error, &http, &success);
        g_fail_count = count;
        g_fail_error = (COREWEBVIEW2_WEB_ERROR_STATUS)error;
        g_fail_http = http;
        g_fail_success = success != 0;
    } else if (strcmp(step, "navigate-to") == 0) {
        begin_navigation(view, rest, FALSE);
        /* A navigation takes about 50 milliseconds to complete, so the next step finds the new
           page in place. */
        next_delay = 120;
    } else if (strcmp(step, "navigation-start") == 0) {
        /* Returns with the navigation still open, so the steps that follow run between
           NavigationStarting and the commit. */
        begin_navigation(view, rest, TRUE);
    } else if (strcmp(step, "redirect") == 0) {
        redirect_navigation(view, rest);
    } else if (strcmp(step, "navigation-commit") == 0) {
        commit_navigation(view, view->pending);
        /* Long enough for the two events that follow a commit, about 20 milliseconds. */
        next_delay = 60;
    } else if (strcmp(step, "minimize") == 0) {
        ShowWindow(g_parent, SW_MINIMIZE);
    } else if (strcmp(step, "power-resume") == 0) {
        /* The computer woke up: the system broadcasts WM_POWERBROADCAST PBT_APMRESUMEAUTOMATIC to
         * every top-level window (WM_POWERBROADCAST, Power Management). */
        SendMessageW(g_parent, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    } else if (strcmp(step, "sys-minimize") == 0) {
        /* Goes through the window procedure as a system command, the way the title bar button
           does, while the minimize step changes the window's state directly. A host may treat the
           two differently. */
        SendMessageW(g_parent, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (strcmp(step, "dpi-changed") == 0) {
        /* dpi-changed <dpi> <width> <height>: the window moved to a monitor of another scale. */
        int dpi = 0, width = 0, height = 0;
        /* The new size comes from the script and the corner from the window itself. A window at
           100, 50 with 800 and 600 gets the suggestion 100, 50, 900, 650. */
        sscanf(rest, "%d %d %d", &dpi, &width, &height);
        RECT window;
        GetWindowRect(g_parent, &window);
        RECT suggested = {window.left, window.top, window.left + width, window.top + height};
        /* Both halves of the first parameter carry the new value, as the message defines it. The
           rectangle is a local variable, which is fine because SendMessage returns only after the
           window has handled it. */
        SendMessageW(g_parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), (LPARAM)&suggested);
    } else if (strcmp(step, "key") == 0) {
        /* key <virtual key> <COREWEBVIEW2_KEY_EVENT_KIND>: a key pressed in the page. */
        KeyArgs* args = new_obj(sizeof(KeyArgs), &g_key_vtbl, g_key_iids, "AcceleratorKeyPressedArgs");
        unsigned key = 0, kind = 0;
        sscanf(rest, "%u %u", &key, &kind);
        args->key = key;
        args->kind = (COREWEBVIEW2_KEY_EVENT_KIND)kind;
        /* The controller is the sender of this event and not the view, as its subscription is made
           on the controller. */
        raise(&view->controller->keys, view->controller, args, &view->controller->closed);
        log_line("key %u %u handled=%d", key, kind, args->handled ? 1 : 0);
        RELEASE(args);
    } else if (strcmp(step, "client-size") == 0) {
        RECT client;
        GetClientRect(g_parent, &client);
        /* A client rectangle starts at 0, 0, so right and bottom are its width and height. */
        log_line("client-size %ld %ld", client.right, client.bottom);
    } else if (strcmp(step, "wait") == 0) {
        next_delay = (UINT)atoi(rest);
    } else if (strcmp(step, "await") == 0) {
        /* await <file>: the test has done its part once the file exists in the working folder. */
        static DWORD started;
        /* The time of the first look, kept over the repeats. 0 means that no wait is running. */
        if (!started)
            started = GetTickCount();
        /* Looks again with each turn of the step, every 20 milliseconds or so, for at most 30
           seconds. The difference of two tick counts stays right even when the counter wraps
           round. */
        if (GetFileAttributesA(rest) == INVALID_FILE_ATTRIBUTES && GetTickCount() - started < 30000) {
            --g_next_step; /* this step again */
        } else {
            /* The file is looked for once more to tell the two ends apart, and the clock is reset
               so that the next await has its full time. */
            log_line("await %s %s", rest, GetFileAttributesA(rest) == INVALID_FILE_ATTRIBUTES ? "timed out" : "done");
            started = 0;
        }
    } else if (strcmp(step, "close") == 0) {
        /* Posted and not sent, so the host closes its window from its message loop, after this
           step has returned, and not in the middle of it. */
        PostMessageW(g_parent, WM_CLOSE, 0, 0);
    } else if (strcmp(step, "mark") == 0) {
        log_line("mark %s", rest);
    } else {
        log_line("unknown step %s", step);
    }
    /* rest and the other parts point into this copy, so it is freed after the last use of them. */
    free(step);
    /* The next timer is set only when this step is done, so steps do not overlap, even if a
       handler runs a message loop of its own. */
    later(next_delay, play_step, NULL);
}

/* ---- vtables and the export --------------------------------------------------------------- */

static void build_vtables(void)
{
    /* Each table is filled with defaults first and then gets its real methods. A method written
       above but not assigned here would answer E_NOTIMPL. */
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

    /* The view's table is of the newest interface it claims, so a host asking for any older one
       finds its methods at the same slots. */
    fill_vtbl(&g_view_vtbl, sizeof g_view_vtbl);
    g_view_vtbl.get_Settings = view_get_Settings;
    g_view_vtbl.get_Source = view_get_Source;
    g_view_vtbl.Navigate = view_Navigate;
    g_view_vtbl.NavigateToString = view_NavigateToString;
    g_view_vtbl.Reload = view_Reload;
    g_view_vtbl.AddScriptToExecuteOnDocumentCreated = view_AddScriptToExecuteOnDocumentCreated;
    g_view_vtbl.ExecuteScript = view_ExecuteScript;
    g_view_vtbl.PostWebMessageAsJson = view_PostWebMessageAsJson;
    g_view_vtbl.AddWebResourceRequestedFilter = view_AddWebResourceRequestedFilter;
    g_view_vtbl.AddWebResourceRequestedFilterWithRequestSourceKinds = view_AddWebResourceRequestedFilterWithRequestSourceKinds;
    g_view_vtbl.OpenDevToolsWindow = view_OpenDevToolsWindow;
/* Assigns both halves of a pair that VIEW_EVENT has made, so an event cannot be left with an add
   and no remove. */
#define SET_VIEW_EVENT(name)                      \
    g_view_vtbl.add_##name = view_add_##name;     \
    g_view_vtbl.remove_##name = view_remove_##name
    SET_VIEW_EVENT(WebMessageReceived);
    SET_VIEW_EVENT(FrameCreated);
    SET_VIEW_EVENT(NavigationStarting);
    SET_VIEW_EVENT(SourceChanged);
    SET_VIEW_EVENT(ContentLoading);
    SET_VIEW_EVENT(DOMContentLoaded);
    SET_VIEW_EVENT(NavigationCompleted);
    SET_VIEW_EVENT(NewWindowRequested);
    SET_VIEW_EVENT(ProcessFailed);
    SET_VIEW_EVENT(WebResourceRequested);
    SET_VIEW_EVENT(PermissionRequested);

    fill_vtbl(&g_frame_vtbl, sizeof g_frame_vtbl);
    g_frame_vtbl.get_Name = frame_get_Name;
    g_frame_vtbl.IsDestroyed = frame_IsDestroyed;
    g_frame_vtbl.get_FrameId = frame_get_FrameId;
    g_frame_vtbl.PostWebMessageAsJson = frame_PostWebMessageAsJson;
#define SET_FRAME_EVENT(name)                      \
    g_frame_vtbl.add_##name = frame_add_##name;    \
    g_frame_vtbl.remove_##name = frame_remove_##name
    SET_FRAME_EVENT(WebMessageReceived);
    SET_FRAME_EVENT(Destroyed);
    SET_FRAME_EVENT(PermissionRequested);
    SET_FRAME_EVENT(FrameCreated);

    /* Used for messages from the top document and from frames alike, since message_args makes
       both. */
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
    g_permission_vtbl.get_Handled = permission_get_Handled;
    g_permission_vtbl.put_Handled = permission_put_Handled;
    g_permission_vtbl.get_SavesInProfile = permission_get_SavesInProfile;
    g_permission_vtbl.put_SavesInProfile = permission_put_SavesInProfile;

    fill_vtbl(&g_new_window_vtbl, sizeof g_new_window_vtbl);
    g_new_window_vtbl.get_Uri = new_window_get_Uri;
    g_new_window_vtbl.put_Handled = new_window_put_Handled;
    g_new_window_vtbl.get_Handled = new_window_get_Handled;
    g_new_window_vtbl.put_NewWindow = new_window_put_NewWindow;

    fill_vtbl(&g_process_failed_vtbl, sizeof g_process_failed_vtbl);
    g_process_failed_vtbl.get_ProcessFailedKind = process_failed_get_Kind;

    /* This table and those of completion, content loading and DOM loading all stand before a
       NavigationArgs. Their getters cast to it, so objects with these tables have to come from
       navigation_args. */
    fill_vtbl(&g_starting_vtbl, sizeof g_starting_vtbl);
    g_starting_vtbl.get_Uri = starting_get_Uri;
    g_starting_vtbl.get_IsUserInitiated = starting_get_IsUserInitiated;
    g_starting_vtbl.get_IsRedirected = starting_get_IsRedirected;
    g_starting_vtbl.get_Cancel = starting_get_Cancel;
    g_starting_vtbl.put_Cancel = starting_put_Cancel;
    g_starting_vtbl.get_NavigationId = starting_get_NavigationId;
    fill_vtbl(&g_completed_vtbl, sizeof g_completed_vtbl);
    g_completed_vtbl.get_IsSuccess = completed_get_IsSuccess;
    g_completed_vtbl.get_WebErrorStatus = completed_get_WebErrorStatus;
    g_completed_vtbl.get_NavigationId = completed_get_NavigationId;
    g_completed_vtbl.get_HttpStatusCode = completed_get_HttpStatusCode;
    fill_vtbl(&g_source_changed_vtbl, sizeof g_source_changed_vtbl);
    g_source_changed_vtbl.get_IsNewDocument = source_changed_get_IsNewDocument;
    fill_vtbl(&g_content_loading_vtbl, sizeof g_content_loading_vtbl);
    g_content_loading_vtbl.get_IsErrorPage = content_loading_get_IsErrorPage;
    g_content_loading_vtbl.get_NavigationId = content_loading_get_NavigationId;
    fill_vtbl(&g_dom_loaded_vtbl, sizeof g_dom_loaded_vtbl);
    g_dom_loaded_vtbl.get_NavigationId = dom_loaded_get_NavigationId;

    fill_vtbl(&g_request_vtbl, sizeof g_request_vtbl);
    g_request_vtbl.get_Uri = request_get_Uri;
    g_request_vtbl.get_Method = request_get_Method;
    g_request_vtbl.get_Headers = request_get_Headers;
    fill_vtbl(&g_headers_vtbl, sizeof g_headers_vtbl);
    g_headers_vtbl.GetHeader = headers_GetHeader;
    g_headers_vtbl.Contains = headers_Contains;
    /* Only the status can be read back. Headers and content are taken when the response is made. */
    fill_vtbl(&g_response_vtbl, sizeof g_response_vtbl);
    g_response_vtbl.get_StatusCode = response_get_StatusCode;
    fill_vtbl(&g_resource_vtbl, sizeof g_resource_vtbl);
    g_resource_vtbl.get_Request = resource_get_Request;
    g_resource_vtbl.put_Response = resource_put_Response;
    g_resource_vtbl.get_ResourceContext = resource_get_ResourceContext;
    g_resource_vtbl.get_RequestedSourceKind = resource_get_RequestedSourceKind;

    fill_vtbl(&g_frame_created_vtbl, sizeof g_frame_created_vtbl);
    g_frame_created_vtbl.get_Frame = frame_created_get_Frame;

    fill_vtbl(&g_key_vtbl, sizeof g_key_vtbl);
    g_key_vtbl.get_KeyEventKind = key_get_KeyEventKind;
    g_key_vtbl.get_VirtualKey = key_get_VirtualKey;
    g_key_vtbl.get_Handled = key_get_Handled;
    g_key_vtbl.put_Handled = key_put_Handled;

    fill_vtbl(&g_exited_vtbl, sizeof g_exited_vtbl);
    g_exited_vtbl.get_BrowserProcessExitKind = exited_get_Kind;
    g_exited_vtbl.get_BrowserProcessId = exited_get_Id;

    /* Close is the one method here that tests the object itself instead of using ENTER. */
    fill_vtbl(&g_controller_vtbl, sizeof g_controller_vtbl);
    g_controller_vtbl.put_Bounds = controller_put_Bounds;
    g_controller_vtbl.put_IsVisible = controller_put_IsVisible;
    g_controller_vtbl.MoveFocus = controller_MoveFocus;
    g_controller_vtbl.get_CoreWebView2 = controller_get_CoreWebView2;
    g_controller_vtbl.NotifyParentWindowPositionChanged = controller_NotifyParentWindowPositionChanged;
    g_controller_vtbl.Close = controller_Close;
    g_controller_vtbl.add_AcceleratorKeyPressed = controller_add_AcceleratorKeyPressed;
    g_controller_vtbl.remove_AcceleratorKeyPressed = controller_remove_AcceleratorKeyPressed;
    g_controller_vtbl.put_DefaultBackgroundColor = controller_put_DefaultBackgroundColor;

    fill_vtbl(&g_controller_options_vtbl, sizeof g_controller_options_vtbl);
    g_controller_options_vtbl.get_DefaultBackgroundColor = options_get_DefaultBackgroundColor;
    g_controller_options_vtbl.put_DefaultBackgroundColor = options_put_DefaultBackgroundColor;

    /* Creating controllers and responses and hearing of the browser's exit is all the environment
       does; the other slots keep the default. */
    fill_vtbl(&g_environment_vtbl, sizeof g_environment_vtbl);
    g_environment_vtbl.CreateCoreWebView2Controller = environment_CreateCoreWebView2Controller;
    g_environment_vtbl.CreateWebResourceResponse = environment_CreateWebResourceResponse;
    g_environment_vtbl.add_BrowserProcessExited = environment_add_BrowserProcessExited;
    g_environment_vtbl.remove_BrowserProcessExited = environment_remove_BrowserProcessExited;
    g_environment_vtbl.CreateCoreWebView2ControllerOptions = environment_CreateCoreWebView2ControllerOptions;
    g_environment_vtbl.CreateCoreWebView2ControllerWithOptions = environment_CreateCoreWebView2ControllerWithOptions;
}

/* Reads the options as the runtime does: the arguments, the target version and the schemes. */
static void describe_options(ICoreWebView2EnvironmentOptions* options, char* out, size_t size, char* target, size_t target_size)
{
    /* Both results are valid empty strings before anything can go wrong, also for a host that
       passes no options. */
    out[0] = 0;
    target[0] = 0;
    if (!options)
        return;
    LPWSTR arguments = NULL;
    char* args_text = NULL;
    /* If the getter fails, args_text stays NULL and is logged as "?", which keeps a failure apart
       from empty arguments. */
    if (SUCCEEDED(options->lpVtbl->get_AdditionalBrowserArguments(options, &arguments))) {
        args_text = utf8_line(arguments ? arguments : L"");
        CoTaskMemFree(arguments);
    }
    LPWSTR version = NULL;
    /* A NULL version counts as an empty one: target stays empty, and the caller refuses the
       options for it. */
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &version)) && version) {
        char* text = utf8_line(version);
        snprintf(target, target_size, "%s", text);
        free(text);
        CoTaskMemFree(version);
    }
    char schemes[1024] = "";
    ICoreWebView2EnvironmentOptions4* options4 = NULL;
    /* Forgets the schemes of an earlier environment, so addresses are judged by the latest
       registrations only. */
    g_scheme_count = 0;
    /* Custom schemes came with a later version of the options interface. An object that does not
       know it is treated as having none. */
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, &IID_ICoreWebView2EnvironmentOptions4, (void**)&options4))) {
        UINT32 count = 0;
        ICoreWebView2CustomSchemeRegistration** list = NULL;
        if (SUCCEEDED(options4->lpVtbl->GetCustomSchemeRegistrations(options4, &count, &list))) {
            for (UINT32 i = 0; i < count; ++i) {
                /* There is room for four schemes; from the fifth on the last place is written
                   again. The log text below still names each one. */
                Scheme* scheme = g_scheme_count < 4 ? &g_schemes[g_scheme_count++] : &g_schemes[3];
                /* The place may hold a scheme from before, and its origin_count in particular has
                   to start at 0. */
                memset(scheme, 0, sizeof *scheme);
                LPWSTR name = NULL;
                list[i]->lpVtbl->get_SchemeName(list[i], &name);
                list[i]->lpVtbl->get_TreatAsSecure(list[i], &scheme->secure);
                list[i]->lpVtbl->get_HasAuthorityComponent(list[i], &scheme->authority);
                char* name_text = utf8_line(name);
                snprintf(scheme->name, sizeof scheme->name, "%s", name_text);
                UINT32 origin_count = 0;
                LPWSTR* origins = NULL;
                char origin_list[400] = "";
                if (SUCCEEDED(list[i]->lpVtbl->GetAllowedOrigins(list[i], &origin_count, &origins))) {
                    for (UINT32 o = 0; o < origin_count; ++o) {
                        char* origin = utf8_line(origins[o]);
                        /* The first eight origins are kept for the checks in request_resource,
                           while the list for the log goes on with all of them as far as it has
                           room. */
                        if (scheme->origin_count < 8)
                            snprintf(scheme->origins[scheme->origin_count++], sizeof scheme->origins[0], "%s", origin);
                        /* Appends at the current end of the text, with a comma unless it is the
                           first. snprintf gets the room that is left and cuts what does not fit. */
                        size_t used = strlen(origin_list);
                        snprintf(origin_list + used, sizeof origin_list - used, "%s%s", used ? "," : "", origin);
                        free(origin);
                        /* Each string is freed and after the loop the array too, because the
                           caller owns all the memory that a COM method returns. */
                        CoTaskMemFree(origins[o]);
                    }
                    CoTaskMemFree(origins);
                }
                size_t used = strlen(schemes);
                /* A scheme "app" open to every origin appears as
                   app(secure=1,authority=1,origins=*). */
                snprintf(schemes + used, sizeof schemes - used, "%s%s(secure=%d,authority=%d,origins=%s)", used ? "," : "",
                         name_text, scheme->secure ? 1 : 0, scheme->authority ? 1 : 0, origin_list);
                free(name_text);
                CoTaskMemFree(name);
                /* The registrations in the list come with a reference each, and the array that
                   held them is freed separately below. */
                list[i]->lpVtbl->Release(list[i]);
            }
            CoTaskMemFree(list);
        }
        options4->lpVtbl->Release(options4);
    }
    snprintf(out, size, "args=\"%s\" target=%s schemes=%s", args_text ? args_text : "?", target, schemes);
    free(args_text);
}

/* The only way in for the host. The call is logged in full first, then checked; errors are
   returned at once, and success means that the handler will be called later with the environment. */
__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
{
    char described[2048];
    char target[128];
    describe_options(options, described, sizeof described, target, sizeof target);
    char* folder = utf8_line(browser_folder);
    char* data = utf8_line(user_data_folder);
    DWORD apartment = 0;
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    /* The call fails on a thread that has not initialised COM, which leaves 0 and is logged as
       "none". Both kinds of single-threaded apartment count as "sta" and everything else as "mta". */
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier)))
        apartment = type == APTTYPE_STA || type == APTTYPE_MAINSTA ? 1 : 2;
    log_line("CreateCoreWebView2EnvironmentWithOptions browser=%s data=%s %s apartment=%s", folder, data, described,
             apartment == 1 ? "sta" : apartment == 2 ? "mta" : "none");
    free(folder);
    free(data);
    const char* mode = getenv("ORVELLA_STANDIN_MODE");
    /* Comes after the log line, so a test of the missing runtime can still see what the host asked
       for. */
    if (mode && strcmp(mode, "no-runtime") == 0)
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); /* what the loader says without a runtime */
    /* ICoreWebView2EnvironmentOptions::TargetCompatibleBrowserVersion: "the version of the browser
     * that is compatible with the host"; the SDK's own options object answers the SDK's target
     * version. A runtime cannot compare an empty version with its own and refuses it. */
    if (options && !target[0]) {
        log_line("TargetCompatibleBrowserVersion empty: refused");
        return E_INVALIDARG;
    }
    if (!handler)
        return E_POINTER;
    EnvironmentTask* task = calloc(1, sizeof *task);
    task->handler = handler;
    /* Keeps the handler alive until finish_environment has called it, since the host may release
       its own reference as soon as this returns. */
    handler->lpVtbl->AddRef(handler);
    later(10, finish_environment, task);
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance; (void)reserved;
    /* Done once per process. Threads that start or end later also come through here and are
       ignored. */
    if (reason == DLL_PROCESS_ATTACH) {
        /* Read before anything is logged. Later changes to the variable have no effect, unlike the
           mode, which is looked up at each use. */
        const char* log = getenv("ORVELLA_STANDIN_LOG");
        if (log)
            snprintf(g_log_path, sizeof g_log_path, "%s", log);
        /* Has to be finished before the host can call the export, because objects made with an
           empty table would crash on their first call. Loading the DLL does not return before this
           is done. */
        build_vtables();
        load_script();
        log_line("loaded");
    }
    return TRUE;
}
