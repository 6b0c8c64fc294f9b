/*
 * Describes the web engine's binary interface as plain structs, so that the host can call the
 * engine and be called by it. A call on an interface struct loads its table and jumps through one
 * entry, passing the struct itself as first argument; for objects the host makes, the engine takes
 * the same path in reverse. Member order is therefore the contract, and a later version of an
 * interface repeats the earlier slots before adding its own. Control starts at the exported
 * creation function, whose handler delivers an environment; that leads to a controller, then to
 * the web view with its settings and events.
 */
#pragma once
// The web engine's COM interfaces, as far as the window host uses them.
//
// Each interface is a pointer to a table of functions; slot numbers (0–2 are IUnknown's) and
// interface ids are fixed by the engine's published binary interface. The tables are plain
// structs so that every slot is checked at compile time with offsetof; a slot the host never
// calls keeps its place as a `Reserved` entry. Strings that the engine hands out are allocated
// with CoTaskMemAlloc and belong to the caller.
//
// Each interface struct has a member function for every slot the host (or its test double)
// calls, so that a call reads `view->Navigate(uri)`; handlers forward Invoke.
//
// Objects the host implements itself (completion and event handlers, the environment
// options, scheme registrations) fill the same tables.
//
// Every id and slot here was checked against two independent public declarations of the
// published interface (a .NET interop declaration and a Pascal translation of its type
// library, with the reference documentation for what each member means); the static_asserts
// at the end hold the slots.
#include <windows.h>

#include <objidl.h>

#include <cstddef>
#include <cstdint>

namespace zk::host::webview2::abi {

// The event token that add_* methods hand out and remove_* methods take.
struct EventToken {
  // Opaque to the host: it is filled in by the add_* call and handed back unchanged to the
  // matching remove_* call. The struct is eight bytes and travels by value there, so its size is
  // part of those signatures.
  std::int64_t value;
};

// A slot the host does not call. Implementations fill it with a function that answers
// E_NOTIMPL; on x64 one calling convention serves every signature.
using Reserved = HRESULT(STDMETHODCALLTYPE*)(void* self);

// The three IUnknown slots at the start of every table, typed for the interface `T`.
#define ZK_ABI_UNKNOWN_SLOTS(T)                                                    \
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(T * self, REFIID iid, void** object); \
  ULONG(STDMETHODCALLTYPE* AddRef)(T * self);                                      \
  ULONG(STDMETHODCALLTYPE* Release)(T * self)

// The member functions every interface struct has: the table pointer and IUnknown's calls,
// so that a counted owner can hold any of them.
#define ZK_ABI_INTERFACE(T, ...)                     \
  static constexpr GUID iid = __VA_ARGS__;           \
  const T##Table* table;                             \
  HRESULT QueryInterface(REFIID id, void** object) { \
    return table->QueryInterface(this, id, object);  \
  }                                                  \
  ULONG AddRef() { return table->AddRef(this); }     \
  ULONG Release() { return table->Release(this); }

// The tables and handlers name each other in both directions: a web view slot takes a handler, and
// that handler's Invoke takes a web view. These declarations break the circle, and they are enough
// because the signatures use the types through pointers. A table itself must still be complete
// before its interface struct, since the inline member functions there reach into it.
struct Environment;
struct EnvironmentOptions;
struct EnvironmentOptions4;
struct CustomSchemeRegistration;
struct Controller;
struct WebView;
struct WebView22;
struct Settings;
struct Settings3;
struct Deferral;
struct HttpHeadersIterator;
struct HttpRequestHeaders;
struct WebResourceRequest;
struct WebResourceResponse;
struct NavigationStartingArgs;
struct ContentLoadingArgs;
struct NewWindowRequestedArgs;
struct WebResourceRequestedArgs;
struct WebMessageReceivedArgs;
struct ProcessFailedArgs;
struct ProcessFailedArgs2;
struct NavigationCompletedArgs;
struct NavigationCompletedArgs2;
struct PermissionRequestedArgs;
struct EnvironmentCompletedHandler;
struct ControllerCompletedHandler;
struct AddScriptCompletedHandler;
struct NavigationStartingHandler;
struct ContentLoadingHandler;
struct NavigationCompletedHandler;
struct ExecuteScriptCompletedHandler;
struct NewWindowRequestedHandler;
struct WebResourceRequestedHandler;
struct WebMessageReceivedHandler;
struct DocumentTitleChangedHandler;
struct ProcessFailedHandler;
struct PermissionRequestedHandler;
struct ZoomFactorChangedHandler;
struct ServerCertificateErrorArgs;
struct ServerCertificateErrorHandler;
struct WebView14;
struct WebView19;

// ---- The environment and its options -------------------------------------------------------

struct EnvironmentTable {
  // Takes slots 0 to 2, so the next member is slot 3. Inserting, removing or reordering a member
  // below shifts what follows, and a call would then land in a different engine function with the
  // wrong arguments.
  ZK_ABI_UNKNOWN_SLOTS(Environment);
  // Creation is asynchronous: the HRESULT returned here tells whether it could be started, while
  // the controller, or the reason there is none, arrives later through the handler's Invoke.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (Environment* self, HWND parent, ControllerCompletedHandler* handler);
  // The new response comes back through the last parameter with a reference that the caller has to
  // release. It takes effect once it is handed to put_Response of the request's event arguments.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (Environment* self, IStream* content, int status_code, LPCWSTR reason, LPCWSTR headers,
   WebResourceResponse** response);
  // The version text is a fresh allocation for the caller; take_text in com_object.hpp converts
  // such a text and frees it in one step.
  HRESULT(STDMETHODCALLTYPE* get_BrowserVersionString)(Environment* self, LPWSTR* version);
};
// Holds the table pointer and no other data, so a pointer to it is the same pointer the engine
// uses. The host does not construct one; it receives it in EnvironmentCompletedHandler's Invoke
// and must add a reference to keep it after that call.
struct Environment {
  ZK_ABI_INTERFACE(Environment,
                   {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}})
  HRESULT CreateCoreWebView2Controller(HWND parent, ControllerCompletedHandler* handler) {
    // Passing `this` explicitly supplies the argument that a C++ virtual call would pass
    // implicitly. The forwarders test neither the object nor the table for null, so the pointer
    // has to be valid before the call.
    return table->CreateCoreWebView2Controller(this, parent, handler);
  }
  HRESULT CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                    LPCWSTR headers, WebResourceResponse** response) {
    // The arguments go through unchanged, and the HRESULT comes back unchanged, so the caller has
    // to check it before it uses `*response`.
    return table->CreateWebResourceResponse(this, content, status_code, reason, headers, response);
  }
  HRESULT get_BrowserVersionString(LPWSTR* version) {
    // On success `*version` belongs to the caller of this forwarder, not to the environment, and
    // outlives it if need be.
    return table->get_BrowserVersionString(this, version);
  }
};

// Here the roles are reversed: the host fills this table and the engine calls it. A getter
// therefore has to return text that the engine can free, which is what task_mem_copy produces; a
// pointer to a literal or to a std::wstring's buffer would break when the engine frees it.
struct EnvironmentOptionsTable {
  ZK_ABI_UNKNOWN_SLOTS(EnvironmentOptions);
  HRESULT(STDMETHODCALLTYPE* get_AdditionalBrowserArguments)
  (EnvironmentOptions* self, LPWSTR* value);
  // A setter takes a const text that stays with its caller, so an implementation that wants to
  // keep the value has to copy it before it returns.
  HRESULT(STDMETHODCALLTYPE* put_AdditionalBrowserArguments)
  (EnvironmentOptions* self, LPCWSTR value);
  HRESULT(STDMETHODCALLTYPE* get_Language)(EnvironmentOptions* self, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* put_Language)(EnvironmentOptions* self, LPCWSTR value);
  HRESULT(STDMETHODCALLTYPE* get_TargetCompatibleBrowserVersion)
  (EnvironmentOptions* self, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* put_TargetCompatibleBrowserVersion)
  (EnvironmentOptions* self, LPCWSTR value);
  // BOOL is the four-byte Windows integer, not C++ bool. An implementation writes all four bytes
  // through this pointer; writing a one-byte bool would leave the other three undefined for the
  // reader.
  HRESULT(STDMETHODCALLTYPE* get_AllowSingleSignOnUsingOSPrimaryAccount)
  (EnvironmentOptions* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_AllowSingleSignOnUsingOSPrimaryAccount)
  (EnvironmentOptions* self, BOOL value);
};
// Only three getters have forwarders, but that says nothing about which slots are in use. The
// engine goes through the table directly, so an implementation has to fill all eight own slots, 3
// to 10, with callable functions.
struct EnvironmentOptions {
  ZK_ABI_INTERFACE(EnvironmentOptions,
                   {0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}})
  HRESULT get_AdditionalBrowserArguments(LPWSTR* value) {
    return table->get_AdditionalBrowserArguments(this, value);
  }
  HRESULT get_Language(LPWSTR* value) { return table->get_Language(this, value); }
  HRESULT get_TargetCompatibleBrowserVersion(LPWSTR* value) {
    return table->get_TargetCompatibleBrowserVersion(this, value);
  }
};

