/*
 * Mirrors the binary layout of WebView2's COM interfaces, so that calls reach the runtime by
 * position in a vtable and not by name. An environment makes a controller, the controller hands
 * out the web view, and the web view gives its settings, takes page scripts and request filters,
 * and reports through handler objects that the program implements. Later versions extend earlier
 * ones by inheritance and are asked for with QueryInterface and the identifiers at the end.
 * Reordering, adding or dropping a virtual method shifts the ones after it, and a call then lands
 * in the wrong function without a compile error.
 */
#pragma once
// The part of the Microsoft Edge WebView2 API that this program uses,
// declared from Microsoft's public API reference (WebView2 Win32 C++
// interfaces). Each interface lists every method in vtable order up to the
// last one we call; methods we never call keep their slot with a generic
// signature. Nothing here is taken from the SDK's files.

#include <windows.h>
#include <objidl.h>

#include <cstdint>

namespace corvander::win32::wv2 {

// Filled in by the add_ methods to name one registration. The matching remove_ methods are bare
// slots here, so these declarations give no typed way to hand a token back. The size must stay 64
// bits, because the runtime writes through the pointer.
struct EventToken {
  std::int64_t value;
};

// Passed by value across the COM boundary, so both the member order (alpha first) and the
// four-byte size are part of the call. Opaque black is {255, 0, 0, 0}; an alpha of 0 is fully
// transparent.
struct Color {
  BYTE A, R, G, B;
};

// The fixed int base keeps the argument at the 32 bits the runtime expects. The single value puts
// no limit on the type of resource, so a filter using it selects by address alone.
enum WebResourceContext : int { web_resource_context_all = 0 };

// COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS: the document (with its
// dedicated workers and every iframe), shared workers, service workers.
enum WebResourceRequestSourceKinds : unsigned {
  // These are bits to be combined: document plus service worker is 1 | 4 = 5, and the three named
  // kinds together are 7. The | of two enumerators is a plain unsigned number, so it needs a cast
  // back to this type before it can be passed.
  request_source_document = 1,
  request_source_shared_worker = 2,
  request_source_service_worker = 4,
  // Sets all 32 bits, not just the three above, so it also covers source kinds that have no name
  // here. The value is the reason the enum needs an unsigned base.
  request_source_all = 0xFFFFFFFF,
};

// A method slot we never call.
#define CORVANDER_WV2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name(...) = 0

// The handlers come before the runtime objects in this header and mention them through pointers,
// for which these incomplete types are enough.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
// Made by the environment and handed back to the runtime; never called.
struct ICoreWebView2WebResourceResponse : IUnknown {};
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2Frame;
struct ICoreWebView2FrameCreatedEventArgs;
struct ICoreWebView2DevToolsProtocolEventReceivedEventArgs;
struct ICoreWebView2DevToolsProtocolEventReceiver;

// ---- Handlers (implemented by us) ----

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Reports the end of an asynchronous creation. Check result before using environment. The
  // pointer is lent for the duration of the call, so keeping it takes a reference of its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Environment* environment) = 0;
};
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Used by both ways of making a controller, with and without options, so one handler class
  // serves either. As with the environment, the pointer has to be AddRef'd to outlive the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, ICoreWebView2Controller* controller) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
  // The navigation waits for this call to return, so a decision to cancel has to be made through
  // args before then.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2ContentLoadingEventHandler : IUnknown {
  // The arguments are typed as IUnknown because nothing in them is read. That is binary
  // compatible, since just a pointer is passed; reading a member would need the real arguments
  // interface declared first.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
  // Arrives for failed navigations as well as successful ones. With args seen as IUnknown, the
  // handler cannot tell the two apart from this declaration.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
  // The args must be marked as handled during this call to keep the runtime from opening a window
  // of its own.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};
// Raised when page script asks for its window to be closed. The runtime leaves the host window
// alone, so acting on the request is up to the handler.
struct ICoreWebView2WindowCloseRequestedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler : IUnknown {
  // Says that the state changed, not what it changed to; the new state is read from sender with
  // get_ContainsFullScreenElement.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, IUnknown* args) = 0;
};
struct ICoreWebView2WebResourceRequestedEventHandler : IUnknown {
  // Comes for requests that match a filter added beforehand. A handler that is registered without
  // a filter stays silent.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Carries messages from the top-level document. An iframe's messages come through the frame's
  // own handler type further down, which has a different sender and identifier.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};
struct ICoreWebView2FocusChangedEventHandler : IUnknown {
  // The sender is the controller, not the web view. Gaining and losing focus share this type and
  // the arguments do not say which happened, so each event needs its own handler object.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Controller* sender, IUnknown* args) = 0;
};
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : IUnknown {
  // The id names the registered script for a later removal, which is a bare slot here. Failure in
  // result means that documents will not get the script.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR id) = 0;
};
struct ICoreWebView2ExecuteScriptCompletedHandler : IUnknown {
  // The script's value arrives as JSON text, so a script that yields the string ok gives "ok" with
  // the quotes included, and one that yields undefined gives null.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR result_json) = 0;
};
struct ICoreWebView2BrowserProcessExitedEventHandler : IUnknown {
  // The sender is the environment, because the browser process belongs to it and may serve more
  // than one web view.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Environment* sender, IUnknown* args) = 0;
};
struct ICoreWebView2FrameCreatedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2FrameCreatedEventArgs* args) = 0;
};
struct ICoreWebView2FrameWebMessageReceivedEventHandler : IUnknown {
  // The sender is the frame that posted the message, which lets an answer be run in that same
  // frame and not in the top-level document.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler : IUnknown {
  // Here error tells whether the protocol call itself worked, and result_json holds the method's
  // return object as text.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR result_json) = 0;
};
struct ICoreWebView2DevToolsProtocolEventReceivedEventHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args) = 0;
};
struct ICoreWebView2FrameDestroyedEventHandler : IUnknown {
  // After this the frame has no document to run scripts in, so it is the moment to let go of
  // whatever is held for it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, IUnknown* args) = 0;
};