// An interface of its own, not a longer EnvironmentOptions: its first own slot is again 3, with a
// different meaning. One host object that offers both needs two table pointers and has to answer
// QueryInterface with the one that fits the requested id, or the engine would read the language
// slots as scheme calls.
struct EnvironmentOptions4Table {
  ZK_ABI_UNKNOWN_SLOTS(EnvironmentOptions4);
  // The three stars are an out parameter for an array of interface pointers. By COM's rules the
  // implementation allocates the array with CoTaskMemAlloc and adds a reference to each element,
  // because the caller releases the elements and frees the array. With two schemes, `*count` is 2
  // and `*registrations` points at two pointers.
  HRESULT(STDMETHODCALLTYPE* GetCustomSchemeRegistrations)
  (EnvironmentOptions4* self, UINT32* count, CustomSchemeRegistration*** registrations);
  HRESULT(STDMETHODCALLTYPE* SetCustomSchemeRegistrations)
  (EnvironmentOptions4* self, UINT32 count, CustomSchemeRegistration** registrations);
};
// A caller reaches this from the options object through QueryInterface with this id; casting an
// EnvironmentOptions pointer would keep the wrong table.
struct EnvironmentOptions4 {
  ZK_ABI_INTERFACE(EnvironmentOptions4,
                   {0xac52d13f, 0x0d38, 0x475a, {0x9d, 0xca, 0x87, 0x65, 0x80, 0xd6, 0x79, 0x3e}})
  HRESULT GetCustomSchemeRegistrations(UINT32* count, CustomSchemeRegistration*** registrations) {
    // After a successful call the caller owns both levels, the references in the array and the
    // array's memory.
    return table->GetCustomSchemeRegistrations(this, count, registrations);
  }
};

// Filled by the host, one object for each scheme, and read by the engine. The scheme name has a
// getter and no setter, so it takes slot 3 alone and the get/put pairs after it start at even
// slots: 4 and 5, 6 and 7, 8 and 9.
struct CustomSchemeRegistrationTable {
  ZK_ABI_UNKNOWN_SLOTS(CustomSchemeRegistration);
  HRESULT(STDMETHODCALLTYPE* get_SchemeName)(CustomSchemeRegistration* self, LPWSTR* name);
  HRESULT(STDMETHODCALLTYPE* get_TreatAsSecure)(CustomSchemeRegistration* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_TreatAsSecure)(CustomSchemeRegistration* self, BOOL value);
  // Each origin is a text of its own and the array is one more allocation, so a list of three
  // origins means four CoTaskMemAlloc blocks for the caller to free.
  HRESULT(STDMETHODCALLTYPE* GetAllowedOrigins)
  (CustomSchemeRegistration* self, UINT32* count, LPWSTR** origins);
  // Here the array and its texts are input and remain the caller's, unlike those of
  // GetAllowedOrigins; the const in LPCWSTR marks the difference.
  HRESULT(STDMETHODCALLTYPE* SetAllowedOrigins)
  (CustomSchemeRegistration* self, UINT32 count, LPCWSTR* origins);
  HRESULT(STDMETHODCALLTYPE* get_HasAuthorityComponent)
  (CustomSchemeRegistration* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* put_HasAuthorityComponent)(CustomSchemeRegistration* self, BOOL value);
};
// The forwarders cover the reading half of the table, the calls that the engine's side makes on a
// registration; the setters still keep their places in the table.
struct CustomSchemeRegistration {
  ZK_ABI_INTERFACE(CustomSchemeRegistration,
                   {0xd60ac92c, 0x37a6, 0x4b26, {0xa3, 0x9e, 0x95, 0xcf, 0xe5, 0x90, 0x47, 0xbb}})
  HRESULT get_SchemeName(LPWSTR* name) { return table->get_SchemeName(this, name); }
  HRESULT get_TreatAsSecure(BOOL* value) { return table->get_TreatAsSecure(this, value); }
  HRESULT GetAllowedOrigins(UINT32* count, LPWSTR** origins) {
    // Passes the two out parameters on as they are; the caller should read `*origins` only after
    // success and only up to `*count`.
    return table->GetAllowedOrigins(this, count, origins);
  }
  HRESULT get_HasAuthorityComponent(BOOL* value) {
    return table->get_HasAuthorityComponent(this, value);
  }
};

// ---- The controller, the web view and its settings -----------------------------------------

// Why focus moves into the web view (MoveFocus).
enum class MoveFocusReason : int { kProgrammatic = 0, kNext = 1, kPrevious = 2 };

// Twenty-three own slots, 3 to 25, of which the host names twelve. The placeholders between them
// are what keeps the late members, such as Close at 24, at the engine's positions.
struct ControllerTable {
  ZK_ABI_UNKNOWN_SLOTS(Controller);
  HRESULT(STDMETHODCALLTYPE* get_IsVisible)(Controller* self, BOOL* visible);
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller* self, BOOL visible);
  HRESULT(STDMETHODCALLTYPE* get_Bounds)(Controller* self, RECT* bounds);
  // RECT goes by value, not by pointer. The compiler arranges the copy as the platform's calling
  // convention asks, which works only while the signature says so. The getter above takes a
  // pointer because it writes the rectangle.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller* self, RECT bounds);
  HRESULT(STDMETHODCALLTYPE* get_ZoomFactor)(Controller* self, double* factor);
  // The parameter has to stay a double: on x64 floating-point arguments travel in other registers
  // than integers, so a different type here would make the engine read an unrelated value.
  HRESULT(STDMETHODCALLTYPE* put_ZoomFactor)(Controller* self, double factor);
  // The engine writes the token on success. Keeping it matters if the handler is to be taken off
  // again through remove_ZoomFactorChanged, which has nothing else to identify it by.
  HRESULT(STDMETHODCALLTYPE* add_ZoomFactorChanged)
  (Controller* self, ZoomFactorChangedHandler* h, EventToken* token);
  HRESULT(STDMETHODCALLTYPE* remove_ZoomFactorChanged)(Controller* self, EventToken token);
  // One placeholder for slot 11, without which MoveFocus would slide from 12 to 11.
  Reserved slot11;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller* self, MoveFocusReason reason);
  // Ten entries from slot 13 end at 22, so the next member is 13 + 10 = 23. An array of function
  // pointers has no padding, which makes it equal to ten separate members.
  Reserved slot13_to_22[10];
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller* self);
  HRESULT(STDMETHODCALLTYPE* Close)(Controller* self);
  // Gives the web view in its first version, with a reference for the caller. Later versions such
  // as WebView14 are then asked for with QueryInterface on that pointer.
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller* self, WebView** web_view);
};
// The controller ties the web view to its parent window: size, visibility, focus and zoom are set
// here, while page content is handled by the WebView it returns. It arrives through
// ControllerCompletedHandler.
struct Controller {
  ZK_ABI_INTERFACE(Controller,
                   {0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}})
  HRESULT put_IsVisible(BOOL visible) { return table->put_IsVisible(this, visible); }
  HRESULT put_Bounds(RECT bounds) { return table->put_Bounds(this, bounds); }
  HRESULT get_ZoomFactor(double* factor) { return table->get_ZoomFactor(this, factor); }
  HRESULT put_ZoomFactor(double factor) { return table->put_ZoomFactor(this, factor); }
  // Registers the handler for changes of the factor. The event brings no number with it, so the
  // handler has to read the new one with get_ZoomFactor.
  HRESULT add_ZoomFactorChanged(ZoomFactorChangedHandler* h, EventToken* token) {
    return table->add_ZoomFactorChanged(this, h, token);
  }
  HRESULT MoveFocus(MoveFocusReason reason) { return table->MoveFocus(this, reason); }
  // Meant for moves of the parent window that leave the bounds within it unchanged, since
  // put_Bounds would then have nothing new to tell the engine.
  HRESULT NotifyParentWindowPositionChanged() {
    return table->NotifyParentWindowPositionChanged(this);
  }
  // Ends the web view's work. This is separate from Release, which gives up one reference and ends
  // nothing as long as others are held.
  HRESULT Close() { return table->Close(this); }
  HRESULT get_CoreWebView2(WebView** web_view) { return table->get_CoreWebView2(this, web_view); }
};

// Which requests a resource filter matches.
enum class ResourceContext : int { kAll = 0, kDocument = 1 };
// Which frames' requests a resource filter matches (flags).
enum class RequestSourceKinds : int { kDocument = 0x1, kAll = static_cast<int>(0xffffffff) };
// Which of the engine's processes failed.
enum class ProcessFailedKind : int {
  // The engine writes these as plain integers, so the values are fixed and must not be renumbered.
  // The enum has int as its fixed underlying type and can hold a number not listed here, so a
  // switch over it needs a branch for unknown kinds.
  kBrowserProcessExited = 0,
  kRenderProcessExited = 1,
  kRenderProcessUnresponsive = 2,
  kFrameRenderProcessExited = 3,
};