// Environment options, implemented by us and read by the runtime.
struct ICoreWebView2EnvironmentOptions : IUnknown {
  // Here the program is the callee: a string it returns must come from CoTaskMemAlloc, because the
  // runtime frees it. Returning a pointer to a literal or to a string's own buffer would corrupt
  // the heap.
  virtual HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) = 0;
  // The setters belong to the vtable even when the program fills its options some other way;
  // without them the getters that follow would sit at the wrong positions.
  virtual HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) = 0;
  // States which runtime version the program was written against. An installed runtime older than
  // this makes creation of the environment fail, so raising it shuts out machines that have not
  // been updated.
  virtual HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) = 0;
  // BOOL is a four-byte int. Declaring the pointer as bool* would leave three bytes of the
  // caller's variable unwritten.
  virtual HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL value) = 0;
};

// ---- Runtime objects ----

struct ICoreWebView2Environment : IUnknown {
  // Returns before the controller exists. The result is delivered through the message loop of the
  // calling thread, so a thread that waits for it without dispatching messages waits for ever.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  // The headers go in as one string with a line break between them, not as a list. The response
  // takes its body from the stream, and the caller receives a reference to release. The slot for
  // get_BrowserVersionString shares this declaration's last line and counts towards the layout.
  virtual HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status_code, LPCWSTR reason,
                                                              LPCWSTR headers,
                                                              ICoreWebView2WebResourceResponse** response) = 0;  CORVANDER_WV2_SLOT(get_BrowserVersionString);
  CORVANDER_WV2_SLOT(add_NewBrowserVersionAvailable);
  CORVANDER_WV2_SLOT(remove_NewBrowserVersionAvailable);
};
// From here on each numbered version adds its methods after those it inherits, so a pointer to a
// later version can be used wherever an earlier one is wanted. Versions without a callable method
// exist just to hold the positions.
struct ICoreWebView2Environment2 : ICoreWebView2Environment {
  CORVANDER_WV2_SLOT(CreateWebResourceRequest);
};
struct ICoreWebView2Environment3 : ICoreWebView2Environment2 {
  CORVANDER_WV2_SLOT(CreateCoreWebView2CompositionController);
  CORVANDER_WV2_SLOT(CreateCoreWebView2PointerInfo);
};
struct ICoreWebView2Environment4 : ICoreWebView2Environment3 {
  CORVANDER_WV2_SLOT(GetAutomationProviderForWindow);
};
struct ICoreWebView2Environment5 : ICoreWebView2Environment4 {
  // Sits at vtable index 12, counting from 0: three entries of IUnknown, five of the base
  // interface, then one, two and one from versions 2, 3 and 4. Losing any slot above would make
  // this call reach a neighbouring method.
  virtual HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                                             EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_BrowserProcessExited);
};
struct ICoreWebView2Environment6 : ICoreWebView2Environment5 {
  CORVANDER_WV2_SLOT(CreatePrintSettings);
};
struct ICoreWebView2Environment7 : ICoreWebView2Environment6 {
  CORVANDER_WV2_SLOT(get_UserDataFolder);
};
struct ICoreWebView2Environment8 : ICoreWebView2Environment7 {
  CORVANDER_WV2_SLOT(add_ProcessInfosChanged);
  CORVANDER_WV2_SLOT(remove_ProcessInfosChanged);
  CORVANDER_WV2_SLOT(GetProcessInfos);
};
struct ICoreWebView2Environment9 : ICoreWebView2Environment8 {
  CORVANDER_WV2_SLOT(CreateContextMenuItem);
};

// Settings that have to be fixed before the controller is made. Ask environment version 10 for the
// object, fill it, then pass it to the creation call.
struct ICoreWebView2ControllerOptions : IUnknown {
  CORVANDER_WV2_SLOT(get_ProfileName);
  CORVANDER_WV2_SLOT(put_ProfileName);
  CORVANDER_WV2_SLOT(get_IsInPrivateModeEnabled);
  // With TRUE the web view uses an in-private profile, so browsing data is not kept on disk for
  // the next session.
  virtual HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL value) = 0;
};
struct ICoreWebView2ControllerOptions2 : ICoreWebView2ControllerOptions {
  CORVANDER_WV2_SLOT(get_ScriptLocale);
  CORVANDER_WV2_SLOT(put_ScriptLocale);
};
struct ICoreWebView2ControllerOptions3 : ICoreWebView2ControllerOptions2 {
  CORVANDER_WV2_SLOT(get_DefaultBackgroundColor);
  // Sets the background before the web view exists, so its first frame already has this colour.
  // The setter on the controller comes too late for that, as it needs a finished controller.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color value) = 0;
};