// The web view's own slots; ICoreWebView2_22 (below) extends the same table.
#define ZK_ABI_WEB_VIEW_SLOTS(T)                                                       \
  HRESULT(STDMETHODCALLTYPE* get_Settings)(T * self, Settings * *settings);            \
  HRESULT(STDMETHODCALLTYPE* get_Source)(T * self, LPWSTR * uri);                      \
  HRESULT(STDMETHODCALLTYPE* Navigate)(T * self, LPCWSTR uri);                         \
  Reserved slot6;                                                                      \
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)                                   \
  (T * self, NavigationStartingHandler * h, EventToken * token);                       \
  HRESULT(STDMETHODCALLTYPE* remove_NavigationStarting)(T * self, EventToken token);   \
  HRESULT(STDMETHODCALLTYPE* add_ContentLoading)                                       \
  (T * self, ContentLoadingHandler * h, EventToken * token);                           \
  HRESULT(STDMETHODCALLTYPE* remove_ContentLoading)(T * self, EventToken token);       \
  Reserved slot11_to_14[4];                                                            \
  HRESULT(STDMETHODCALLTYPE* add_NavigationCompleted)                                  \
  (T * self, NavigationCompletedHandler * h, EventToken * token);                      \
  HRESULT(STDMETHODCALLTYPE* remove_NavigationCompleted)(T * self, EventToken token);  \
  Reserved slot17_to_22[6];                                                            \
  HRESULT(STDMETHODCALLTYPE* add_PermissionRequested)                                  \
  (T * self, PermissionRequestedHandler * h, EventToken * token);                      \
  HRESULT(STDMETHODCALLTYPE* remove_PermissionRequested)(T * self, EventToken token);  \
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)                                        \
  (T * self, ProcessFailedHandler * h, EventToken * token);                            \
  Reserved slot26;                                                                     \
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)                      \
  (T * self, LPCWSTR script, AddScriptCompletedHandler * h);                           \
  Reserved slot28;                                                                     \
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)                                            \
  (T * self, LPCWSTR script, ExecuteScriptCompletedHandler * h);                       \
  Reserved slot30;                                                                     \
  HRESULT(STDMETHODCALLTYPE* Reload)(T * self);                                        \
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsJson)(T * self, LPCWSTR json);            \
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(T * self, LPCWSTR text);          \
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)                                   \
  (T * self, WebMessageReceivedHandler * h, EventToken * token);                       \
  HRESULT(STDMETHODCALLTYPE* remove_WebMessageReceived)(T * self, EventToken token);   \
  Reserved slot36_to_42[7];                                                            \
  HRESULT(STDMETHODCALLTYPE* Stop)(T * self);                                          \
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)                                   \
  (T * self, NewWindowRequestedHandler * h, EventToken * token);                       \
  HRESULT(STDMETHODCALLTYPE* remove_NewWindowRequested)(T * self, EventToken token);   \
  HRESULT(STDMETHODCALLTYPE* add_DocumentTitleChanged)                                 \
  (T * self, DocumentTitleChangedHandler * h, EventToken * token);                     \
  HRESULT(STDMETHODCALLTYPE* remove_DocumentTitleChanged)(T * self, EventToken token); \
  HRESULT(STDMETHODCALLTYPE* get_DocumentTitle)(T * self, LPWSTR * title);             \
  Reserved slot49_to_50[2];                                                            \
  HRESULT(STDMETHODCALLTYPE* OpenDevToolsWindow)(T * self);                            \
  Reserved slot52_to_54[3];                                                            \
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)                                 \
  (T * self, WebResourceRequestedHandler * h, EventToken * token);                     \
  HRESULT(STDMETHODCALLTYPE* remove_WebResourceRequested)(T * self, EventToken token); \
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)                            \
  (T * self, LPCWSTR uri, ResourceContext context);                                    \
  HRESULT(STDMETHODCALLTYPE* RemoveWebResourceRequestedFilter)                         \
  (T * self, LPCWSTR uri, ResourceContext context)

// The shared macro fills slots 3 to 58, which makes 59 entries with IUnknown's three. Its
// placeholder arrays carry their range in the name: slot11_to_14[4] covers 14 - 11 + 1 = 4 entries
// and puts add_NavigationCompleted at 15.
struct WebViewTable {
  ZK_ABI_UNKNOWN_SLOTS(WebView);
  ZK_ABI_WEB_VIEW_SLOTS(WebView);
};
// The base version of the web view, and the type that event handlers get as `sender`. Slots
// without a forwarder here, the add_* calls among them, are still reachable through `table`, with
// the object passed as first argument.
struct WebView {
  ZK_ABI_INTERFACE(WebView,
                   {0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}})
  HRESULT get_Settings(Settings** settings) { return table->get_Settings(this, settings); }
  // The address is handed out as a text that the caller frees, not as a view into the engine's
  // memory.
  HRESULT get_Source(LPWSTR* uri) { return table->get_Source(this, uri); }
  // Success means that the navigation was accepted, not that a page has loaded. The outcome comes
  // through the NavigationStarting, ContentLoading and NavigationCompleted handlers, so those have
  // to be registered before the call if its first events matter.
  HRESULT Navigate(LPCWSTR uri) { return table->Navigate(this, uri); }
  // The script runs in documents created after it has been registered, not in the one already
  // shown. Registration is asynchronous, so a navigation whose page needs the script should wait
  // for the handler.
  HRESULT AddScriptToExecuteOnDocumentCreated(LPCWSTR script, AddScriptCompletedHandler* h) {
    return table->AddScriptToExecuteOnDocumentCreated(this, script, h);
  }
  // Returns before the script has run. The handler later receives the value of the script as JSON
  // text, so a script that yields the string ab delivers four characters, quotation marks
  // included.
  HRESULT ExecuteScript(LPCWSTR script, ExecuteScriptCompletedHandler* h) {
    return table->ExecuteScript(this, script, h);
  }
  HRESULT Reload() { return table->Reload(this); }
  HRESULT Stop() { return table->Stop(this); }
  HRESULT OpenDevToolsWindow() { return table->OpenDevToolsWindow(this); }
  // The filter and the WebResourceRequested handler work as a pair: without a matching filter the
  // engine does not raise the event, and without a handler a match has no effect.
  HRESULT AddWebResourceRequestedFilter(LPCWSTR uri, ResourceContext context) {
    return table->AddWebResourceRequestedFilter(this, uri, context);
  }
};

// ICoreWebView2_14 (runtime 105 on): server certificate errors.
#define ZK_ABI_WEB_VIEW_14_SLOTS(T)                                  \
  Reserved slot59_to_105[47];                                        \
  HRESULT(STDMETHODCALLTYPE* add_ServerCertificateErrorDetected)     \
  (T * self, ServerCertificateErrorHandler * h, EventToken * token); \
  HRESULT(STDMETHODCALLTYPE* remove_ServerCertificateErrorDetected)(T * self, EventToken token)

// Begins with the same slots as WebViewTable, typed for WebView14. They are repeated through the
// macro and not inherited, because a struct with data members in both base and derived class is
// not standard-layout, which the offsetof checks below build on.
struct WebView14Table {
  ZK_ABI_UNKNOWN_SLOTS(WebView14);
  ZK_ABI_WEB_VIEW_SLOTS(WebView14);
  // Slots 59 to 105 are 47 placeholders (105 - 59 + 1), so the two certificate members land at 106
  // and 107.
  ZK_ABI_WEB_VIEW_14_SLOTS(WebView14);
};
// Obtained with QueryInterface on a WebView, as refuse_certificate_errors does. A runtime that
// does not know the interface answers with a failure, so the result has to be checked first; a
// plain cast would call past the end of a shorter table.
struct WebView14 {
  ZK_ABI_INTERFACE(WebView14,
                   {0x6daa4f10, 0x4a90, 0x4753, {0x88, 0x98, 0x77, 0xc5, 0xdf, 0x53, 0x41, 0x65}})
  HRESULT add_ServerCertificateErrorDetected(ServerCertificateErrorHandler* h, EventToken* token) {
    // `token` receives the registration's identity. The engine takes its own reference to the
    // handler, which is why the caller may let go of its ComPtr afterwards.
    return table->add_ServerCertificateErrorDetected(this, h, token);
  }
};

// How much memory the engine aims to keep for the page (ICoreWebView2_19).
enum class MemoryUsageTargetLevel : int { kNormal = 0, kLow = 1 };

// ICoreWebView2_19 (runtime 114 on): the memory target.
#define ZK_ABI_WEB_VIEW_19_SLOTS(T)                      \
  Reserved slot108_to_118[11];                           \
  HRESULT(STDMETHODCALLTYPE* get_MemoryUsageTargetLevel) \
  (T * self, MemoryUsageTargetLevel * level);            \
  HRESULT(STDMETHODCALLTYPE* put_MemoryUsageTargetLevel)(T * self, MemoryUsageTargetLevel level)

// Stacks the version 14 part between the common slots and its own. The order of the macros is the
// order in the engine's table, so swapping two of these lines would move both groups.
struct WebView19Table {
  ZK_ABI_UNKNOWN_SLOTS(WebView19);
  ZK_ABI_WEB_VIEW_SLOTS(WebView19);
  ZK_ABI_WEB_VIEW_14_SLOTS(WebView19);
  // The 14 part ends at 107; eleven placeholders cover 108 to 118, and the memory target's getter
  // and setter follow at 119 and 120.
  ZK_ABI_WEB_VIEW_19_SLOTS(WebView19);
};
// Another QueryInterface step from the same web view. It is the same engine object as the WebView,
// so references taken through either pointer need their own Release.
struct WebView19 {
  ZK_ABI_INTERFACE(WebView19,
                   {0x6921f954, 0x79b0, 0x437f, {0xa9, 0x97, 0xc8, 0x58, 0x11, 0x89, 0x7c, 0x68}})
  HRESULT put_MemoryUsageTargetLevel(MemoryUsageTargetLevel level) {
    // The enum has int as its underlying type and is passed as a plain integer, 0 for normal and 1
    // for low. It is a target for the engine, not a hard limit.
    return table->put_MemoryUsageTargetLevel(this, level);
  }
};

// ICoreWebView2_22: the request-source-aware resource filter (custom schemes' requests from
// every frame reach WebResourceRequested only through it).
struct WebView22Table {
  // This version builds on all the parts above, so its last inherited slot is 120. A new version
  // in between would go into a macro of its own, to be repeated here as the others are.
  ZK_ABI_UNKNOWN_SLOTS(WebView22);
  ZK_ABI_WEB_VIEW_SLOTS(WebView22);
  ZK_ABI_WEB_VIEW_14_SLOTS(WebView22);
  ZK_ABI_WEB_VIEW_19_SLOTS(WebView22);
  // Two placeholders, 121 and 122, which bring the filter call below to slot 123.
  Reserved slot121_to_122[2];
  // The last parameter is a set of flags. kAll is 0xffffffff cast to int, which is -1 with each
  // bit set, so it contains kDocument's 0x1 as well as kinds that later runtimes may define.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilterWithRequestSourceKinds)
  (WebView22* self, LPCWSTR uri, ResourceContext context, RequestSourceKinds kinds);
};
// A caller asks the web view for this id and, where the runtime lacks it, is left with WebView's
// AddWebResourceRequestedFilter, which has no parameter for the request's source.
struct WebView22 {
  ZK_ABI_INTERFACE(WebView22,
                   {0xdb75dfc7, 0xa857, 0x4632, {0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a}})
  HRESULT AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, ResourceContext context,
                                                              RequestSourceKinds kinds) {
    // The filter's address pattern is input and stays the caller's; the matches arrive at the
    // handler registered through the common add_WebResourceRequested slot.
    return table->AddWebResourceRequestedFilterWithRequestSourceKinds(this, uri, context, kinds);
  }
};