struct ICoreWebView2Environment10 : ICoreWebView2Environment9 {
  // The object comes back as the first options version. Its background colour needs a
  // QueryInterface for version 3, which an older runtime may refuse, so treat that part as
  // optional.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(ICoreWebView2ControllerOptions** options) = 0;
  // Works like the plain creation call, including the asynchronous result; a failure can show up
  // either in the return value or later in the handler, and both need checking.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, ICoreWebView2ControllerOptions* options,
      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  CORVANDER_WV2_SLOT(CreateCoreWebView2CompositionControllerWithOptions);
};

struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* value) = 0;
  // Follows the window's state: the page learns that it is hidden, and rendering stops. The
  // runtime does not notice by itself that the parent was minimised.
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* value) = 0;
  // The rectangle is in the client coordinates of the parent window, in pixels and not in screen
  // positions. A parent with an 800 by 600 client area is filled by {0, 0, 800, 600} wherever it
  // stands on the screen.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT value) = 0;
  CORVANDER_WV2_SLOT(get_ZoomFactor);
  CORVANDER_WV2_SLOT(put_ZoomFactor);
  CORVANDER_WV2_SLOT(add_ZoomFactorChanged);
  CORVANDER_WV2_SLOT(remove_ZoomFactorChanged);
  CORVANDER_WV2_SLOT(SetBoundsAndZoomFactor);
  // Declared with int in place of the enumeration, which has the same size;
  // move_focus_programmatic below is the value for a focus change that does not come from tabbing.
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;  // COREWEBVIEW2_MOVE_FOCUS_REASON
  CORVANDER_WV2_SLOT(add_MoveFocusRequested);
  CORVANDER_WV2_SLOT(remove_MoveFocusRequested);
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler, EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_GotFocus);
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                  EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_LostFocus);
  CORVANDER_WV2_SLOT(add_AcceleratorKeyPressed);
  CORVANDER_WV2_SLOT(remove_AcceleratorKeyPressed);
  CORVANDER_WV2_SLOT(get_ParentWindow);
  CORVANDER_WV2_SLOT(put_ParentWindow);
  // A child window gets no message when its top-level window moves. Without this call, things the
  // runtime places in screen coordinates, such as drop-down lists, can open at the old position.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Ends the web view explicitly, whoever still holds references to it. Later calls on the
  // controller or its web view fail, so anything needed from the page has to be done first.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // The web view comes with a reference that the caller releases. It is tied to this controller,
  // and holding it does not keep the page alive after Close.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** value) = 0;
};

struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(Color* value) = 0;
  // The alpha has to be 0 or 255, as the runtime rejects partly transparent colours here.
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color value) = 0;
};

// Holds eight positions between versions 2 and 4. It has no identifier below because it is not
// asked for itself.
struct ICoreWebView2Controller3 : ICoreWebView2Controller2 {
  CORVANDER_WV2_SLOT(get_RasterizationScale);
  CORVANDER_WV2_SLOT(put_RasterizationScale);
  CORVANDER_WV2_SLOT(get_ShouldDetectMonitorScaleChanges);
  CORVANDER_WV2_SLOT(put_ShouldDetectMonitorScaleChanges);
  CORVANDER_WV2_SLOT(add_RasterizationScaleChanged);
  CORVANDER_WV2_SLOT(remove_RasterizationScaleChanged);
  CORVANDER_WV2_SLOT(get_BoundsMode);
  CORVANDER_WV2_SLOT(put_BoundsMode);
};

struct ICoreWebView2Controller4 : ICoreWebView2Controller3 {
  virtual HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* value) = 0;
  // FALSE stops the runtime from accepting drags that come from outside the web view. Being a
  // version 4 method, it is missing on older runtimes, so the caller needs a way to do without it.
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL value) = 0;
};

struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  CORVANDER_WV2_SLOT(get_Source);
  // Success means that the navigation was accepted, not that the page loaded; the outcome comes
  // through the navigation events.
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  // The page made from the text has about:blank as its address, so relative links and checks on
  // the app's origin do not work in it. The runtime also limits the size of the text.
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Has to be registered before the first Navigate, or the first page goes unjudged.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                           EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_NavigationStarting);
  // Falls between the start of a navigation and its completion, when the new document begins to
  // load. A move within the same document, such as to a fragment, does not raise it.
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                       EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_ContentLoading);
  CORVANDER_WV2_SLOT(add_SourceChanged);
  CORVANDER_WV2_SLOT(remove_SourceChanged);
  CORVANDER_WV2_SLOT(add_HistoryChanged);
  CORVANDER_WV2_SLOT(remove_HistoryChanged);
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                            EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_NavigationCompleted);
  CORVANDER_WV2_SLOT(add_FrameNavigationStarting);
  CORVANDER_WV2_SLOT(remove_FrameNavigationStarting);
  CORVANDER_WV2_SLOT(add_FrameNavigationCompleted);
  CORVANDER_WV2_SLOT(remove_FrameNavigationCompleted);
  CORVANDER_WV2_SLOT(add_ScriptDialogOpening);
  CORVANDER_WV2_SLOT(remove_ScriptDialogOpening);
  CORVANDER_WV2_SLOT(add_PermissionRequested);
  CORVANDER_WV2_SLOT(remove_PermissionRequested);
  // Covers processes of very different weight, from one iframe's renderer to the whole browser, so
  // the handler has to read the kind before choosing how to recover.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_ProcessFailed);
  // The script runs in new documents, iframes included, before their own scripts, but not in the
  // document that is already loaded. Registration is asynchronous: navigating before the handler
  // has been called risks a first page without the script.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) = 0;
  CORVANDER_WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  // Runs in the current top-level document. The handler is called once the page's process has run
  // the script, so a busy or hung page delays the answer, which makes it usable as a sign of life.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  CORVANDER_WV2_SLOT(CapturePreview);
  CORVANDER_WV2_SLOT(Reload);
  CORVANDER_WV2_SLOT(PostWebMessageAsJson);
  CORVANDER_WV2_SLOT(PostWebMessageAsString);
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_WebMessageReceived);
  // The parameters are a JSON object in text form, with {} for a method that takes none. A
  // protocol domain usually has to be enabled through this call before its events reach a
  // receiver.
  virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR method, LPCWSTR parameters_json, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) = 0;
  CORVANDER_WV2_SLOT(get_BrowserProcessId);
  CORVANDER_WV2_SLOT(get_CanGoBack);
  CORVANDER_WV2_SLOT(get_CanGoForward);
  CORVANDER_WV2_SLOT(GoBack);
  CORVANDER_WV2_SLOT(GoForward);
  // A receiver is bound to one event name, so listening for two events takes two receivers, each
  // with its own handler.
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event_name, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  CORVANDER_WV2_SLOT(Stop);
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                           EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_NewWindowRequested);
  CORVANDER_WV2_SLOT(add_DocumentTitleChanged);
  CORVANDER_WV2_SLOT(remove_DocumentTitleChanged);
  CORVANDER_WV2_SLOT(get_DocumentTitle);
  CORVANDER_WV2_SLOT(AddHostObjectToScript);
  CORVANDER_WV2_SLOT(RemoveHostObjectFromScript);
  CORVANDER_WV2_SLOT(OpenDevToolsWindow);
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler, EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_ContainsFullScreenElementChanged);
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                                                             EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_WebResourceRequested);
  // Selects which requests raise the event; a * in uri stands for any run of characters. Requests
  // outside the filters go to the network as usual, so a pattern that is too narrow lets app
  // addresses slip past.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, WebResourceContext context) = 0;
  CORVANDER_WV2_SLOT(RemoveWebResourceRequestedFilter);
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                                                             EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_WindowCloseRequested);
};