// The settings' own slots; ICoreWebView2Settings3 (below) extends the same table.
#define ZK_ABI_SETTINGS_SLOTS(T)                                                        \
  Reserved slot3;                                                                       \
  HRESULT(STDMETHODCALLTYPE* put_IsScriptEnabled)(T * self, BOOL value);                \
  Reserved slot5;                                                                       \
  HRESULT(STDMETHODCALLTYPE* put_IsWebMessageEnabled)(T * self, BOOL value);            \
  Reserved slot7;                                                                       \
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)(T * self, BOOL value); \
  Reserved slot9;                                                                       \
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(T * self, BOOL value);             \
  Reserved slot11;                                                                      \
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(T * self, BOOL value);             \
  Reserved slot13;                                                                      \
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(T * self, BOOL value)

// The engine pairs a getter with a setter for each setting, and the host names the setters alone.
// That gives the regular pattern of the macro: placeholders at odd slots 3 to 13, setters at even
// slots 4 to 14. The struct stops before the engine's own table does, which changes no offset of
// the members it has.
struct SettingsTable {
  ZK_ABI_UNKNOWN_SLOTS(Settings);
  ZK_ABI_SETTINGS_SLOTS(Settings);
};
// Handed out by WebView's get_Settings with a reference for the caller. It refers to the web
// view's own settings, so a change made here acts on that view and needs no call to store it.
struct Settings {
  ZK_ABI_INTERFACE(Settings,
                   {0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}})
  HRESULT put_IsScriptEnabled(BOOL value) { return table->put_IsScriptEnabled(this, value); }
  // Governs the channel between page and host: with it off, WebMessageReceivedHandler gets nothing
  // from the page.
  HRESULT put_IsWebMessageEnabled(BOOL value) {
    return table->put_IsWebMessageEnabled(this, value);
  }
  // BOOL is an integer, so a C++ bool passed here converts to 0 or 1, the values of FALSE and
  // TRUE.
  HRESULT put_AreDevToolsEnabled(BOOL value) { return table->put_AreDevToolsEnabled(this, value); }
};

// ICoreWebView2Settings3: the browser's accelerator keys (reload, history, find, zoom, print).
// It extends ICoreWebView2Settings2 (the user agent, slots 21 and 22), which extends the
// settings (their last slot is 20).
struct Settings3Table {
  // Puts the first members at slots 0 to 2, now typed for Settings3, so that `self` matches the
  // pointer that QueryInterface gives for this version.
  ZK_ABI_UNKNOWN_SLOTS(Settings3);
  ZK_ABI_SETTINGS_SLOTS(Settings3);
  // Nine placeholders from 15 to 23: the rest of the base settings up to 20, the user agent pair
  // at 21 and 22, and one more slot at 23. The setter therefore sits at 15 + 9 = 24.
  Reserved slot15_to_23[9];
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(Settings3* self, BOOL value);
};
// Reached from a Settings pointer through QueryInterface. A failure there means that the runtime
// has no such switch, and the base settings stay usable through the original pointer.
struct Settings3 {
  ZK_ABI_INTERFACE(Settings3,
                   {0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}})
  HRESULT put_AreBrowserAcceleratorKeysEnabled(BOOL value) {
    return table->put_AreBrowserAcceleratorKeysEnabled(this, value);
  }
};

// ---- Event arguments and what they carry ---------------------------------------------------

struct DeferralTable {
  // The smallest table here outside the handlers: three shared slots and Complete at 3.
  ZK_ABI_UNKNOWN_SLOTS(Deferral);
  HRESULT(STDMETHODCALLTYPE* Complete)(Deferral* self);
};
// A handler that cannot answer before it returns takes one of these from GetDeferral and keeps it.
// The engine then holds the event open until Complete is called, so each path, failures included,
// has to end in Complete, or the request stays waiting.
struct Deferral {
  ZK_ABI_INTERFACE(Deferral,
                   {0xc10e7f7b, 0xb585, 0x46f0, {0xa6, 0x23, 0x8b, 0xef, 0xbf, 0x3e, 0x4e, 0xe0}})
  HRESULT Complete() { return table->Complete(this); }
};

// A cursor over the headers. It starts on the first one, so a loop asks get_HasCurrentHeader,
// reads, then moves. With two headers the answers are: has a current one, MoveNext says TRUE,
// MoveNext says FALSE; with none, the first question already answers FALSE.
struct HttpHeadersIteratorTable {
  ZK_ABI_UNKNOWN_SLOTS(HttpHeadersIterator);
  // Hands out two separate texts, and the caller has to free both, even if it uses just one of
  // them.
  HRESULT(STDMETHODCALLTYPE* GetCurrentHeader)
  (HttpHeadersIterator* self, LPWSTR* name, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* get_HasCurrentHeader)(HttpHeadersIterator* self, BOOL* has);
  HRESULT(STDMETHODCALLTYPE* MoveNext)(HttpHeadersIterator* self, BOOL* has_next);
};
// Comes from GetIterator or GetHeaders of the request headers. It moves forward and has no slot
// for going back, so a second pass needs a new iterator.
struct HttpHeadersIterator {
  ZK_ABI_INTERFACE(HttpHeadersIterator,
                   {0x0702fc30, 0xf43b, 0x47bb, {0xab, 0x52, 0xa4, 0x2c, 0xb5, 0x52, 0xad, 0x9f}})
  HRESULT GetCurrentHeader(LPWSTR* name, LPWSTR* value) {
    return table->GetCurrentHeader(this, name, value);
  }
  HRESULT get_HasCurrentHeader(BOOL* has) { return table->get_HasCurrentHeader(this, has); }
  // Advances and reports in one call: `*has_next` tells whether the new position holds a header,
  // so GetCurrentHeader may follow only when it is TRUE.
  HRESULT MoveNext(BOOL* has_next) { return table->MoveNext(this, has_next); }
};

// Offers lookup by name as well as iteration. GetHeaders returns an iterator because one name can
// occur more than once, where GetHeader gives a single text.
struct HttpRequestHeadersTable {
  ZK_ABI_UNKNOWN_SLOTS(HttpRequestHeaders);
  HRESULT(STDMETHODCALLTYPE* GetHeader)(HttpRequestHeaders* self, LPCWSTR name, LPWSTR* value);
  HRESULT(STDMETHODCALLTYPE* GetHeaders)
  (HttpRequestHeaders* self, LPCWSTR name, HttpHeadersIterator** iterator);
  HRESULT(STDMETHODCALLTYPE* Contains)(HttpRequestHeaders* self, LPCWSTR name, BOOL* contains);
  HRESULT(STDMETHODCALLTYPE* SetHeader)(HttpRequestHeaders* self, LPCWSTR name, LPCWSTR value);
  HRESULT(STDMETHODCALLTYPE* RemoveHeader)(HttpRequestHeaders* self, LPCWSTR name);
  HRESULT(STDMETHODCALLTYPE* GetIterator)(HttpRequestHeaders* self, HttpHeadersIterator** iterator);
};
// The host goes through the headers with the iterator, so GetIterator at slot 8 is the one
// forwarder. The slots before it keep their full signatures and hold it in place.
struct HttpRequestHeaders {
  ZK_ABI_INTERFACE(HttpRequestHeaders,
                   {0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}})
  HRESULT GetIterator(HttpHeadersIterator** iterator) { return table->GetIterator(this, iterator); }
};

// Three get/put pairs fill slots 3 to 8, and the headers, which have no setter, take slot 9.
// Changes to headers go through the returned object instead.
struct WebResourceRequestTable {
  ZK_ABI_UNKNOWN_SLOTS(WebResourceRequest);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(WebResourceRequest* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* put_Uri)(WebResourceRequest* self, LPCWSTR uri);
  HRESULT(STDMETHODCALLTYPE* get_Method)(WebResourceRequest* self, LPWSTR* method);
  HRESULT(STDMETHODCALLTYPE* put_Method)(WebResourceRequest* self, LPCWSTR method);
  // The body is a stream and not a block of memory, so its length has to be found by reading. The
  // pointer comes with a reference for the caller to release.
  HRESULT(STDMETHODCALLTYPE* get_Content)(WebResourceRequest* self, IStream** content);
  HRESULT(STDMETHODCALLTYPE* put_Content)(WebResourceRequest* self, IStream* content);
  HRESULT(STDMETHODCALLTYPE* get_Headers)(WebResourceRequest* self, HttpRequestHeaders** headers);
};
// The request as the engine is about to make it, reached through get_Request of
// WebResourceRequestedArgs. Its method and address are texts to free; its body and headers are
// objects to release.
struct WebResourceRequest {
  ZK_ABI_INTERFACE(WebResourceRequest,
                   {0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}})
  HRESULT get_Uri(LPWSTR* uri) { return table->get_Uri(this, uri); }
  HRESULT get_Method(LPWSTR* method) { return table->get_Method(this, method); }
  HRESULT get_Content(IStream** content) { return table->get_Content(this, content); }
  HRESULT get_Headers(HttpRequestHeaders** headers) { return table->get_Headers(this, headers); }
};