// ICoreWebView2_2 to _22: FrameCreated (_4) and the filter with request
// source kinds (_22) are what we call.
struct ICoreWebView2_2 : ICoreWebView2 {
  CORVANDER_WV2_SLOT(add_WebResourceResponseReceived);
  CORVANDER_WV2_SLOT(remove_WebResourceResponseReceived);
  CORVANDER_WV2_SLOT(NavigateWithWebResourceRequest);
  CORVANDER_WV2_SLOT(add_DOMContentLoaded);
  CORVANDER_WV2_SLOT(remove_DOMContentLoaded);
  CORVANDER_WV2_SLOT(get_CookieManager);
  CORVANDER_WV2_SLOT(get_Environment);
};
struct ICoreWebView2_3 : ICoreWebView2_2 {
  CORVANDER_WV2_SLOT(TrySuspend);
  CORVANDER_WV2_SLOT(Resume);
  CORVANDER_WV2_SLOT(get_IsSuspended);
  CORVANDER_WV2_SLOT(SetVirtualHostNameToFolderMapping);
  CORVANDER_WV2_SLOT(ClearVirtualHostNameToFolderMapping);
};
struct ICoreWebView2_4 : ICoreWebView2_3 {
  // Vtable index 73: 3 from IUnknown, 58 from the base web view, 7 from version 2 and 5 from
  // version 3. It reports iframes placed directly in the top-level document.
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler, EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_FrameCreated);
  CORVANDER_WV2_SLOT(add_DownloadStarting);
  CORVANDER_WV2_SLOT(remove_DownloadStarting);
};
// Versions 5 to 21 are a ladder of 46 slots, which takes the index from 77 here to 123 at version
// 22. None of them is called, yet a missing entry would break the filter call at the end.
struct ICoreWebView2_5 : ICoreWebView2_4 {
  CORVANDER_WV2_SLOT(add_ClientCertificateRequested);
  CORVANDER_WV2_SLOT(remove_ClientCertificateRequested);
};
struct ICoreWebView2_6 : ICoreWebView2_5 {
  CORVANDER_WV2_SLOT(OpenTaskManagerWindow);
};
struct ICoreWebView2_7 : ICoreWebView2_6 {
  CORVANDER_WV2_SLOT(PrintToPdf);
};
struct ICoreWebView2_8 : ICoreWebView2_7 {
  CORVANDER_WV2_SLOT(add_IsMutedChanged);
  CORVANDER_WV2_SLOT(remove_IsMutedChanged);
  CORVANDER_WV2_SLOT(get_IsMuted);
  CORVANDER_WV2_SLOT(put_IsMuted);
  CORVANDER_WV2_SLOT(add_IsDocumentPlayingAudioChanged);
  CORVANDER_WV2_SLOT(remove_IsDocumentPlayingAudioChanged);
  CORVANDER_WV2_SLOT(get_IsDocumentPlayingAudio);
};
struct ICoreWebView2_9 : ICoreWebView2_8 {
  CORVANDER_WV2_SLOT(add_IsDefaultDownloadDialogOpenChanged);
  CORVANDER_WV2_SLOT(remove_IsDefaultDownloadDialogOpenChanged);
  CORVANDER_WV2_SLOT(get_IsDefaultDownloadDialogOpen);
  CORVANDER_WV2_SLOT(OpenDefaultDownloadDialog);
  CORVANDER_WV2_SLOT(CloseDefaultDownloadDialog);
  CORVANDER_WV2_SLOT(get_DefaultDownloadDialogCornerAlignment);
  CORVANDER_WV2_SLOT(put_DefaultDownloadDialogCornerAlignment);
  CORVANDER_WV2_SLOT(get_DefaultDownloadDialogMargin);
  CORVANDER_WV2_SLOT(put_DefaultDownloadDialogMargin);
};
struct ICoreWebView2_10 : ICoreWebView2_9 {
  CORVANDER_WV2_SLOT(add_BasicAuthenticationRequested);
  CORVANDER_WV2_SLOT(remove_BasicAuthenticationRequested);
};
struct ICoreWebView2_11 : ICoreWebView2_10 {
  CORVANDER_WV2_SLOT(CallDevToolsProtocolMethodForSession);
  CORVANDER_WV2_SLOT(add_ContextMenuRequested);
  CORVANDER_WV2_SLOT(remove_ContextMenuRequested);
};
struct ICoreWebView2_12 : ICoreWebView2_11 {
  CORVANDER_WV2_SLOT(add_StatusBarTextChanged);
  CORVANDER_WV2_SLOT(remove_StatusBarTextChanged);
  CORVANDER_WV2_SLOT(get_StatusBarText);
};
struct ICoreWebView2_13 : ICoreWebView2_12 {
  CORVANDER_WV2_SLOT(get_Profile);
};
struct ICoreWebView2_14 : ICoreWebView2_13 {
  CORVANDER_WV2_SLOT(add_ServerCertificateErrorDetected);
  CORVANDER_WV2_SLOT(remove_ServerCertificateErrorDetected);
  CORVANDER_WV2_SLOT(ClearServerCertificateErrorActions);
};
struct ICoreWebView2_15 : ICoreWebView2_14 {
  CORVANDER_WV2_SLOT(add_FaviconChanged);
  CORVANDER_WV2_SLOT(remove_FaviconChanged);
  CORVANDER_WV2_SLOT(get_FaviconUri);
  CORVANDER_WV2_SLOT(GetFavicon);
};
struct ICoreWebView2_16 : ICoreWebView2_15 {
  CORVANDER_WV2_SLOT(Print);
  CORVANDER_WV2_SLOT(ShowPrintUI);
  CORVANDER_WV2_SLOT(PrintToPdfStream);
};
struct ICoreWebView2_17 : ICoreWebView2_16 {
  CORVANDER_WV2_SLOT(PostSharedBufferToScript);
};
struct ICoreWebView2_18 : ICoreWebView2_17 {
  CORVANDER_WV2_SLOT(add_LaunchingExternalUriScheme);
  CORVANDER_WV2_SLOT(remove_LaunchingExternalUriScheme);
};
struct ICoreWebView2_19 : ICoreWebView2_18 {
  CORVANDER_WV2_SLOT(get_MemoryUsageTargetLevel);
  CORVANDER_WV2_SLOT(put_MemoryUsageTargetLevel);
};
struct ICoreWebView2_20 : ICoreWebView2_19 {
  CORVANDER_WV2_SLOT(get_FrameId);
};
struct ICoreWebView2_21 : ICoreWebView2_20 {
  CORVANDER_WV2_SLOT(ExecuteScriptWithResult);
};
struct ICoreWebView2_22 : ICoreWebView2_21 {
  // The plain filter sees requests from the document source alone. Naming the kinds here is what
  // brings those of shared and service workers to the handler; without this version they bypass
  // it.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, WebResourceContext context, WebResourceRequestSourceKinds kinds) = 0;
  CORVANDER_WV2_SLOT(RemoveWebResourceRequestedFilterWithRequestSourceKinds);
};

struct ICoreWebView2FrameCreatedEventArgs : IUnknown {
  // Serves both the web view's event and a frame's child event. The frame comes back as the first
  // version, so running scripts in it takes a QueryInterface for version 2.
  virtual HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** frame) = 0;
};
struct ICoreWebView2Frame : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* name) = 0;
  CORVANDER_WV2_SLOT(add_NameChanged);
  CORVANDER_WV2_SLOT(remove_NameChanged);
  CORVANDER_WV2_SLOT(AddHostObjectToScriptWithOrigins);
  CORVANDER_WV2_SLOT(RemoveHostObjectFromScript);
  // Belongs to the first frame version, so it is available even when the later ones are refused.
  // Registering it as soon as the frame is reported avoids missing its end.
  virtual HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                                  EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_Destroyed);
  CORVANDER_WV2_SLOT(IsDestroyed);
};
struct ICoreWebView2Frame2 : ICoreWebView2Frame {
  CORVANDER_WV2_SLOT(add_NavigationStarting);
  CORVANDER_WV2_SLOT(remove_NavigationStarting);
  CORVANDER_WV2_SLOT(add_ContentLoading);
  CORVANDER_WV2_SLOT(remove_ContentLoading);
  CORVANDER_WV2_SLOT(add_NavigationCompleted);
  CORVANDER_WV2_SLOT(remove_NavigationCompleted);
  CORVANDER_WV2_SLOT(add_DOMContentLoaded);
  CORVANDER_WV2_SLOT(remove_DOMContentLoaded);
  // Runs in this frame's own document. Using the web view's ExecuteScript for an iframe would run
  // the script in the top-level document instead.
  virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                                  ICoreWebView2ExecuteScriptCompletedHandler* handler) = 0;
  CORVANDER_WV2_SLOT(PostWebMessageAsJson);
  CORVANDER_WV2_SLOT(PostWebMessageAsString);
  // Messages of an iframe arrive on the frame object, so a listener on the web view alone does not
  // hear them. It has to be registered for each frame as it is created.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                                                           EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_WebMessageReceived);
};

// ICoreWebView2Frame3 to 7: a frame's own child frames (7), so that nested
// iframes get the bridge too.
struct ICoreWebView2FrameChildFrameCreatedEventHandler : IUnknown {
  // The sender is the parent frame and args holds the child. Treating the child like its parent,
  // with the same registration, carries the handling down to any depth.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2Frame* sender, ICoreWebView2FrameCreatedEventArgs* args) = 0;
};
struct ICoreWebView2Frame3 : ICoreWebView2Frame2 {
  CORVANDER_WV2_SLOT(add_PermissionRequested);
  CORVANDER_WV2_SLOT(remove_PermissionRequested);
};
struct ICoreWebView2Frame4 : ICoreWebView2Frame3 {
  CORVANDER_WV2_SLOT(PostSharedBufferToScript);
};
struct ICoreWebView2Frame5 : ICoreWebView2Frame4 {
  CORVANDER_WV2_SLOT(get_FrameId);
};
struct ICoreWebView2Frame6 : ICoreWebView2Frame5 {
  CORVANDER_WV2_SLOT(add_ScreenCaptureStarting);
  CORVANDER_WV2_SLOT(remove_ScreenCaptureStarting);
};
struct ICoreWebView2Frame7 : ICoreWebView2Frame6 {
  // Vtable index 30: the two first versions end at 23, and versions 3 to 6 take 24 to 29. On a
  // runtime without version 7, frames nested inside iframes are not reported.
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameChildFrameCreatedEventHandler* handler,
                                                     EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_FrameCreated);
};

// Changes apply from the next navigation and not to the page being shown, so they have to be made
// before the start page is loaded.
struct ICoreWebView2Settings : IUnknown {
  CORVANDER_WV2_SLOT(get_IsScriptEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL value) = 0;
  CORVANDER_WV2_SLOT(get_IsWebMessageEnabled);
  // FALSE cuts off the page's message channel: the web view's and the frames' message handlers
  // would then receive nothing.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL value) = 0;
  CORVANDER_WV2_SLOT(get_AreDefaultScriptDialogsEnabled);
  CORVANDER_WV2_SLOT(put_AreDefaultScriptDialogsEnabled);
  CORVANDER_WV2_SLOT(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL value) = 0;
  CORVANDER_WV2_SLOT(get_AreDevToolsEnabled);
  // Decides whether the user can open the developer tools, by key or by menu.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL value) = 0;
  CORVANDER_WV2_SLOT(get_AreDefaultContextMenusEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL value) = 0;
  CORVANDER_WV2_SLOT(get_AreHostObjectsAllowed);
  CORVANDER_WV2_SLOT(put_AreHostObjectsAllowed);
  CORVANDER_WV2_SLOT(get_IsZoomControlEnabled);
  // Covers zooming by keyboard and by mouse wheel. Pinch zoom on a touch device is a separate
  // setting in version 5, so a fixed scale needs both turned off.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL value) = 0;
};