// The entry at slot 5 has a name but the type Reserved. It cannot be called usefully in this form,
// as the type has no out parameter; giving it a real signature would not change the slots around
// it.
struct WebResourceResponseTable {
  ZK_ABI_UNKNOWN_SLOTS(WebResourceResponse);
  HRESULT(STDMETHODCALLTYPE* get_Content)(WebResourceResponse* self, IStream** content);
  HRESULT(STDMETHODCALLTYPE* put_Content)(WebResourceResponse* self, IStream* content);
  Reserved get_Headers;
  HRESULT(STDMETHODCALLTYPE* get_StatusCode)(WebResourceResponse* self, int* status);
  HRESULT(STDMETHODCALLTYPE* put_StatusCode)(WebResourceResponse* self, int status);
  HRESULT(STDMETHODCALLTYPE* get_ReasonPhrase)(WebResourceResponse* self, LPWSTR* reason);
  HRESULT(STDMETHODCALLTYPE* put_ReasonPhrase)(WebResourceResponse* self, LPCWSTR reason);
};
// Made by Environment's CreateWebResourceResponse with status, reason and headers already set, so
// the setters in the table are not needed for an ordinary answer.
struct WebResourceResponse {
  ZK_ABI_INTERFACE(WebResourceResponse,
                   {0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}})
  HRESULT get_Content(IStream** content) { return table->get_Content(this, content); }
};

// There is a slot to cancel but none for a deferral, so the decision about a navigation has to be
// made before the handler returns.
struct NavigationStartingArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(NavigationStartingArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(NavigationStartingArgs* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* get_IsRedirected)(NavigationStartingArgs* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* get_RequestHeaders)
  (NavigationStartingArgs* self, HttpRequestHeaders** headers);
  HRESULT(STDMETHODCALLTYPE* get_Cancel)(NavigationStartingArgs* self, BOOL* cancel);
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingArgs* self, BOOL cancel);
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)(NavigationStartingArgs* self, UINT64* id);
};
// The navigation id ties this event to the later ones: ContentLoadingArgs and
// NavigationCompletedArgs carry the same id for the same navigation, which lets a handler tell a
// late event of an abandoned load from those of the current one.
struct NavigationStartingArgs {
  ZK_ABI_INTERFACE(NavigationStartingArgs,
                   {0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}})
  HRESULT get_Uri(LPWSTR* uri) { return table->get_Uri(this, uri); }
  HRESULT get_IsUserInitiated(BOOL* value) { return table->get_IsUserInitiated(this, value); }
  // A server's redirect raises the starting event again for the new address, so code that counts
  // navigations or checks their origin has to look at this flag.
  HRESULT get_IsRedirected(BOOL* value) { return table->get_IsRedirected(this, value); }
  // TRUE stops the navigation before its request goes out. Leaving the call out lets the
  // navigation run.
  HRESULT put_Cancel(BOOL cancel) { return table->put_Cancel(this, cancel); }
  HRESULT get_NavigationId(UINT64* id) { return table->get_NavigationId(this, id); }
};

// Two ways to answer share this table: giving the engine a web view to use through put_NewWindow,
// or declaring the request dealt with through put_Handled. Both getters mirror what was set.
struct NewWindowRequestedArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(NewWindowRequestedArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NewWindowRequestedArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* put_NewWindow)(NewWindowRequestedArgs* self, WebView* web_view);
  HRESULT(STDMETHODCALLTYPE* get_NewWindow)(NewWindowRequestedArgs* self, WebView** web_view);
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowRequestedArgs* self, BOOL handled);
  HRESULT(STDMETHODCALLTYPE* get_Handled)(NewWindowRequestedArgs* self, BOOL* handled);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(NewWindowRequestedArgs* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* GetDeferral)(NewWindowRequestedArgs* self, Deferral** deferral);
};
// Has no forwarder for put_NewWindow, so the way open through these calls is to read the address,
// mark the request as handled and open it by the host's own means.
struct NewWindowRequestedArgs {
  ZK_ABI_INTERFACE(NewWindowRequestedArgs,
                   {0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}})
  HRESULT get_Uri(LPWSTR* uri) { return table->get_Uri(this, uri); }
  // With TRUE and no new web view given, the engine opens no window of its own. With the value
  // left at FALSE it shows its default popup window.
  HRESULT put_Handled(BOOL handled) { return table->put_Handled(this, handled); }
  HRESULT get_IsUserInitiated(BOOL* value) { return table->get_IsUserInitiated(this, value); }
  // Allows the answer to come after Invoke has returned. The arguments object needs a reference of
  // its own for that time, as the engine's pointer is good for the call alone.
  HRESULT GetDeferral(Deferral** deferral) { return table->GetDeferral(this, deferral); }
};

// The request comes in at slot 3 and the answer goes back at slot 5; the deferral at 6 separates
// the two in time.
struct WebResourceRequestedArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(WebResourceRequestedArgs);
  HRESULT(STDMETHODCALLTYPE* get_Request)
  (WebResourceRequestedArgs* self, WebResourceRequest** request);
  HRESULT(STDMETHODCALLTYPE* get_Response)
  (WebResourceRequestedArgs* self, WebResourceResponse** response);
  HRESULT(STDMETHODCALLTYPE* put_Response)
  (WebResourceRequestedArgs* self, WebResourceResponse* response);
  HRESULT(STDMETHODCALLTYPE* GetDeferral)(WebResourceRequestedArgs* self, Deferral** deferral);
  HRESULT(STDMETHODCALLTYPE* get_ResourceContext)
  (WebResourceRequestedArgs* self, ResourceContext* context);
};
// The path of an intercepted request: read it with get_Request, build a response with the
// environment, hand it over with put_Response. If the answer takes longer, take the deferral first
// and complete it last; a response set after Complete comes too late.
struct WebResourceRequestedArgs {
  ZK_ABI_INTERFACE(WebResourceRequestedArgs,
                   {0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}})
  HRESULT get_Request(WebResourceRequest** request) { return table->get_Request(this, request); }
  // Without this call the engine goes on with the request by its normal route, so a handler can
  // decline a request by simply returning.
  HRESULT put_Response(WebResourceResponse* response) {
    return table->put_Response(this, response);
  }
  HRESULT GetDeferral(Deferral** deferral) { return table->GetDeferral(this, deferral); }
};

// One message can be read in two forms: as JSON for whatever value the page posted, or as plain
// text when that value was a string.
struct WebMessageReceivedArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(WebMessageReceivedArgs);
  HRESULT(STDMETHODCALLTYPE* get_Source)(WebMessageReceivedArgs* self, LPWSTR* source);
  HRESULT(STDMETHODCALLTYPE* get_WebMessageAsJson)(WebMessageReceivedArgs* self, LPWSTR* json);
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageReceivedArgs* self, LPWSTR* text);
};
// The source is the address of the document that posted the message. Checking it is the host's
// task, since the event is raised whatever page the view is showing.
struct WebMessageReceivedArgs {
  ZK_ABI_INTERFACE(WebMessageReceivedArgs,
                   {0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}})
  HRESULT get_Source(LPWSTR* source) { return table->get_Source(this, source); }
  // Fails when the page posted something other than a string, such as an object or a number. The
  // HRESULT has to be tested before `*text` is used.
  HRESULT TryGetWebMessageAsString(LPWSTR* text) {
    return table->TryGetWebMessageAsString(this, text);
  }
};

// Two own slots, with the navigation id at 4 and not at 9 as in NavigationStartingArgsTable; slot
// numbers of different argument types have nothing to do with each other.
struct ContentLoadingArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(ContentLoadingArgs);
  HRESULT(STDMETHODCALLTYPE* get_IsErrorPage)(ContentLoadingArgs* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)(ContentLoadingArgs* self, UINT64* id);
};
// Comes between the start and the end of a navigation, once content begins to arrive.
// get_IsErrorPage tells the engine's own error page from the page that was asked for, both of
// which raise this event.
struct ContentLoadingArgs {
  ZK_ABI_INTERFACE(ContentLoadingArgs,
                   {0x0c8a1275, 0x9b6b, 0x4901, {0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e}})
  HRESULT get_IsErrorPage(BOOL* value) { return table->get_IsErrorPage(this, value); }
  HRESULT get_NavigationId(UINT64* id) { return table->get_NavigationId(this, id); }
};

// The first version knows the kind of failure and no more; ProcessFailedArgs2Table repeats this
// slot and puts the reason after it.
struct ProcessFailedArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(ProcessFailedArgs);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)
  (ProcessFailedArgs* self, ProcessFailedKind* kind);
};
// The type that ProcessFailedHandler receives. The kind decides what is left to work with: after
// kBrowserProcessExited the web view itself is gone, while after kRenderProcessExited the view
// remains and can load again.
struct ProcessFailedArgs {
  ZK_ABI_INTERFACE(ProcessFailedArgs,
                   {0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}})
  HRESULT get_ProcessFailedKind(ProcessFailedKind* kind) {
    return table->get_ProcessFailedKind(this, kind);
  }
};

// Why a process failed (…EventArgs2, runtime 1.0.818 on).
enum class ProcessFailedReason : int {
  // Numbers fixed by the engine, and as with the failure kinds a value outside this list can
  // arrive. kUnexpected is 0, so a variable cleared to zero reads as an unexpected failure if the
  // call that should fill it fails.
  kUnexpected = 0,
  kUnresponsive = 1,
  kTerminated = 2,
  kCrashed = 3,
  kLaunchFailed = 4,
  kOutOfMemory = 5,
  kProfileDeleted = 6,
};

// get_ProcessFailedKind has to be declared again at slot 3, although the forwarders do not use it
// here, so that get_Reason comes out at 4.
struct ProcessFailedArgs2Table {
  ZK_ABI_UNKNOWN_SLOTS(ProcessFailedArgs2);
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)
  (ProcessFailedArgs2* self, ProcessFailedKind* kind);
  HRESULT(STDMETHODCALLTYPE* get_Reason)(ProcessFailedArgs2* self, ProcessFailedReason* reason);
};
// Asked for with QueryInterface on the ProcessFailedArgs of the event. The kind can be read
// through the original pointer, so a runtime without this version costs the reason and nothing
// else.
struct ProcessFailedArgs2 {
  ZK_ABI_INTERFACE(ProcessFailedArgs2,
                   {0x4dab9422, 0x46fa, 0x4c3e, {0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80}})
  HRESULT get_Reason(ProcessFailedReason* reason) { return table->get_Reason(this, reason); }
};

// Why a navigation failed, as NavigationCompleted reports it.
enum class WebErrorStatus : int {
  // Zero means that the cause is not known, not that there was no error; success is told by
  // get_IsSuccess. Values 1 to 5 are the certificate failures, 6 to 13 concern reaching the server
  // and its answer, and 14 stands for a cancelled navigation, which usually deserves no error
  // message.
  kUnknown = 0,
  kCertificateCommonNameIsIncorrect = 1,
  kCertificateExpired = 2,
  kClientCertificateContainsErrors = 3,
  kCertificateRevoked = 4,
  kCertificateIsInvalid = 5,
  kServerUnreachable = 6,
  kTimeout = 7,
  kErrorHttpInvalidServerResponse = 8,
  kConnectionAborted = 9,
  kConnectionReset = 10,
  kDisconnected = 11,
  kCannotConnect = 12,
  kHostNameNotResolved = 13,
  kOperationCanceled = 14,
  kRedirectFailed = 15,
  kUnexpectedError = 16,
  kValidAuthenticationCredentialsRequired = 17,
  kValidProxyAuthenticationRequired = 18,
};

// The end of a top-level navigation: whether a page arrived, and why not.
#define ZK_ABI_NAVIGATION_COMPLETED_ARGS_SLOTS(T)                                    \
  HRESULT(STDMETHODCALLTYPE* get_IsSuccess)(T * self, BOOL * success);               \
  HRESULT(STDMETHODCALLTYPE* get_WebErrorStatus)(T * self, WebErrorStatus * status); \
  HRESULT(STDMETHODCALLTYPE* get_NavigationId)(T * self, UINT64 * id)

// The slots come from a macro shared with the second version, so both tables agree on 3 to 5 by
// construction.
struct NavigationCompletedArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(NavigationCompletedArgs);
  ZK_ABI_NAVIGATION_COMPLETED_ARGS_SLOTS(NavigationCompletedArgs);
};
// Read get_IsSuccess first and the error status only when it is FALSE. The navigation id shows
// which start this end belongs to, which matters when a new navigation has replaced one that was
// still loading.
struct NavigationCompletedArgs {
  ZK_ABI_INTERFACE(NavigationCompletedArgs,
                   {0x30d68b7d, 0x20d9, 0x4752, {0xa9, 0xca, 0xec, 0x84, 0x48, 0xfb, 0xb5, 0xc1}})
  HRESULT get_IsSuccess(BOOL* success) { return table->get_IsSuccess(this, success); }
  HRESULT get_WebErrorStatus(WebErrorStatus* status) {
    return table->get_WebErrorStatus(this, status);
  }
  HRESULT get_NavigationId(UINT64* id) { return table->get_NavigationId(this, id); }
};

// …EventArgs2 (later runtimes): the HTTP status of the answer to the navigation.
struct NavigationCompletedArgs2Table {
  ZK_ABI_UNKNOWN_SLOTS(NavigationCompletedArgs2);
  ZK_ABI_NAVIGATION_COMPLETED_ARGS_SLOTS(NavigationCompletedArgs2);
  // Follows the three shared slots, at 6. It is an int, the same type as the status code given to
  // CreateWebResourceResponse.
  HRESULT(STDMETHODCALLTYPE* get_HttpStatusCode)(NavigationCompletedArgs2* self, int* status);
};
// Obtained with QueryInterface on the arguments of NavigationCompleted. An HTTP error and a failed
// load are different things: a server that answers 404 was reached, while a host name that does
// not resolve has no HTTP status to report.
struct NavigationCompletedArgs2 {
  ZK_ABI_INTERFACE(NavigationCompletedArgs2,
                   {0xfdf8b738, 0xee1e, 0x4db2, {0xa3, 0x29, 0x8d, 0x7d, 0x7b, 0x74, 0xd7, 0x92}})
  HRESULT get_HttpStatusCode(int* status) { return table->get_HttpStatusCode(this, status); }
};

// What becomes of a request whose server certificate is not trusted: allowed from then on,
// cancelled, or the engine's own page for navigations.
enum class ServerCertificateErrorAction : int { kAlwaysAllow = 0, kCancel = 1, kDefault = 2 };

// Three of the six own slots are placeholders with the engine's names. The address is at 4 and the
// action's pair at 6 and 7, with the certificate's slot between them.
struct ServerCertificateErrorArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(ServerCertificateErrorArgs);
  Reserved get_ErrorStatus;
  HRESULT(STDMETHODCALLTYPE* get_RequestUri)(ServerCertificateErrorArgs* self, LPWSTR* uri);
  Reserved get_ServerCertificate;
  HRESULT(STDMETHODCALLTYPE* get_Action)
  (ServerCertificateErrorArgs* self, ServerCertificateErrorAction* action);
  // The action is passed by value as an int. Its zero value is kAlwaysAllow, so a cleared or
  // default-initialised variable must not be passed here by oversight; the wanted action has to be
  // named.
  HRESULT(STDMETHODCALLTYPE* put_Action)
  (ServerCertificateErrorArgs* self, ServerCertificateErrorAction action);
  Reserved GetDeferral;
};
// Passed to ServerCertificateErrorHandler. The host reads the address and sets the action, both
// within Invoke, as the deferral slot is not typed for use.
struct ServerCertificateErrorArgs {
  ZK_ABI_INTERFACE(ServerCertificateErrorArgs,
                   {0x012193ed, 0x7c13, 0x48ff, {0x96, 0x9d, 0xa8, 0x4c, 0x1f, 0x43, 0x2a, 0x14}})
  HRESULT get_RequestUri(LPWSTR* uri) { return table->get_RequestUri(this, uri); }
  // refuse_certificate_errors calls this with kCancel, value 1, which ends the request without the
  // engine's warning page. Where no action is set, kDefault applies.
  HRESULT put_Action(ServerCertificateErrorAction action) {
    return table->put_Action(this, action);
  }
};

// What a page asks for (the kinds the host tells apart; later runtimes add more).
enum class PermissionKind : int {
  // The host's rules for permissions depend on these numbers matching the engine's. A kind above 6
  // is possible with later runtimes, so the code that decides needs an answer for kinds it does
  // not know.
  kUnknown = 0,
  kMicrophone = 1,
  kCamera = 2,
  kGeolocation = 3,
  kNotifications = 4,
  kOtherSensors = 5,
  kClipboardRead = 6,
};
// The answer to a permission request: the engine's own handling (its prompt, or what it kept
// from an earlier answer), granted, or refused.
enum class PermissionState : int { kDefault = 0, kAllow = 1, kDeny = 2 };

// Six own slots, 3 to 8. put_State at 7 is the answer, and the placeholder at 8 marks the end of
// the first version of the table.
struct PermissionRequestedArgsTable {
  ZK_ABI_UNKNOWN_SLOTS(PermissionRequestedArgs);
  HRESULT(STDMETHODCALLTYPE* get_Uri)(PermissionRequestedArgs* self, LPWSTR* uri);
  HRESULT(STDMETHODCALLTYPE* get_PermissionKind)
  (PermissionRequestedArgs* self, PermissionKind* kind);
  HRESULT(STDMETHODCALLTYPE* get_IsUserInitiated)(PermissionRequestedArgs* self, BOOL* value);
  HRESULT(STDMETHODCALLTYPE* get_State)(PermissionRequestedArgs* self, PermissionState* state);
  HRESULT(STDMETHODCALLTYPE* put_State)(PermissionRequestedArgs* self, PermissionState state);
  Reserved GetDeferral;
};
// Carries who asks, for what, and whether a user action led to it; the answer goes back through
// put_State. An untouched state stays kDefault, which leaves the question to the engine.
struct PermissionRequestedArgs {
  ZK_ABI_INTERFACE(PermissionRequestedArgs,
                   {0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}})
  HRESULT get_Uri(LPWSTR* uri) { return table->get_Uri(this, uri); }
  HRESULT get_PermissionKind(PermissionKind* kind) { return table->get_PermissionKind(this, kind); }
  HRESULT get_IsUserInitiated(BOOL* value) { return table->get_IsUserInitiated(this, value); }
  // Has to be called before the handler returns, since the table gives no typed way to defer.
  // kDeny is 2 and kAllow is 1, so the value must not be made from a truth value.
  HRESULT put_State(PermissionState state) { return table->put_State(this, state); }
};

// ---- Handlers the host implements (Invoke is slot 3) ---------------------------------------

#define ZK_ABI_HANDLER(T, ARGS, ...)         \
  struct T##Table {                          \
    ZK_ABI_UNKNOWN_SLOTS(T);                 \
    HRESULT(STDMETHODCALLTYPE* Invoke) ARGS; \
  };                                         \
  struct T {                                 \
    ZK_ABI_INTERFACE(T, __VA_ARGS__)         \
    template <class... A>                    \
    HRESULT Invoke(A... args) {              \
      return table->Invoke(this, args...);   \
    }                                        \
  }

// The parameter list stands in parentheses because it is pasted behind the Invoke pointer type;
// the id's commas are collected by the macro's variadic part. make_handler reads this type, drops
// `self` and expects a function taking (HRESULT, Environment*). Check `result` before using the
// pointer, and add a reference to keep the environment.
ZK_ABI_HANDLER(EnvironmentCompletedHandler,
               (EnvironmentCompletedHandler * self, HRESULT result, Environment* environment),
               {0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}});