struct ICoreWebView2Settings2 : ICoreWebView2Settings {
  CORVANDER_WV2_SLOT(get_UserAgent);
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR value) = 0;
};
struct ICoreWebView2Settings3 : ICoreWebView2Settings2 {
  CORVANDER_WV2_SLOT(get_AreBrowserAcceleratorKeysEnabled);
  // Concerns browser shortcuts such as find, print and reload. Editing keys like copy and paste
  // keep working when it is FALSE.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL value) = 0;
};
struct ICoreWebView2Settings4 : ICoreWebView2Settings3 {
  CORVANDER_WV2_SLOT(get_IsPasswordAutosaveEnabled);
  CORVANDER_WV2_SLOT(put_IsPasswordAutosaveEnabled);
  CORVANDER_WV2_SLOT(get_IsGeneralAutofillEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL value) = 0;
};
struct ICoreWebView2Settings5 : ICoreWebView2Settings4 {
  CORVANDER_WV2_SLOT(get_IsPinchZoomEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL value) = 0;
};
struct ICoreWebView2Settings6 : ICoreWebView2Settings5 {
  CORVANDER_WV2_SLOT(get_IsSwipeNavigationEnabled);
  // Concerns the swipe gesture that goes back and forward in the history, which could otherwise
  // leave a page that uses horizontal swipes itself.
  virtual HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL value) = 0;
};
struct ICoreWebView2Settings7 : ICoreWebView2Settings6 {
  CORVANDER_WV2_SLOT(get_HiddenPdfToolbarItems);
  CORVANDER_WV2_SLOT(put_HiddenPdfToolbarItems);
};
struct ICoreWebView2Settings8 : ICoreWebView2Settings7 {
  CORVANDER_WV2_SLOT(get_IsReputationCheckingRequired);
  CORVANDER_WV2_SLOT(put_IsReputationCheckingRequired);
};
struct ICoreWebView2Settings9 : ICoreWebView2Settings8 {
  CORVANDER_WV2_SLOT(get_IsNonClientRegionSupportEnabled);
  // Lets a page mark parts of itself as title bar through CSS, so that dragging them moves the
  // window. It needs version 9, the newest settings interface here.
  virtual HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL value) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
  // The string is allocated for the caller, who frees it with CoTaskMemFree. The same holds for
  // the other LPWSTR* getters on runtime objects below, the reverse of the environment options
  // above.
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  CORVANDER_WV2_SLOT(get_IsUserInitiated);
  CORVANDER_WV2_SLOT(get_IsRedirected);
  CORVANDER_WV2_SLOT(get_RequestHeaders);
  CORVANDER_WV2_SLOT(get_Cancel);
  // Works while the event handler is running; once that has returned, the navigation has gone
  // ahead.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
};

struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  CORVANDER_WV2_SLOT(put_NewWindow);
  CORVANDER_WV2_SLOT(get_NewWindow);
  // TRUE without a new window supplied makes the page's request come to nothing: the script that
  // asked gets no window. The address can still be read and opened elsewhere.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
};

// Walks the headers in one direction. Test get_HasCurrentHeader before the first read, since an
// empty collection has no current header, then read and move on until none is left.
struct ICoreWebView2HttpHeadersCollectionIterator : IUnknown {
  // Returns two separately allocated strings, and both have to be freed on each step of the loop.
  virtual HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has_next) = 0;
};

struct ICoreWebView2HttpRequestHeaders : IUnknown {
  CORVANDER_WV2_SLOT(GetHeader);
  CORVANDER_WV2_SLOT(GetHeaders);
  CORVANDER_WV2_SLOT(Contains);
  CORVANDER_WV2_SLOT(SetHeader);
  CORVANDER_WV2_SLOT(RemoveHeader);
  // Gives access to the whole header set, repeated names included, which is why the single-header
  // lookups above can stay bare slots.
  virtual HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2HttpHeadersCollectionIterator** iterator) = 0;
};

struct ICoreWebView2WebResourceRequest : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  CORVANDER_WV2_SLOT(put_Uri);
  // The method is text such as GET or POST, not an enumeration.
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  CORVANDER_WV2_SLOT(put_Method);
  CORVANDER_WV2_SLOT(get_Content);
  CORVANDER_WV2_SLOT(put_Content);
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

struct ICoreWebView2WebResourceRequestedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  CORVANDER_WV2_SLOT(get_Response);
  // Supplying a response answers the request without the network. Returning from the handler with
  // neither a response nor a deferral lets the request continue as if it had not been caught.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  // The deferral (ICoreWebView2Deferral); holding it without completing
  // keeps the request unanswered.
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** deferral) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  // The address of the document that sent the message, as the runtime knows it. Judge the sender
  // by this and not by what the message text says about itself.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;
  CORVANDER_WV2_SLOT(get_WebMessageAsJson);
  // Fails when the page posted something other than a string: posting "a" works, posting {a: 1}
  // does not. Check the result before reading message.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC.
inline constexpr int move_focus_programmatic = 0;

// COREWEBVIEW2_PROCESS_FAILED_KIND, the values this shell acts on.
enum ProcessFailedKind : int {
  // The most severe case: the controller and its web view are gone with the process, so recovery
  // means making new ones and not navigating again.
  browser_process_exited = 0,
  // The controller survives, so the same web view can be navigated to a page again.
  render_process_exited = 1,
  // The process is still running and may recover. The report can also be repeated while the page
  // stays stuck, so it is a warning and not an end.
  render_process_unresponsive = 2,
  // Affects the content of an iframe while the top-level document goes on running.
  frame_render_process_exited = 3,
};

struct ICoreWebView2DevToolsProtocolEventReceiver : IUnknown {
  // Taking a handler here does not switch the event on; the protocol domain that raises it is
  // enabled separately with CallDevToolsProtocolMethod.
  virtual HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(
      ICoreWebView2DevToolsProtocolEventReceivedEventHandler* handler, EventToken* token) = 0;
  CORVANDER_WV2_SLOT(remove_DevToolsProtocolEventReceived);
};

struct ICoreWebView2DevToolsProtocolEventReceivedEventArgs : IUnknown {
  // Holds the event's parameters but not its name, so the handler has to know from its
  // registration which event it serves.
  virtual HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* parameters_json) = 0;
};

struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  // Read as an int because the runtime also reports kinds that are not listed in the enum above; a
  // switch on it needs a branch for unknown values.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* kind) = 0;
};

#undef CORVANDER_WV2_SLOT

// Interface identifiers, as the API reference gives them.
inline constexpr GUID iid_environment_completed_handler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
// Handler identifiers are for the program's own objects: the runtime may ask a handler for its
// interface, and QueryInterface must recognise the identifier. A wrong digit compiles but makes
// such a request fail with E_NOINTERFACE.
inline constexpr GUID iid_controller_completed_handler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID iid_environment_options = {
    0x2fde08a8, 0x1e9a, 0x4766, {0x8c, 0x05, 0x95, 0xa9, 0xce, 0xb9, 0xd1, 0xc5}};
// Identifiers of runtime objects are used the other way round, to ask for a later version. A
// runtime that lacks it refuses, and the feature has to be skipped.
inline constexpr GUID iid_controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID iid_controller4 = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr GUID iid_settings2 = {
    0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
// The numbered settings inherit from one another, but each is asked for by itself, so an older
// runtime can still give the versions it knows.
inline constexpr GUID iid_settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr GUID iid_settings4 = {
    0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
inline constexpr GUID iid_settings5 = {
    0x183e7052, 0x1d03, 0x43a0, {0xab, 0x99, 0x98, 0xe0, 0x43, 0xb6, 0x6b, 0x39}};
inline constexpr GUID iid_settings6 = {
    0x11cb3acd, 0x9bc8, 0x43b8, {0x83, 0xbf, 0xf4, 0x07, 0x53, 0x71, 0x4f, 0x87}};
inline constexpr GUID iid_environment10 = {
    0xee0eb9df, 0x6f12, 0x46ce, {0xb5, 0x3f, 0x3f, 0x47, 0xb9, 0xc9, 0x28, 0xe0}};
inline constexpr GUID iid_controller_options3 = {
    0xb32b191a, 0x8998, 0x57ca, {0xb7, 0xcb, 0xe0, 0x46, 0x17, 0xe4, 0xce, 0x4a}};
inline constexpr GUID iid_add_script_completed_handler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID iid_process_failed_handler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
// Asked for from the base web view; a refusal means that the filter by request source is not
// available.
inline constexpr GUID iid_webview22 = {0xdb75dfc7, 0xa857, 0x4632, {0xa3, 0x98, 0x69, 0x69, 0xdd, 0xe2, 0x6c, 0x0a}};
inline constexpr GUID iid_webview4 = {0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
inline constexpr GUID iid_frame2 = {0x7a6a5834, 0xd185, 0x4dbf, {0xb6, 0x3f, 0x4a, 0x9b, 0xc4, 0x31, 0x07, 0xd4}};
inline constexpr GUID iid_frame_created_handler = {0x38059770, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
// Differs from the handler for the web view's own messages because the sender has another type, so
// one identifier cannot stand in for the other.
inline constexpr GUID iid_frame_message_handler = {0xe371e005, 0x6d1d, 0x4517, {0x93, 0x4b, 0xa8, 0xf1, 0x62, 0x9c, 0x62, 0xa5}};
inline constexpr GUID iid_frame_destroyed_handler = {0x59dd7b4c, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
inline constexpr GUID iid_browser_process_exited_handler = {0xfa504257, 0xa216, 0x4911, {0xa8, 0x60, 0xfe, 0x88, 0x25, 0x71, 0x28, 0x61}};
inline constexpr GUID iid_environment5 = {0x319e423d, 0xe0d7, 0x4b8d, {0x92, 0x54, 0xae, 0x94, 0x75, 0xde, 0x9b, 0x17}};
inline constexpr GUID iid_execute_script_handler = {0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};
inline constexpr GUID iid_frame7 = {0x3598cfa2, 0xd85d, 0x5a9f, {0x92, 0x28, 0x4d, 0xde, 0x1f, 0x59, 0xec, 0x64}};
// Belongs to the event of a frame's children. The web view's frame event has its own identifier,
// although both pass the same arguments.
inline constexpr GUID iid_frame_child_frame_created_handler = {
    0x569e40e7, 0x46b7, 0x563d, {0x83, 0xae, 0x10, 0x73, 0x15, 0x56, 0x64, 0xd7}};
inline constexpr GUID iid_frame = {0xf1131a5e, 0x9ba9, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03}};
inline constexpr GUID iid_devtools_method_completed_handler = {
    0x5c4889f0, 0x5ef6, 0x4c5a, {0x95, 0x2c, 0xd8, 0xf1, 0xb9, 0x2d, 0x05, 0x74}};
inline constexpr GUID iid_devtools_event_handler = {
    0xe2fda4be, 0x5456, 0x406c, {0xa2, 0x61, 0x3d, 0x45, 0x21, 0x38, 0x36, 0x2c}};
inline constexpr GUID iid_devtools_event_receiver = {
    0xb32ca51a, 0x8371, 0x45e9, {0x93, 0x17, 0xaf, 0x02, 0x1d, 0x08, 0x03, 0x67}};
inline constexpr GUID iid_devtools_event_args = {
    0x653c2959, 0xbb3a, 0x4377, {0x86, 0x32, 0xb5, 0x8a, 0xda, 0x4e, 0x66, 0xc4}};
// Asked for apart from the older settings, so that a runtime without this version loses just this
// one setting.
inline constexpr GUID iid_settings9 = {
    0x0528a73b, 0xe92d, 0x49f4, {0x92, 0x7a, 0xe5, 0x47, 0xdd, 0xda, 0xa3, 0x7d}};

}  // namespace corvander::win32::wv2