// Answers CreateCoreWebView2Controller. As with the environment, the controller is lent for the
// length of the call, so storing it in a ComPtr without adding a reference would release one too
// many.
ZK_ABI_HANDLER(ControllerCompletedHandler,
               (ControllerCompletedHandler * self, HRESULT result, Controller* controller),
               {0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}});
// The id names the registered script. It is a const text lent for the call, so it is to be copied
// if needed and must not go to take_text, which would free it.
ZK_ABI_HANDLER(AddScriptCompletedHandler,
               (AddScriptCompletedHandler * self, HRESULT result, LPCWSTR id),
               {0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}});
// Runs before the request goes out, which makes it the place to stop a navigation through `args`.
ZK_ABI_HANDLER(NavigationStartingHandler,
               (NavigationStartingHandler * self, WebView* sender, NavigationStartingArgs* args),
               {0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}});
// The JSON text is lent, not given, and belongs to the engine again when Invoke returns. A page
// that has navigated away in the meantime is a reason to check `result` first.
ZK_ABI_HANDLER(ExecuteScriptCompletedHandler,
               (ExecuteScriptCompletedHandler * self, HRESULT result, LPCWSTR result_json),
               {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}});
// Sits between the starting and completed handlers in the order of events, and is matched to them
// by navigation id.
ZK_ABI_HANDLER(ContentLoadingHandler,
               (ContentLoadingHandler * self, WebView* sender, ContentLoadingArgs* args),
               {0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}});
// `args` is typed as the first version; a handler that wants the HTTP status asks it for
// NavigationCompletedArgs2.
ZK_ABI_HANDLER(NavigationCompletedHandler,
               (NavigationCompletedHandler * self, WebView* sender, NavigationCompletedArgs* args),
               {0xd33a35bf, 0x1c49, 0x4f98, {0x93, 0xab, 0x00, 0x6e, 0x05, 0x33, 0xfe, 0x1c}});
// `sender` is the web view whose page asked for the window, not the new one, which does not exist
// yet.
ZK_ABI_HANDLER(NewWindowRequestedHandler,
               (NewWindowRequestedHandler * self, WebView* sender, NewWindowRequestedArgs* args),
               {0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}});
// Raised for requests that match a registered filter. The engine waits for Invoke to return unless
// a deferral was taken, so long work inside it holds up the request.
ZK_ABI_HANDLER(WebResourceRequestedHandler,
               (WebResourceRequestedHandler * self, WebView* sender,
                WebResourceRequestedArgs* args),
               {0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}});
// The receiving end of the page's messages to the host; the opposite direction uses the
// PostWebMessage slots of the web view.
ZK_ABI_HANDLER(WebMessageReceivedHandler,
               (WebMessageReceivedHandler * self, WebView* sender, WebMessageReceivedArgs* args),
               {0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}});
// The arguments are a bare IUnknown and carry no data. The new title has to be fetched from
// `sender` through get_DocumentTitle at slot 48, which has no forwarder.
ZK_ABI_HANDLER(DocumentTitleChangedHandler,
               (DocumentTitleChangedHandler * self, WebView* sender, IUnknown* args),
               {0xf5f2b923, 0x953e, 0x4042, {0x9f, 0x95, 0xf3, 0xa1, 0x18, 0xe1, 0xaf, 0xd4}});
// Tells that an engine process has failed. The web view given as `sender` may itself be unusable
// then, depending on the kind in `args`.
ZK_ABI_HANDLER(ProcessFailedHandler,
               (ProcessFailedHandler * self, WebView* sender, ProcessFailedArgs* args),
               {0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}});
// The one handler here whose sender is the Controller and not the web view, since zoom belongs to
// the controller. The arguments are empty, so the factor is read from `sender`.
ZK_ABI_HANDLER(ZoomFactorChangedHandler,
               (ZoomFactorChangedHandler * self, Controller* sender, IUnknown* args),
               {0xb52d71d6, 0xc4df, 0x4543, {0xa9, 0x0c, 0x64, 0xa3, 0xe6, 0x0f, 0x38, 0xcb}});
// Registered through the version 14 web view, yet its sender is typed as the base WebView. Its
// sole user here, refuse_certificate_errors, ignores the sender and works on `args`.
ZK_ABI_HANDLER(ServerCertificateErrorHandler,
               (ServerCertificateErrorHandler * self, WebView* sender,
                ServerCertificateErrorArgs* args),
               {0x969b3a26, 0xd85e, 0x4795, {0x81, 0x99, 0xfe, 0xf5, 0x73, 0x44, 0xda, 0x22}});
// The last handler made with the macro, which is undefined right after. A further handler has to
// go above that line and needs a forward declaration at the top if a table mentions it earlier.
ZK_ABI_HANDLER(PermissionRequestedHandler,
               (PermissionRequestedHandler * self, WebView* sender, PermissionRequestedArgs* args),
               {0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}});

#undef ZK_ABI_HANDLER

// ---- The engine library's entry point ------------------------------------------------------

// How the runtime was found: installed on the machine, or an explicit folder.
enum class RuntimeType : int { kInstalled = 0, kExplicitFolder = 1 };

// `CreateWebViewEnvironmentWithOptionsInternal` of the engine library. `options` is the host's
// EnvironmentOptions object (passed as its IUnknown); the result arrives through `handler`.
using CreateEnvironmentFunction = HRESULT(STDMETHODCALLTYPE*)(bool unknown_true,
                                                              RuntimeType runtime_type,
                                                              PCWSTR user_data_folder,
                                                              IUnknown* options,
                                                              EnvironmentCompletedHandler* handler);
// Narrow characters, because GetProcAddress takes export names in that form even in Unicode
// programs. The name has to match the export exactly, case included, and the address found is then
// cast to CreateEnvironmentFunction.
inline constexpr char kCreateEnvironmentExport[] = "CreateWebViewEnvironmentWithOptionsInternal";

// The minimum runtime build (third version component) that custom scheme registrations need.
inline constexpr int kMinimumBuildForCustomSchemes = 1587;

// ---- Slot checks ---------------------------------------------------------------------------

// The slot index of a table member.
#define ZK_ABI_SLOT(TABLE, MEMBER) (offsetof(TABLE, MEMBER) / sizeof(void*))

// The index is the byte offset divided by the size of a pointer: on x64 Release lies at byte 16,
// and 16 / 8 = 2. The checks hold positions only; a wrong parameter type in the right slot still
// compiles, so signatures have to be compared with the interface by hand.
static_assert(ZK_ABI_SLOT(EnvironmentTable, Release) == 2);
static_assert(ZK_ABI_SLOT(EnvironmentTable, CreateCoreWebView2Controller) == 3);
static_assert(ZK_ABI_SLOT(EnvironmentTable, CreateWebResourceResponse) == 4);
static_assert(ZK_ABI_SLOT(EnvironmentTable, get_BrowserVersionString) == 5);
// Checks on later members also cover those before them: a member added or lost anywhere earlier in
// the table shifts the index and stops the build.
static_assert(ZK_ABI_SLOT(EnvironmentOptionsTable, put_AdditionalBrowserArguments) == 4);
static_assert(ZK_ABI_SLOT(EnvironmentOptionsTable, put_TargetCompatibleBrowserVersion) == 8);
static_assert(ZK_ABI_SLOT(EnvironmentOptionsTable, put_AllowSingleSignOnUsingOSPrimaryAccount) ==
              10);
// Being 4 and not 12 shows that the scheme calls form a separate table and do not continue
// EnvironmentOptionsTable.
static_assert(ZK_ABI_SLOT(EnvironmentOptions4Table, SetCustomSchemeRegistrations) == 4);
static_assert(ZK_ABI_SLOT(CustomSchemeRegistrationTable, get_SchemeName) == 3);
static_assert(ZK_ABI_SLOT(CustomSchemeRegistrationTable, GetAllowedOrigins) == 6);
static_assert(ZK_ABI_SLOT(CustomSchemeRegistrationTable, put_HasAuthorityComponent) == 9);
static_assert(ZK_ABI_SLOT(ControllerTable, put_IsVisible) == 4);
static_assert(ZK_ABI_SLOT(ControllerTable, put_Bounds) == 6);
static_assert(ZK_ABI_SLOT(ControllerTable, get_ZoomFactor) == 7);
static_assert(ZK_ABI_SLOT(ControllerTable, put_ZoomFactor) == 8);
static_assert(ZK_ABI_SLOT(ControllerTable, add_ZoomFactorChanged) == 9);
static_assert(ZK_ABI_SLOT(ControllerTable, remove_ZoomFactorChanged) == 10);
static_assert(ZK_ABI_SLOT(ControllerTable, MoveFocus) == 12);
// Holds the length of the ten-entry placeholder: nine entries would give 22 here, eleven would
// give 24.
static_assert(ZK_ABI_SLOT(ControllerTable, NotifyParentWindowPositionChanged) == 23);
static_assert(ZK_ABI_SLOT(ControllerTable, Close) == 24);
static_assert(ZK_ABI_SLOT(ControllerTable, get_CoreWebView2) == 25);
// The web view's table is long and has many placeholders, so members on either side of the gaps
// are checked. When one of these fails, the first failing line points to the gap that has the
// wrong length.
static_assert(ZK_ABI_SLOT(WebViewTable, get_Settings) == 3);
static_assert(ZK_ABI_SLOT(WebViewTable, Navigate) == 5);
static_assert(ZK_ABI_SLOT(WebViewTable, add_NavigationStarting) == 7);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_NavigationStarting) == 8);
static_assert(ZK_ABI_SLOT(WebViewTable, add_ContentLoading) == 9);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_ContentLoading) == 10);
// Four placeholders after slot 10 give 15 here; the next gap, six entries from 17, is confirmed by
// the permission check at 23.
static_assert(ZK_ABI_SLOT(WebViewTable, add_NavigationCompleted) == 15);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_NavigationCompleted) == 16);
static_assert(ZK_ABI_SLOT(WebViewTable, add_PermissionRequested) == 23);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_PermissionRequested) == 24);
static_assert(ZK_ABI_SLOT(WebViewTable, add_ProcessFailed) == 25);
static_assert(ZK_ABI_SLOT(WebViewTable, AddScriptToExecuteOnDocumentCreated) == 27);
static_assert(ZK_ABI_SLOT(WebViewTable, ExecuteScript) == 29);
static_assert(ZK_ABI_SLOT(WebViewTable, Reload) == 31);
static_assert(ZK_ABI_SLOT(WebViewTable, PostWebMessageAsJson) == 32);
static_assert(ZK_ABI_SLOT(WebViewTable, PostWebMessageAsString) == 33);
static_assert(ZK_ABI_SLOT(WebViewTable, add_WebMessageReceived) == 34);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_WebMessageReceived) == 35);
// Confirms the seven placeholders from 36 to 42.
static_assert(ZK_ABI_SLOT(WebViewTable, Stop) == 43);
static_assert(ZK_ABI_SLOT(WebViewTable, add_NewWindowRequested) == 44);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_NewWindowRequested) == 45);
static_assert(ZK_ABI_SLOT(WebViewTable, add_DocumentTitleChanged) == 46);
static_assert(ZK_ABI_SLOT(WebViewTable, get_DocumentTitle) == 48);
static_assert(ZK_ABI_SLOT(WebViewTable, OpenDevToolsWindow) == 51);
// Confirms the three placeholders from 52 to 54, the last gap within the common slots.
static_assert(ZK_ABI_SLOT(WebViewTable, add_WebResourceRequested) == 55);
static_assert(ZK_ABI_SLOT(WebViewTable, remove_WebResourceRequested) == 56);
static_assert(ZK_ABI_SLOT(WebViewTable, AddWebResourceRequestedFilter) == 57);
static_assert(ZK_ABI_SLOT(WebViewTable, RemoveWebResourceRequestedFilter) == 58);
// Depends on the 59 common entries plus 47 placeholders, 59 + 47 = 106. A change to the common
// macro shows up here as well as in the checks above.
static_assert(ZK_ABI_SLOT(WebView14Table, add_ServerCertificateErrorDetected) == 106);
static_assert(ZK_ABI_SLOT(WebView14Table, remove_ServerCertificateErrorDetected) == 107);
// Checks the same member again in the longer table, since each table expands the macros anew and
// could be given them in a different order.
static_assert(ZK_ABI_SLOT(WebView19Table, add_ServerCertificateErrorDetected) == 106);
static_assert(ZK_ABI_SLOT(WebView19Table, get_MemoryUsageTargetLevel) == 119);
static_assert(ZK_ABI_SLOT(WebView19Table, put_MemoryUsageTargetLevel) == 120);
static_assert(ZK_ABI_SLOT(WebView22Table, put_MemoryUsageTargetLevel) == 120);
// An early, a middle and a late member of the longest table together show that the stacked parts
// line up with the shorter versions.
static_assert(ZK_ABI_SLOT(WebView22Table, Navigate) == 5);
static_assert(ZK_ABI_SLOT(WebView22Table, RemoveWebResourceRequestedFilter) == 58);
static_assert(ZK_ABI_SLOT(WebView22Table, AddWebResourceRequestedFilterWithRequestSourceKinds) ==
              123);
// Even numbers throughout, from the getter and setter pairs; an odd result would mean that a
// placeholder is missing or doubled.
static_assert(ZK_ABI_SLOT(SettingsTable, put_IsScriptEnabled) == 4);
static_assert(ZK_ABI_SLOT(SettingsTable, put_IsWebMessageEnabled) == 6);
static_assert(ZK_ABI_SLOT(SettingsTable, put_AreDefaultScriptDialogsEnabled) == 8);
static_assert(ZK_ABI_SLOT(SettingsTable, put_IsStatusBarEnabled) == 10);
static_assert(ZK_ABI_SLOT(SettingsTable, put_AreDevToolsEnabled) == 12);
static_assert(ZK_ABI_SLOT(SettingsTable, put_AreDefaultContextMenusEnabled) == 14);
// Shows that the third version still starts with the base settings; the line after it holds the
// nine placeholders that follow them.
static_assert(ZK_ABI_SLOT(Settings3Table, put_AreDevToolsEnabled) == 12);
static_assert(ZK_ABI_SLOT(Settings3Table, put_AreBrowserAcceleratorKeysEnabled) == 24);
static_assert(ZK_ABI_SLOT(DeferralTable, Complete) == 3);
static_assert(ZK_ABI_SLOT(HttpHeadersIteratorTable, MoveNext) == 5);
static_assert(ZK_ABI_SLOT(HttpRequestHeadersTable, GetHeader) == 3);
static_assert(ZK_ABI_SLOT(HttpRequestHeadersTable, GetIterator) == 8);
static_assert(ZK_ABI_SLOT(WebResourceRequestTable, get_Method) == 5);
static_assert(ZK_ABI_SLOT(WebResourceRequestTable, get_Content) == 7);
static_assert(ZK_ABI_SLOT(WebResourceRequestTable, get_Headers) == 9);
// The placeholder for the headers counts here: without it the status code would be at 5.
static_assert(ZK_ABI_SLOT(WebResourceResponseTable, get_StatusCode) == 6);
static_assert(ZK_ABI_SLOT(WebResourceResponseTable, put_ReasonPhrase) == 9);
static_assert(ZK_ABI_SLOT(NavigationStartingArgsTable, get_IsRedirected) == 5);
static_assert(ZK_ABI_SLOT(NavigationStartingArgsTable, put_Cancel) == 8);
static_assert(ZK_ABI_SLOT(NavigationStartingArgsTable, get_NavigationId) == 9);
static_assert(ZK_ABI_SLOT(NewWindowRequestedArgsTable, put_NewWindow) == 4);
static_assert(ZK_ABI_SLOT(NewWindowRequestedArgsTable, put_Handled) == 6);
static_assert(ZK_ABI_SLOT(NewWindowRequestedArgsTable, GetDeferral) == 9);
static_assert(ZK_ABI_SLOT(WebResourceRequestedArgsTable, put_Response) == 5);
static_assert(ZK_ABI_SLOT(WebResourceRequestedArgsTable, get_ResourceContext) == 7);
static_assert(ZK_ABI_SLOT(WebMessageReceivedArgsTable, TryGetWebMessageAsString) == 5);
static_assert(ZK_ABI_SLOT(ProcessFailedArgsTable, get_ProcessFailedKind) == 3);
// Together with the check before it, this shows that the second version adds its member after the
// kind and does not replace it.
static_assert(ZK_ABI_SLOT(ProcessFailedArgs2Table, get_Reason) == 4);
static_assert(ZK_ABI_SLOT(NavigationCompletedArgsTable, get_IsSuccess) == 3);
static_assert(ZK_ABI_SLOT(NavigationCompletedArgsTable, get_WebErrorStatus) == 4);
static_assert(ZK_ABI_SLOT(NavigationCompletedArgsTable, get_NavigationId) == 5);
static_assert(ZK_ABI_SLOT(NavigationCompletedArgs2Table, get_NavigationId) == 5);
static_assert(ZK_ABI_SLOT(NavigationCompletedArgs2Table, get_HttpStatusCode) == 6);
// The handler tables come from one macro, so a check on some of them speaks for the layout of the
// others too. Handler in com_object.hpp fills exactly these four entries, in this order.
static_assert(ZK_ABI_SLOT(NavigationCompletedHandlerTable, Invoke) == 3);
static_assert(ZK_ABI_SLOT(PermissionRequestedArgsTable, get_Uri) == 3);
static_assert(ZK_ABI_SLOT(PermissionRequestedArgsTable, get_PermissionKind) == 4);
static_assert(ZK_ABI_SLOT(PermissionRequestedArgsTable, get_IsUserInitiated) == 5);
static_assert(ZK_ABI_SLOT(PermissionRequestedArgsTable, put_State) == 7);
static_assert(ZK_ABI_SLOT(PermissionRequestedArgsTable, GetDeferral) == 8);
static_assert(ZK_ABI_SLOT(PermissionRequestedHandlerTable, Invoke) == 3);
static_assert(ZK_ABI_SLOT(ZoomFactorChangedHandlerTable, Invoke) == 3);
static_assert(ZK_ABI_SLOT(ServerCertificateErrorArgsTable, get_RequestUri) == 4);
static_assert(ZK_ABI_SLOT(ServerCertificateErrorArgsTable, get_Action) == 6);
// The slot that refuse_certificate_errors relies on. One place too low would call the getter with
// an action value as its pointer.
static_assert(ZK_ABI_SLOT(ServerCertificateErrorArgsTable, put_Action) == 7);
static_assert(ZK_ABI_SLOT(ServerCertificateErrorArgsTable, GetDeferral) == 8);
static_assert(ZK_ABI_SLOT(ServerCertificateErrorHandlerTable, Invoke) == 3);
static_assert(ZK_ABI_SLOT(ContentLoadingArgsTable, get_NavigationId) == 4);
static_assert(ZK_ABI_SLOT(ExecuteScriptCompletedHandlerTable, Invoke) == 3);
static_assert(ZK_ABI_SLOT(ContentLoadingHandlerTable, Invoke) == 3);
static_assert(ZK_ABI_SLOT(EnvironmentCompletedHandlerTable, Invoke) == 3);
// The last of the slot checks. A table added above should get its own lines here, at least for its
// last member and for the first one after each placeholder array.
static_assert(ZK_ABI_SLOT(WebMessageReceivedHandlerTable, Invoke) == 3);
// Every interface struct is exactly its table pointer, as the engine expects of an object.
static_assert(sizeof(WebView) == sizeof(void*) && sizeof(Controller) == sizeof(void*));

#undef ZK_ABI_SLOT

}  // namespace zk::host::webview2::abi
