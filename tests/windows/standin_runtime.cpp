// A stand-in for the WebView2 runtime's client library, for tests under
// Wine only: never shipped, never installed. The program finds it by its
// real runtime lookup (the test writes the registry entries) and calls the
// same creation entry point. It behaves as Microsoft documents the runtime:
// completion handlers run later on the calling (UI) thread, posted, never
// from inside the creating call; strings it reads are freed with
// CoTaskMemFree; every object counts its references.
//
// STANDIN_RUNTIME_SCRIPT names the scenario (JSON lines). Its optional first
// line {"config": {...}} sets how creation ends ("environment", "controller":
// "ok", "fail:0xHRESULT", "fail-once:0xHRESULT" or "never"), which newer
// interfaces are offered ("environment10", "controller4", "webview22"), how
// long an ending browser holds its data folder ("browser-exit-delay-ms") and
// whether the user's close races a completion ("close-before-completion").
// A created controller comes with a web view and settings that log what the
// program asks of them. The other lines are steps, run after the first
// navigation: request (with "source" and "frame"), message (with "frame"),
// frame-created, navigate, new-window, fullscreen, window, process-failed
// (kind 2 with "repeat-ms" and "times"), responsive, close-request, wait.
// STANDIN_RUNTIME_LOG names the log: one JSON object per line.

#include <windows.h>
#include <bcrypt.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>
#include <cwchar>
#include <string_view>
#include <memory>
#include <initializer_list>

#include "handles.h"
#include "permissions.h"
#include "webview2.h"

namespace {

namespace wv2 = corvander::win32::wv2;
using json = nlohmann::json;

// Number of Counted objects now in existence: the constructor adds one, the destructor takes one
// away. DllMain logs it at detach, so a value above 0 there means that some reference was still
// outstanding. RuntimeDropTarget and the program's own handlers are not in this count.
std::atomic<long> alive{0};
// Raised by Counted::Release when a count falls below zero, and logged next to the number of live
// objects at detach.
std::atomic<long> over_released{0};

// The program's own UTF-16 conversions, for strings that may be null.
std::string narrow(const wchar_t* text) { return corvander::win32::narrow(text ? text : L""); }
using corvander::win32::co_task_copy;
using corvander::win32::widen;

// Gives an empty string alike for a variable that is unset, empty or too long for the buffer of
// 520 characters (MAX_PATH is 260), so callers need to test for emptiness alone.
std::string environment_variable(const char* name) {
  char buffer[MAX_PATH * 2];
  // The call returns the length without the terminator when the value fits, the size needed when
  // it does not, and 0 on failure. That is why a result of sizeof buffer or more is refused below:
  // the buffer then does not hold the value.
  DWORD n = GetEnvironmentVariableA(name, buffer, sizeof buffer);
  return n && n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// Milliseconds since the Unix epoch, so a host-side clock can be compared.
double now_ms() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  // A FILETIME counts units of 100 ns from 1601 in two 32-bit halves. The constant taken off below
  // is the distance from 1601 to 1970 in those units, and 10000 units make a millisecond, so a
  // tick count of 116444736000010000 comes out as 1.0.
  const unsigned long long ticks = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<double>(ticks - 116444736000000000ULL) / 10000.0;
}

// Takes the line by value because it adds the time to it. The path is read once and kept. The file
// is opened for appending and closed again on each call, so lines already logged are out of the
// process's own buffers if it ends abruptly.
void log(json line) {
  static const std::string path = environment_variable("STANDIN_RUNTIME_LOG");
  if (path.empty()) return;
  line["time_ms"] = now_ms();
  std::ofstream out(path, std::ios::app);
  // An indent of -1 keeps the object on a single line, which the one-object-per-line format
  // depends on. The replace handler swaps invalid UTF-8 for the replacement character; the default
  // would throw, and log is called from inside COM calls and window procedures.
  out << line.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
}

// Parsed once, on the first call, and then returned as a copy. A missing file, a first line that
// is not JSON and a first line without "config" all give an empty object, so that the defaults
// named at the call sites apply.
json config() {
  static const json value = [] {
    std::ifstream in(environment_variable("STANDIN_RUNTIME_SCRIPT"));
    std::string first;
    if (in && std::getline(in, first)) {
      // With exceptions turned off, a bad line parses to a discarded value, for which is_object()
      // is false.
      json line = json::parse(first, nullptr, false);
      if (line.is_object() && line.contains("config")) return line["config"];
    }
    return json::object();
  }();
  return value;
}

// "ok", "fail:0x...", "fail-once:0x..." (the first creation fails, later
// ones succeed) or "never" for one creation.
std::string outcome_of(const char* what) {
  // A missing or non-text entry counts as "ok", so a scenario has to name just the creations it
  // wants to go wrong.
  json c = config();
  std::string outcome = c.contains(what) && c[what].is_string() ? c[what].get<std::string>() : "ok";
  if (outcome.starts_with("fail-once:")) {
    // Environments and controllers are counted apart, so each kind has its own first failure.
    // Asking is what counts: call this once per creation, or a later question would use up the
    // failure. With "fail-once:0x80004005" the first answer is "fail:0x80004005" (the prefix is 10
    // characters long) and the later ones are "ok".
    static int environments = 0, controllers = 0;
    int& made = std::string_view(what) == "environment" ? environments : controllers;
    outcome = made++ == 0 ? "fail:" + outcome.substr(10) : "ok";
  }
  return outcome;
}

// Needs an outcome that starts with "fail:", whose 5 characters are cut off. Base 16 accepts the
// 0x prefix, so "fail:0x8007139F" gives the HRESULT 0x8007139F. Text that is not a hexadecimal
// number makes std::stoul throw.
HRESULT failure_of(const std::string& outcome) {
  return static_cast<HRESULT>(std::stoul(outcome.substr(5), nullptr, 16));
}

// Data folders still held by a browser process that is ending: until its
// environment raises BrowserProcessExited, a creation on them fails as the
// runtime's does (HRESULT_FROM_WIN32(ERROR_INVALID_STATE)).
std::vector<std::string>& busy_folders() {
  // One list for the whole library: Environment::browser_ended adds a folder, its timer removes
  // it, and the environment's creation looks it up.
  static std::vector<std::string> folders;
  return folders;
}
// Folders are compared as exact text, so the same directory spelled in another way does not count
// as busy.
bool folder_is_busy(const std::string& folder) {
  for (const auto& busy : busy_folders())
    if (busy == folder) return true;
  return false;
}
// ERROR_INVALID_STATE is 5023, or 0x139F, so this is 0x8007139F: the same value the environment's
// creation gives, as text, for a busy folder.
const HRESULT invalid_state = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// {"config": {"close-before-completion": "environment" | "controller"}}: the
// user's close lands in the queue just before that creation's completion.
void close_races(const char* what) {
  // Has to be called before the completion is posted. Posted messages of one thread are handled in
  // the order they were queued, so WM_CLOSE then comes first and the completion reaches a program
  // that is already closing.
  if (config().value("close-before-completion", "") != what) return;
  if (HWND main = FindWindowW(L"CorvanderWindow", nullptr)) PostMessageW(main, WM_CLOSE, 0, 0);
  log({{"event", "close-posted"}, {"before", what}});
}

// Completions are posted to a window of the calling thread and run when its
// loop gets to them.
constexpr UINT run_task = WM_APP + 1;

// The receiving half of post(): lparam carries a std::function on the heap, and the ownership
// comes with the message. It is run and then deleted here, so nothing else may send run_task to
// this window with another kind of lparam.
LRESULT CALLBACK task_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_task) {
    auto* task = reinterpret_cast<std::function<void()>*>(lparam);
    (*task)();
    delete task;
    return 0;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

// Runs the task later on the thread that calls post(), because the hidden window belongs to that
// thread. Tasks of one thread run in the order they were posted, and only while that thread
// handles its messages. Several log lines and the order of the scenario's steps rely on this.
void post(std::function<void()> task) {
  thread_local HWND window = [] {
    WNDCLASSW cls{};
    cls.lpfnWndProc = task_window_proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"StandInRuntimeTasks";
    // A second thread that gets here registers the same name again. That registration fails, but
    // the class from the first one is there and the window can still be made from it.
    RegisterClassW(&cls);
    return CreateWindowW(L"StandInRuntimeTasks", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
  }();
  // The function object is moved to the heap because it must outlive this call; task_window_proc
  // deletes it after running it.
  PostMessageW(window, run_task, 0, reinterpret_cast<LPARAM>(new std::function<void()>(std::move(task))));
}

template <typename Interface>
class Counted : public Interface {
 public:
  // The count starts at 1, so whoever writes new owns a reference and must release it or hand it
  // on. The IIDs are copied into a vector because the storage behind an initializer_list is gone
  // after construction.
  explicit Counted(std::initializer_list<GUID> iids) : iids_(iids) { ++alive; }
  virtual ~Counted() { --alive; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    bool known = IsEqualGUID(riid, IID_IUnknown);
    for (const GUID& iid : iids_) known = known || IsEqualGUID(riid, iid);
    // The same pointer is given for each admitted IID. That holds as long as the listed IIDs
    // belong to Interface itself or to the interfaces it extends in a single line; an unrelated
    // interface would need a pointer of its own.
    if (known) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because the object may be deleted two steps further on, and
    // the return value must not be read from it after that.
    long left = --references_;
    if (left < 0) {
      ++over_released;
      return 0;
    }
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

 private:
  std::atomic<long> references_{1};
  std::vector<GUID> iids_;
};

#define STUB(name) \
  HRESULT STDMETHODCALLTYPE name(...) override { return E_NOTIMPL; }

// Builds a GUID at compile time. The list fills Data4, which has 8 bytes; in the constants below a
// ninth byte would be a compile error, while a shorter list would leave zeros at the end.
constexpr GUID guid(unsigned long a, unsigned short b, unsigned short c, std::initializer_list<unsigned char> d) {
  GUID g{a, b, c, {}};
  std::size_t i = 0;
  for (unsigned char x : d) g.Data4[i++] = x;
  return g;
}

// Published IIDs of the interfaces this stand-in offers.
constexpr GUID iid_controller = guid(0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f});
constexpr GUID iid_controller3 = guid(0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b});
constexpr GUID iid_webview = guid(0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e});
constexpr GUID iid_settings = guid(0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00});
constexpr GUID iid_settings7 = guid(0x488dc902, 0x35ef, 0x42d2, {0xbc, 0x7d, 0x94, 0xb6, 0x5c, 0x4b, 0xc4, 0x9c});
constexpr GUID iid_settings8 = guid(0x9e6b0e8f, 0x86ad, 0x4e81, {0x81, 0x47, 0xa9, 0xb5, 0xed, 0xb6, 0x86, 0x50});

// Gives the settings, and the controller's AllowExternalDrop, one common shape in the log.
void log_setting(const char* name, const json& value) { log({{"event", "setting"}, {"name", name}, {"value", value}}); }

// A settings object that records what it is told and stores nothing. Each get_Settings call makes
// a new one, so no state is shared between two of them. The IIDs up to Settings9 are offered
// whatever the scenario says.
class Settings final : public Counted<wv2::ICoreWebView2Settings9> {
 public:
  Settings()
      : Counted({iid_settings, corvander::win32::wv2::iid_settings2, corvander::win32::wv2::iid_settings3,
                 corvander::win32::wv2::iid_settings4, corvander::win32::wv2::iid_settings5,
                 corvander::win32::wv2::iid_settings6, iid_settings7, iid_settings8,
                 corvander::win32::wv2::iid_settings9}) {}
  // The setters use the comma operator to log and then return S_OK in one expression. The
  // comparison with 0 turns the BOOL into a JSON true or false; without it the log would show a
  // number.
  STUB(get_IsScriptEnabled)
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return log_setting("IsScriptEnabled", v != 0), S_OK; }
  STUB(get_IsWebMessageEnabled)
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override { return log_setting("IsWebMessageEnabled", v != 0), S_OK; }
  STUB(get_AreDefaultScriptDialogsEnabled)
  STUB(put_AreDefaultScriptDialogsEnabled)
  STUB(get_IsStatusBarEnabled)
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return log_setting("IsStatusBarEnabled", v != 0), S_OK; }
  STUB(get_AreDevToolsEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return log_setting("AreDevToolsEnabled", v != 0), S_OK; }
  STUB(get_AreDefaultContextMenusEnabled)
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return log_setting("AreDefaultContextMenusEnabled", v != 0), S_OK;
  }
  STUB(get_AreHostObjectsAllowed)
  STUB(put_AreHostObjectsAllowed)
  STUB(get_IsZoomControlEnabled)
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return log_setting("IsZoomControlEnabled", v != 0), S_OK; }
  STUB(get_UserAgent)
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR v) override { return log_setting("UserAgent", narrow(v)), S_OK; }
  STUB(get_AreBrowserAcceleratorKeysEnabled)
  HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL v) override {
    return log_setting("AreBrowserAcceleratorKeysEnabled", v != 0), S_OK;
  }
  STUB(get_IsPasswordAutosaveEnabled)
  STUB(put_IsPasswordAutosaveEnabled)
  STUB(get_IsGeneralAutofillEnabled)
  HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL v) override {
    return log_setting("IsGeneralAutofillEnabled", v != 0), S_OK;
  }
  STUB(get_IsPinchZoomEnabled)
  HRESULT STDMETHODCALLTYPE put_IsPinchZoomEnabled(BOOL v) override { return log_setting("IsPinchZoomEnabled", v != 0), S_OK; }
  STUB(get_IsSwipeNavigationEnabled)
  HRESULT STDMETHODCALLTYPE put_IsSwipeNavigationEnabled(BOOL v) override {
    return log_setting("IsSwipeNavigationEnabled", v != 0), S_OK;
  }
  STUB(get_HiddenPdfToolbarItems)
  STUB(put_HiddenPdfToolbarItems)
  STUB(get_IsReputationCheckingRequired)
  STUB(put_IsReputationCheckingRequired)
  STUB(get_IsNonClientRegionSupportEnabled)
  HRESULT STDMETHODCALLTYPE put_IsNonClientRegionSupportEnabled(BOOL v) override {
    return log_setting("IsNonClientRegionSupportEnabled", v != 0), S_OK;
  }
};

// Gives the digest as 64 lower-case hexadecimal characters. It lets the log identify a script or a
// body exactly without containing it. If the algorithm or the hash cannot be opened, the result is
// 64 zeros rather than an error.
std::string sha256(const void* data, std::size_t size) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  unsigned char digest[32] = {};
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
    BCryptHashData(hash, static_cast<PUCHAR>(const_cast<void*>(data)), static_cast<ULONG>(size), 0);
    BCryptFinishHash(hash, digest, sizeof digest, 0);
  }
  // The hash object goes before the provider it was made from. Either handle may be null here if
  // its opening failed.
  if (hash) BCryptDestroyHash(hash);
  if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, the high half first: 0xAF becomes "af", from 0xAF >> 4 = 10 and
  // 0xAF & 15 = 15.
  for (unsigned char b : digest) out += {hex[b >> 4], hex[b & 15]};
  return out;
}


// A response made by the program, with its content read to the end during construction. The stream
// is not kept, so the program may release it as soon as the creating call returns. A null stream
// gives an empty body.
class Response final : public Counted<wv2::ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status_code, std::string reason_phrase, std::string header_lines)
      : Counted({}), status(status_code), reason(std::move(reason_phrase)), headers(std::move(header_lines)) {
    if (content) {
      STATSTG info{};
      LARGE_INTEGER zero{};
      // The program may hand over a stream that it has just written, with its position at the end;
      // without going back to the start the body would come out empty. The loop then reads in
      // blocks until a read gives no bytes: 10000 bytes arrive as 4096, 4096, 1808 and then 0.
      content->Seek(zero, STREAM_SEEK_SET, nullptr);
      char buffer[4096];
      ULONG read = 0;
      while (SUCCEEDED(content->Read(buffer, sizeof buffer, &read)) && read > 0) body.append(buffer, read);
      (void)info;
    }
  }
  int status;
  // The header lines stay as the program passed them, in one string; the request step splits them
  // when it logs the response.
  std::string reason, headers, body;
};

HRESULT copy_out(const std::string& text, LPWSTR* out) { return co_task_copy(widen(text), out); }

// Walks over its own copy of the headers, so it stays valid after the collection or the request it
// came from is released. It starts on the first header, which means a caller reads first and then
// moves on.
class HeaderIterator final : public Counted<wv2::ICoreWebView2HttpHeadersCollectionIterator> {
 public:
  explicit HeaderIterator(std::vector<std::pair<std::string, std::string>> headers)
      : Counted({}), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE GetCurrentHeader(LPWSTR* name, LPWSTR* value) override {
    // Past the last header, or with no headers at all, nothing is written to the outputs.
    if (at_ >= headers_.size()) return E_FAIL;
    copy_out(headers_[at_].first, name);
    return copy_out(headers_[at_].second, value);
  }
  HRESULT STDMETHODCALLTYPE get_HasCurrentHeader(BOOL* has) override {
    return has ? (*has = at_ < headers_.size(), S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE MoveNext(BOOL* has) override {
    // Moves first and then reports whether a header is there: with two headers the first call says
    // TRUE and the second FALSE.
    ++at_;
    return get_HasCurrentHeader(has);
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
  std::size_t at_ = 0;
};

// The request's headers can be read by iteration alone, as the lookups by name are stubs. Each
// GetIterator call gives an independent iterator that starts from the beginning.
class Headers final : public Counted<wv2::ICoreWebView2HttpRequestHeaders> {
 public:
  explicit Headers(std::vector<std::pair<std::string, std::string>> headers) : Counted({}), headers_(std::move(headers)) {}
  STUB(GetHeader)
  STUB(GetHeaders)
  STUB(Contains)
  STUB(SetHeader)
  STUB(RemoveHeader)
  HRESULT STDMETHODCALLTYPE GetIterator(wv2::ICoreWebView2HttpHeadersCollectionIterator** out) override {
    if (!out) return E_POINTER;
    *out = new HeaderIterator(headers_);
    return S_OK;
  }

 private:
  std::vector<std::pair<std::string, std::string>> headers_;
};

class Request final : public Counted<wv2::ICoreWebView2WebResourceRequest> {
 public:
  Request(std::string uri, std::string method, std::vector<std::pair<std::string, std::string>> headers)
      : Counted({}), uri_(std::move(uri)), method_(std::move(method)), headers_(std::move(headers)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  STUB(put_Uri)
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override { return copy_out(method_, out); }
  STUB(put_Method)
  STUB(get_Content)
  STUB(put_Content)
  HRESULT STDMETHODCALLTYPE get_Headers(wv2::ICoreWebView2HttpRequestHeaders** out) override {
    if (!out) return E_POINTER;
    *out = new Headers(headers_);
    return S_OK;
  }

 private:
  std::string uri_, method_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Records that a deferral was asked for. The flag is set during construction and the pointer is
// not kept, so the deferral may outlive the event arguments. It answers to IUnknown and to no
// other interface.
class Deferral final : public Counted<IUnknown> {
 public:
  explicit Deferral(bool* taken) : Counted({}) { *taken = true; }
};

// The arguments of one WebResourceRequested event. They collect what the handlers did, a response
// or a deferral, and the request step reads both fields directly once the handlers have returned.
class RequestedArgs final : public Counted<wv2::ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Takes over the reference that the new Request was born with, without adding one; the
  // destructor gives it back.
  explicit RequestedArgs(Request* request) : Counted({}), request_(request) {}
  ~RequestedArgs() override {
    request_->Release();
    if (response) response->Release();
  }
  HRESULT STDMETHODCALLTYPE get_Request(wv2::ICoreWebView2WebResourceRequest** out) override {
    if (!out) return E_POINTER;
    request_->AddRef();
    *out = request_;
    return S_OK;
  }
  STUB(get_Response)
  HRESULT STDMETHODCALLTYPE put_Response(wv2::ICoreWebView2WebResourceResponse* r) override {
    if (!r) return E_POINTER;
    // The new response is referenced before the old one is released, so setting the same object
    // twice cannot destroy it in between. When several handlers answer, the last response stays.
    r->AddRef();
    if (response) response->Release();
    // The cast relies on the object being a Response, as made by
    // Environment::CreateWebResourceResponse. A program that passed its own implementation of the
    // interface would break this.
    response = static_cast<Response*>(r);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(IUnknown** out) override {
    if (!out) return E_POINTER;
    *out = new Deferral(&deferred);
    return S_OK;
  }
  Response* response = nullptr;
  bool deferred = false;

 private:
  Request* request_;
};

class MessageArgs final : public Counted<wv2::ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string text) : Counted({}), source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return copy_out(source_, out); }
  STUB(get_WebMessageAsJson)
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override { return copy_out(text_, out); }

 private:
  std::string source_, text_;
};

// Carries the address to the NavigationStarting handlers and their verdict back. The handlers
// share one object, so the last put_Cancel decides.
class NavigationArgs final : public Counted<wv2::ICoreWebView2NavigationStartingEventArgs> {
 public:
  explicit NavigationArgs(std::string uri) : Counted({}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  STUB(get_IsUserInitiated)
  STUB(get_IsRedirected)
  STUB(get_RequestHeaders)
  STUB(get_Cancel)
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL c) override { return cancel = c != 0, S_OK; }
  bool cancel = false;

 private:
  std::string uri_;
};

class ProcessFailedArgs final : public Counted<wv2::ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(int kind) : Counted({}), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(int* out) override { return out ? (*out = kind_, S_OK) : E_POINTER; }

 private:
  int kind_;
};

// The runtime's own drop target on each window it makes. OLE holds it while
// it is registered; revoking it lets it go. Not counted with the runtime's
// objects: a target still registered on a window at exit is OLE's to drop.
class RuntimeDropTarget final : public IDropTarget {
 public:
  // Goes up when a registration succeeds and down when the last reference to a registered target
  // goes. If the program revokes the runtime's target, OLE drops its reference and the number in
  // the navigation-completed line falls.
  static inline int held = 0;  // runtime targets still registered somewhere

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IDropTarget)) {
      *out = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const long left = --references_;
    if (left == 0) {
      // Targets that were never registered, such as the probes below or one whose registration
      // failed, were not counted in held and must not be taken off it.
      if (registered_) --held;
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override { return accept(effect); }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override { return accept(effect); }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override { return accept(effect); }

  // A child window of the host, as the runtime makes them, with this target.
  static HWND make_window(HWND host) {
    // The class is registered once, on first use, and its atom serves for later windows.
    static const ATOM cls = [] {
      WNDCLASSW c{};
      c.lpfnWndProc = DefWindowProcW;
      c.hInstance = GetModuleHandleW(nullptr);
      c.lpszClassName = L"StandInRuntimeWindow";
      return RegisterClassW(&c);
    }();
    // The atom stands in the low word of the class-name pointer, as CreateWindowExW allows. The
    // window has no size and is not visible: it is there to carry a drop target.
    HWND window = CreateWindowExW(0, reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(cls)), L"", WS_CHILD, 0, 0, 0,
                                  0, host, nullptr, GetModuleHandleW(nullptr), nullptr);
    auto* target = new RuntimeDropTarget();
    // A window that could not be made, or a registration that OLE refused, leaves registered_
    // false. The Release below then destroys the target at once.
    if (window && SUCCEEDED(RegisterDragDrop(window, target))) {
      target->registered_ = true;
      ++held;
    }
    target->Release();  // OLE keeps its own reference while registered
    return window;
  }

  // How many of the windows have some drop target registered.
  static int windows_with_a_target(const std::vector<HWND>& windows) {
    int count = 0;
    for (HWND window : windows) {
      // OLE has no call that says whether a window has a target, so this tries to register one. A
      // refusal as already registered means yes; a success means no and is undone at once, leaving
      // the window as it was. The owner of the target does not matter: the runtime's and the
      // program's count alike.
      auto* probe = new RuntimeDropTarget();
      const HRESULT hr = RegisterDragDrop(window, probe);
      if (hr == DRAGDROP_E_ALREADYREGISTERED) ++count;
      if (SUCCEEDED(hr)) RevokeDragDrop(window);
      probe->Release();
    }
    return count;
  }

 private:
  // Offers a copy for whatever is dragged, without looking at the data.
  static HRESULT accept(DWORD* effect) {
    if (effect) *effect = DROPEFFECT_COPY;
    return S_OK;
  }
  std::atomic<long> references_{1};
  bool registered_ = false;
};

// Minimal event arguments for events whose arguments the program reads nothing of.
// The event handlers an object holds until it goes, each with its token.
class HeldHandlers {
 public:
  // Copying is ruled out below because two objects would then each release the same references.
  HeldHandlers() = default;
  HeldHandlers(const HeldHandlers&) = delete;
  HeldHandlers& operator=(const HeldHandlers&) = delete;
  ~HeldHandlers() {
    for (IUnknown* handler : handlers_) handler->Release();
  }
  // Takes a reference that lasts until this object is destroyed. The token is the handler's place,
  // counted from 1 over all the events of the owner together: a first NavigationStarting handler
  // gets 1 and a ContentLoading handler added after it gets 2. The same handler added twice is
  // kept, and referenced, twice.
  HRESULT keep(IUnknown* handler, wv2::EventToken* token) {
    if (!handler || !token) return E_POINTER;
    handler->AddRef();
    handlers_.push_back(handler);
    token->value = static_cast<std::int64_t>(handlers_.size());
    return S_OK;
  }

 private:
  std::vector<IUnknown*> handlers_;
};

constexpr GUID iid_frame_created_args =
    guid(0x4d6e7b5e, 0x9baa, 0x11eb, {0xa8, 0xb3, 0x02, 0x42, 0xac, 0x13, 0x00, 0x03});

// A frame of the page: its messages go only to its own subscriptions.
class Frame final : public Counted<wv2::ICoreWebView2Frame2> {
 public:
  // The address doubles as the source that the frame's messages report.
  Frame(std::string name, std::string uri)
      : Counted({corvander::win32::wv2::iid_frame, corvander::win32::wv2::iid_frame2}),
        name_(std::move(name)), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override { return copy_out(name_, out); }
  STUB(add_NameChanged)
  STUB(remove_NameChanged)
  STUB(AddHostObjectToScriptWithOrigins)
  STUB(RemoveHostObjectFromScript)
  HRESULT STDMETHODCALLTYPE add_Destroyed(wv2::ICoreWebView2FrameDestroyedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t);
  }
  STUB(remove_Destroyed)
  STUB(IsDestroyed)
  STUB(add_NavigationStarting)
  STUB(remove_NavigationStarting)
  STUB(add_ContentLoading)
  STUB(remove_ContentLoading)
  STUB(add_NavigationCompleted)
  STUB(remove_NavigationCompleted)
  STUB(add_DOMContentLoaded)
  STUB(remove_DOMContentLoaded)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    log({{"event", "execute-script"}, {"frame", name_}, {"script", narrow(script)}});
    // The answer is posted, never given during the call, and the reference taken here keeps the
    // handler alive until then. Unlike the page's own scripts, a frame's script does not wait when
    // the page is marked as unresponsive.
    if (h) {
      h->AddRef();
      post([h] {
        h->Invoke(S_OK, L"null");
        h->Release();
      });
    }
    return S_OK;
  }
  STUB(PostWebMessageAsJson)
  STUB(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2FrameWebMessageReceivedEventHandler* h,
                                                   wv2::EventToken* t) override {
    HRESULT hr = keep(h, t);
    // The list has bare pointers; the reference taken by keep() in held_ is what keeps them valid,
    // so nothing goes on the list when keep() fails.
    if (SUCCEEDED(hr)) message_.push_back(h);
    return hr;
  }
  STUB(remove_WebMessageReceived)

  std::vector<wv2::ICoreWebView2FrameWebMessageReceivedEventHandler*> message_;
  const std::string& uri() const { return uri_; }

 private:
  HRESULT keep(IUnknown* handler, wv2::EventToken* token) { return held_.keep(handler, token); }
  std::string name_, uri_;
  HeldHandlers held_;
};

class FrameCreatedArgs final : public Counted<wv2::ICoreWebView2FrameCreatedEventArgs> {
 public:
  // The frame is borrowed, not referenced. The frame-created step puts it in the web view's
  // frames_ first, and that list holds the reference until the web view is destroyed.
  explicit FrameCreatedArgs(Frame* frame) : Counted({iid_frame_created_args}), frame_(frame) {}
  HRESULT STDMETHODCALLTYPE get_Frame(wv2::ICoreWebView2Frame** out) override {
    if (!out) return E_POINTER;
    frame_->AddRef();
    *out = frame_;
    return S_OK;
  }

 private:
  Frame* frame_;
};

class EmptyArgs final : public Counted<IUnknown> {
 public:
  EmptyArgs() : Counted({}) {}
};

// The top-level window that holds a child, as the log reports it.
json window_facts(HWND child) {
  // For a window that is itself top-level, GA_ROOT gives that same window, so either kind may be
  // passed.
  HWND top = GetAncestor(child, GA_ROOT);
  RECT r{};
  GetWindowRect(top, &r);
  char style[16], exstyle[16];
  // Style bits are logged as 8 hexadecimal digits, so WS_OVERLAPPEDWINDOW reads "00cf0000". A long
  // has 32 bits on Windows, so the digits and the terminator fit well within 16 characters.
  std::snprintf(style, sizeof style, "%08lx", static_cast<unsigned long>(GetWindowLongPtrW(top, GWL_STYLE)));
  std::snprintf(exstyle, sizeof exstyle, "%08lx", static_cast<unsigned long>(GetWindowLongPtrW(top, GWL_EXSTYLE)));
  return {{"event", "window"}, {"rect", {r.left, r.top, r.right, r.bottom}}, {"style", style}, {"exstyle", exstyle}};
}

class NewWindowArgs final : public Counted<wv2::ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri) : Counted({}), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override { return copy_out(uri_, out); }
  STUB(put_NewWindow)
  STUB(get_NewWindow)
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL h) override { return handled = h != 0, S_OK; }
  bool handled = false;

 private:
  std::string uri_;
};

std::string replace_key(std::string text, const std::string& key) {
  // The search goes on after the inserted key, so a key that contained the placeholder could not
  // make this loop forever. With the key "xy", "a{KEY}b" becomes "axyb" and the search resumes at
  // position 3. An empty key simply removes the placeholder.
  for (std::size_t at = text.find("{KEY}"); at != std::string::npos; at = text.find("{KEY}", at + key.size()))
    text.replace(at, 5, key);
  return text;
}

// The web view needs its environment and the environment's controllers make web views. Declaring
// the class and two helper functions here breaks that circle; the helpers are defined once
// Environment is complete.
class Environment;
void raise_browser_process_exited(Environment* environment);
void hold(Environment* environment, bool add);

// ICoreWebView2_22 (request source kinds) is offered unless the scenario
// says "webview22": false, as an older runtime would; ICoreWebView2_4
// (frames) always.
class WebView final : public Counted<wv2::ICoreWebView2_22> {
 public:
  explicit WebView(Environment* environment)
      : Counted(config().value("webview22", true)
                    ? std::initializer_list<GUID>{iid_webview, corvander::win32::wv2::iid_webview4,
                                                  corvander::win32::wv2::iid_webview22}
                    : std::initializer_list<GUID>{iid_webview, corvander::win32::wv2::iid_webview4}),
        environment_(environment) {
    // The web view keeps its environment alive, because a browser failure in the scenario is
    // passed on to it. The destructor gives this reference back.
    hold(environment_, true);
  }
  ~WebView() override {
    // Scripts held by an unresponsive page own a reference to their handlers. If the web view goes
    // first, the handlers are released without being called.
    for (auto* held : held_scripts_) held->Release();
    for (auto* frame : frames_) frame->Release();
    hold(environment_, false);
  }

  HRESULT STDMETHODCALLTYPE get_Settings(wv2::ICoreWebView2Settings** out) override {
    if (!out) return E_POINTER;
    *out = new Settings();
    return S_OK;
  }
  STUB(get_Source)
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    // The two counts show whether the program waited for its start-up scripts: with two added and
    // one completion delivered, the line reads 1 and 2.
    log({{"event", "navigate"}, {"uri", narrow(uri)}, {"scripts_completed", completed_}, {"scripts_added", added_}});
    // The navigation's events come later, as the runtime raises them.
    AddRef();
    // Posted before the scenario's start, so the events of the first navigation are raised before
    // the first step runs. The reference taken above keeps the web view alive until the task has
    // run, even if the program lets it go meanwhile.
    post([this, address = narrow(uri)] {
      navigate_events(address);
      Release();
    });
    // Once per process: a web view made again after a failure does not
    // start the scenario over.
    static bool steps_started = false;
    if (!steps_started) {
      steps_started = true;
      // This reference belongs to run_steps, which releases it when it has read the file and set
      // the first step going.
      AddRef();
      post([this] { run_steps(); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override {
    log({{"event", "navigate-to-string"}, {"size", narrow(html).size()}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(wv2::ICoreWebView2NavigationStartingEventHandler* h,
                                                   wv2::EventToken* t) override { return keep(h, t, starting_); }
  STUB(remove_NavigationStarting)
  HRESULT STDMETHODCALLTYPE add_ContentLoading(wv2::ICoreWebView2ContentLoadingEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, loading_);
  }
  STUB(remove_ContentLoading)
  STUB(add_SourceChanged)
  STUB(remove_SourceChanged)
  STUB(add_HistoryChanged)
  STUB(remove_HistoryChanged)
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(wv2::ICoreWebView2NavigationCompletedEventHandler* h,
                                                    wv2::EventToken* t) override { return keep(h, t, navigated_); }
  STUB(remove_NavigationCompleted)
  STUB(add_FrameNavigationStarting)
  STUB(remove_FrameNavigationStarting)
  STUB(add_FrameNavigationCompleted)
  STUB(remove_FrameNavigationCompleted)
  STUB(add_ScriptDialogOpening)
  STUB(remove_ScriptDialogOpening)
  STUB(add_PermissionRequested)
  STUB(remove_PermissionRequested)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(wv2::ICoreWebView2ProcessFailedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, failed_);
  }
  STUB(remove_ProcessFailed)
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, wv2::ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
    // The UTF-8 text serves the log's size and hash as well as the search for the key. The marker
    // searched for is 13 characters long, so the key is what stands from there up to the next
    // quotation mark: const KEY = "abc" gives abc. A later script with the same marker replaces
    // it.
    const std::string text = narrow(script);
    const int index = added_++;
    // The run's bridge key, for "{KEY}" in the scenario.
    if (auto at = text.find("const KEY = \""); at != std::string::npos)
      key_ = text.substr(at + 13, text.find('"', at + 13) - (at + 13));
    log({{"event", "add-script"}, {"index", index}, {"size", text.size()}, {"sha256", sha256(text.data(), text.size())},
         {"has_handler", handler != nullptr}});
    // The handler is optional. When there is one, both it and the web view are referenced until
    // the posted task has run, and the ids follow the order of the calls: script-0, script-1 and
    // so on.
    if (handler) {
      handler->AddRef();
      AddRef();
      post([this, handler, index] {
        LPWSTR id = nullptr;
        co_task_copy(L"script-" + std::to_wstring(index), &id);
        handler->Invoke(S_OK, id);  // the id is the caller's to read, ours to free
        CoTaskMemFree(id);
        // Counted after the handler returns. A Navigate called from inside the third of three
        // handlers therefore logs 2 scripts completed and 3 added.
        ++completed_;
        log({{"event", "add-script-completed"}, {"index", index}});
        handler->Release();
        Release();
      });
    }
    return S_OK;
  }
  STUB(RemoveScriptToExecuteOnDocumentCreated)
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, wv2::ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    log({{"event", "execute-script"}, {"frame", "main"}, {"script", narrow(script)}, {"held", unresponsive_}});
    if (!h) return S_OK;
    // This one reference travels with the handler: either straight to complete_script, or into
    // held_scripts_ until the page responds or the web view is destroyed.
    h->AddRef();
    // A page that does not respond runs no script: the completion waits.
    if (unresponsive_) {
      held_scripts_.push_back(h);
      return S_OK;
    }
    complete_script(h);
    return S_OK;
  }
  STUB(CapturePreview)
  STUB(Reload)
  STUB(PostWebMessageAsJson)
  STUB(PostWebMessageAsString)
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(wv2::ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   wv2::EventToken* t) override { return keep(h, t, message_); }
  STUB(remove_WebMessageReceived)
  STUB(CallDevToolsProtocolMethod)
  STUB(get_BrowserProcessId)
  STUB(get_CanGoBack)
  STUB(get_CanGoForward)
  STUB(GoBack)
  STUB(GoForward)
  STUB(GetDevToolsProtocolEventReceiver)
  STUB(Stop)
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(wv2::ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   wv2::EventToken* t) override { return keep(h, t, new_window_); }
  STUB(remove_NewWindowRequested)
  STUB(add_DocumentTitleChanged)
  STUB(remove_DocumentTitleChanged)
  STUB(get_DocumentTitle)
  STUB(AddHostObjectToScript)
  STUB(RemoveHostObjectFromScript)
  STUB(OpenDevToolsWindow)
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, full_screen_);
  }
  STUB(remove_ContainsFullScreenElementChanged)
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = contains_full_screen_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(wv2::ICoreWebView2WebResourceRequestedEventHandler* h,
                                                     wv2::EventToken* t) override { return keep(h, t, requested_); }
  STUB(remove_WebResourceRequested)
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, wv2::WebResourceContext context) override {
    log({{"event", "add-filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)}});
    // Filters are never removed, as the removing methods are stubs; a request is compared with the
    // whole list.
    filters_.push_back({narrow(uri), plain_filter});
    return S_OK;
  }
  STUB(RemoveWebResourceRequestedFilter)
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(wv2::ICoreWebView2WindowCloseRequestedEventHandler* h,
                                                     wv2::EventToken* t) override { return keep(h, t, close_); }
  STUB(remove_WindowCloseRequested)
  STUB(add_WebResourceResponseReceived)
  STUB(remove_WebResourceResponseReceived)
  STUB(NavigateWithWebResourceRequest)
  STUB(add_DOMContentLoaded)
  STUB(remove_DOMContentLoaded)
  STUB(get_CookieManager)
  STUB(get_Environment)
  STUB(TrySuspend)
  STUB(Resume)
  STUB(get_IsSuspended)
  STUB(SetVirtualHostNameToFolderMapping)
  STUB(ClearVirtualHostNameToFolderMapping)
  STUB(remove_FrameCreated)
  STUB(add_DownloadStarting)
  STUB(remove_DownloadStarting)
  STUB(add_ClientCertificateRequested)
  STUB(remove_ClientCertificateRequested)
  STUB(OpenTaskManagerWindow)
  STUB(PrintToPdf)
  STUB(add_IsMutedChanged)
  STUB(remove_IsMutedChanged)
  STUB(get_IsMuted)
  STUB(put_IsMuted)
  STUB(add_IsDocumentPlayingAudioChanged)
  STUB(remove_IsDocumentPlayingAudioChanged)
  STUB(get_IsDocumentPlayingAudio)
  STUB(add_IsDefaultDownloadDialogOpenChanged)
  STUB(remove_IsDefaultDownloadDialogOpenChanged)
  STUB(get_IsDefaultDownloadDialogOpen)
  STUB(OpenDefaultDownloadDialog)
  STUB(CloseDefaultDownloadDialog)
  STUB(get_DefaultDownloadDialogCornerAlignment)
  STUB(put_DefaultDownloadDialogCornerAlignment)
  STUB(get_DefaultDownloadDialogMargin)
  STUB(put_DefaultDownloadDialogMargin)
  STUB(add_BasicAuthenticationRequested)
  STUB(remove_BasicAuthenticationRequested)
  STUB(CallDevToolsProtocolMethodForSession)
  STUB(add_ContextMenuRequested)
  STUB(remove_ContextMenuRequested)
  STUB(add_StatusBarTextChanged)
  STUB(remove_StatusBarTextChanged)
  STUB(get_StatusBarText)
  STUB(get_Profile)
  STUB(add_ServerCertificateErrorDetected)
  STUB(remove_ServerCertificateErrorDetected)
  STUB(ClearServerCertificateErrorActions)
  STUB(add_FaviconChanged)
  STUB(remove_FaviconChanged)
  STUB(get_FaviconUri)
  STUB(GetFavicon)
  STUB(Print)
  STUB(ShowPrintUI)
  STUB(PrintToPdfStream)
  STUB(PostSharedBufferToScript)
  STUB(add_LaunchingExternalUriScheme)
  STUB(remove_LaunchingExternalUriScheme)
  STUB(get_MemoryUsageTargetLevel)
  STUB(put_MemoryUsageTargetLevel)
  STUB(get_FrameId)
  STUB(ExecuteScriptWithResult)
  STUB(RemoveWebResourceRequestedFilterWithRequestSourceKinds)
  HRESULT STDMETHODCALLTYPE add_FrameCreated(wv2::ICoreWebView2FrameCreatedEventHandler* h, wv2::EventToken* t) override {
    return keep(h, t, frame_created_);
  }
  // The source-kinds filter: what its kinds say, from any frame.
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
      LPCWSTR uri, wv2::WebResourceContext context, wv2::WebResourceRequestSourceKinds kinds) override {
    log({{"event", "add-filter"}, {"uri", narrow(uri)}, {"context", static_cast<int>(context)},
         {"source_kinds", static_cast<unsigned>(kinds)}});
    filters_.push_back({narrow(uri), static_cast<unsigned>(kinds)});
    return S_OK;
  }

 private:
  void complete_script(wv2::ICoreWebView2ExecuteScriptCompletedHandler* h) {
    // Uses up the caller's reference to the handler instead of taking one, and reports "0" as the
    // script's result. The task does not touch the web view, so it needs no reference to it.
    post([h] {
      h->Invoke(S_OK, L"0");
      h->Release();
    });
  }
  // Raised every `every` ms, `times` times, while the page does not respond.
  void report_unresponsive(unsigned every, int times) {
    // The page may have answered while the timer was running, so the state is checked again before
    // each report; this is what ends a series early. With 3000 ms and 3 times, the reports come at
    // about 0, 3000 and 6000 ms.
    if (!unresponsive_ || times <= 0) return;
    auto* args = new ProcessFailedArgs(corvander::win32::wv2::render_process_unresponsive);
    for (auto* handler : failed_) handler->Invoke(this, args);
    args->Release();
    log({{"event", "process-failed"}, {"kind", 2}});
    if (times == 1) return;
    // The timer's own reference to the web view, released in the callback after the next report.
    AddRef();
    // A timer procedure gets no pointer of the caller's, so the state waits in a static slot.
    // There is one slot, which means one series of reports can be waiting at a time.
    pending_report_ = {this, every, times - 1};
    SetTimer(nullptr, 0, every, [](HWND, UINT, UINT_PTR id, DWORD) {
      // A timer repeats until it is killed; this one should fire once.
      KillTimer(nullptr, id);
      // The slot is emptied before the report is made, because report_unresponsive may fill it
      // again for the following round.
      auto [self, interval, left] = std::exchange(pending_report_, {nullptr, 0, 0});
      if (!self) return;
      self->report_unresponsive(interval, left);
      self->Release();
    });
  }
  struct PendingReport {
    WebView* self;
    unsigned every;
    int times;
  };
  static inline PendingReport pending_report_{nullptr, 0, 0};

  HRESULT keep(IUnknown* handler, wv2::EventToken* token) { return held_.keep(handler, token); }
  template <typename Handler>
  HRESULT keep(Handler* handler, wv2::EventToken* token, std::vector<Handler*>& list) {
    // The reference is taken first and the handler listed after that, so the event lists never
    // contain a pointer that held_ does not keep alive.
    HRESULT hr = keep(static_cast<IUnknown*>(handler), token);
    if (SUCCEEDED(hr)) list.push_back(handler);
    return hr;
  }

  // The scenario's steps, one posted task each, in order.
  void run_steps() {
    // Reads the file a second time, apart from config(). Lines that are not JSON objects or have
    // no "step" are skipped, the configuration line among them. A file that cannot be opened gives
    // no steps.
    std::ifstream in(environment_variable("STANDIN_RUNTIME_SCRIPT"));
    std::string line;
    while (std::getline(in, line)) {
      json step = json::parse(line, nullptr, false);
      if (step.is_object() && step.contains("step")) steps_.push_back(step);
    }
    next_step();
    Release();
  }
  void next_step() {
    if (step_ >= steps_.size()) return;
    // The step is copied and the position moved on before anything runs, so each step is taken
    // once.
    json step = steps_[step_++];
    if (step["step"] == "wait") {
      // The loop keeps running; a timer brings the next step.
      AddRef();
      // The timer callback finds the web view through this static slot, with the reference taken
      // just above. One wait can be pending at a time, which the strict order of the steps ensures
      // within a scenario.
      waiting_ = this;
      SetTimer(nullptr, 0, step.value("ms", 0u), [](HWND, UINT, UINT_PTR id, DWORD) {
        KillTimer(nullptr, id);
        WebView* self = std::exchange(waiting_, nullptr);
        if (!self) return;
        self->next_step();
        self->Release();
      });
      return;
    }
    AddRef();
    // The next step is queued only after this one has returned. So even if a handler runs a
    // message loop of its own, two steps never overlap, and messages that the program posted
    // during a step are handled before the next.
    post([this, step] {
      run_step(step);
      next_step();
      Release();
    });
  }
  static inline WebView* waiting_ = nullptr;
  std::string text_of(const json& step, const char* name) {
    // A missing field or one that is not text reads as an empty string. The key is filled in at
    // the moment a step uses the text, so a step may refer to a key that came with a script added
    // after the scenario was read.
    return step.contains(name) && step[name].is_string() ? replace_key(step[name].get<std::string>(), key_) : "";
  }
  // Acts out one step by calling the program's handlers directly and then logging what came of it.
  // The call is already inside a posted task, so the program sees the events as coming from the
  // message loop. A step of an unknown kind does nothing.
  void run_step(const json& step) {
    const std::string kind = step["step"].get<std::string>();
    if (kind == "request") {
      const std::string uri = text_of(step, "uri");
      const std::string source = step.value("source", "document");
      const std::string frame = step.value("frame", "main");
      // What reaches the handler is what Microsoft documents for the filter
      // that matched: the plain filter, documents of the main frame and
      // its same-origin iframes; the source-kinds filter, its kinds.
      const unsigned source_kind = source == "shared-worker" ? 2u : source == "service-worker" ? 4u : 1u;
      // One matching filter is enough. A service worker's request has the kind 4: a filter with
      // kinds 5 lets it through (5 & 4 is 4), one with kinds 1 does not (1 & 4 is 0), and a plain
      // filter takes only kind 1 outside cross-origin frames.
      bool filtered = false;
      for (const auto& [pattern, kinds] : filters_) {
        if (!corvander::wildcard_matches(pattern, uri)) continue;
        if (kinds == plain_filter)
          filtered = filtered || (source_kind == 1 && frame != "cross-origin");
        else
          filtered = filtered || (kinds & source_kind) != 0;
      }
      // A request that no filter covers does not reach the handlers; the log shows it as gone to
      // the network.
      if (!filtered) {
        log({{"event", "network"}, {"uri", uri}, {"source", source}, {"frame", frame}});
        return;
      }
      std::vector<std::pair<std::string, std::string>> headers;
      if (step.contains("headers"))
        for (const auto& h : step["headers"]) headers.emplace_back(replace_key(h[0].get<std::string>(), key_),
                                                                    replace_key(h[1].get<std::string>(), key_));
      // The arguments own the request from here on, so releasing them at the end of this branch
      // frees both, unless the program kept a reference.
      auto* args = new RequestedArgs(new Request(uri, text_of(step, "method"), headers));
      for (auto* handler : requested_) handler->Invoke(this, args);
      // The response is read as soon as the handlers have returned.
      if (Response* r = args->response) {
        json names = json::array();
        std::string rest = r->headers;
        // Each header line has to end with CRLF; text after the last CRLF is not listed. "A: 1"
        // and "B: 2", both ended that way, give the pairs A, 1 and B, 2. A line without a colon
        // and space becomes a name with an empty value.
        for (std::size_t end; (end = rest.find("\r\n")) != std::string::npos; rest.erase(0, end + 2)) {
          std::string h = rest.substr(0, end);
          auto colon = h.find(": ");
          names.push_back({h.substr(0, colon), colon == std::string::npos ? "" : h.substr(colon + 2)});
        }
        // Bodies of up to 511 bytes are logged in full, longer ones as an empty text. Size and
        // hash are there in both cases, and the hash is the exact measure, as log() may replace
        // bytes that are not valid UTF-8.
        log({{"event", "response"}, {"uri", uri}, {"status", r->status}, {"reason", r->reason}, {"headers", names},
             {"body_size", r->body.size()}, {"body_sha256", sha256(r->body.data(), r->body.size())},
             {"body", r->body.size() < 512 ? r->body : std::string()}});
      } else {
        log({{"event", "no-response"}, {"uri", uri}, {"deferred", args->deferred}});
        // A request left without response or deferral goes on to the network, as with the real
        // runtime, and gets a second line. A deferred one does not.
        if (!args->deferred) log({{"event", "network"}, {"uri", uri}, {"source", source}, {"frame", frame}});
      }
      args->Release();
    } else if (kind == "message") {
      // An iframe's message goes only to its frame's subscriptions (the
      // last frame made), never to the top-level event.
      if (step.value("frame", "main") == "iframe") {
        Frame* frame = frames_.empty() ? nullptr : frames_.back();
        auto* args = new MessageArgs(frame ? frame->uri() : "", text_of(step, "text"));
        if (frame)
          for (auto* handler : frame->message_) handler->Invoke(frame, args);
        // False both when no frame has been made yet and when the last one has no message
        // subscription.
        log({{"event", "frame-message"}, {"delivered", frame && !frame->message_.empty()}});
        args->Release();
      } else {
        auto* args = new MessageArgs(text_of(step, "source"), text_of(step, "text"));
        for (auto* handler : message_) handler->Invoke(this, args);
        args->Release();
      }
    } else if (kind == "frame-created") {
      // {"step": "frame-created", "name": ..., "uri": ...}, or the same in a
      // "frame-created" object.
      const json& made = step.contains("frame-created") ? step["frame-created"] : step;
      auto* frame = new Frame(text_of(made, "name"), text_of(made, "uri"));
      // The list takes over the frame's first reference, and does so before the handlers run. The
      // newest frame stands last, which is where the iframe messages look.
      frames_.push_back(frame);
      auto* args = new FrameCreatedArgs(frame);
      for (auto* handler : frame_created_) handler->Invoke(this, args);
      args->Release();
      // Logged after the handlers, so it tells whether the program subscribed to the frame's
      // messages while the event was being raised.
      log({{"event", "frame-created"}, {"name", text_of(made, "name")}, {"subscribed", !frame->message_.empty()}});
    } else if (kind == "responsive") {
      // The page answers again: held scripts complete, the reports stop.
      unresponsive_ = false;
      // The list is emptied before the completions are posted, and they go out in the order the
      // scripts came in. As the flag is already cleared, a script run from one of these handlers
      // completes normally.
      for (auto* held : std::exchange(held_scripts_, {})) complete_script(held);
      log({{"event", "responsive"}});
    } else if (kind == "navigate") {
      // A page that goes elsewhere may bring a new window of the runtime's.
      runtime_windows_.push_back(RuntimeDropTarget::make_window(host_));
      // The new runtime window is already on the list, so the navigation-completed line counts it.
      navigate_events(text_of(step, "uri"));
    } else if (kind == "new-window") {
      auto* args = new NewWindowArgs(text_of(step, "uri"));
      for (auto* handler : new_window_) handler->Invoke(this, args);
      log({{"event", "new-window"}, {"uri", text_of(step, "uri")}, {"handled", args->handled}});
      args->Release();
    } else if (kind == "fullscreen") {
      // Set before the handlers run, because the event itself carries no value: a handler has to
      // ask get_ContainsFullScreenElement for it.
      contains_full_screen_ = step.value("value", false);
      for (auto* handler : full_screen_) handler->Invoke(this, nullptr);
      // The window's state once the program's own posted messages are handled.
      HWND host = parent_;
      AddRef();
      post([this, host] {
        log(window_facts(host));
        Release();
      });
    } else if (kind == "window") {
      log(window_facts(parent_));
    } else if (kind == "process-failed" && step.value("kind", 1) == 2) {
      // The flag comes first, since report_unresponsive does nothing while the page counts as
      // responsive. From now on the page's scripts are held, until a responsive step.
      unresponsive_ = true;
      report_unresponsive(step.value("repeat-ms", 3000u), step.value("times", 1));
    } else if (kind == "process-failed") {
      const int failed = step.value("kind", 1);
      // The folder is marked as busy before the handlers are told. A handler that makes a new
      // environment on the same folder at once therefore fails, until the configured delay has
      // passed.
      if (failed == 0 && config().contains("browser-exit-delay-ms")) {
        // The browser is gone but its data folder is held until the
        // environment says the process has exited.
        raise_browser_process_exited(environment_);
      }
      auto* args = new ProcessFailedArgs(failed);
      for (auto* handler : failed_) handler->Invoke(this, args);
      args->Release();
      log({{"event", "process-failed"}, {"kind", failed}});
    } else if (kind == "close-request") {
      for (auto* handler : close_) handler->Invoke(this, nullptr);
      log({{"event", "close-requested"}});
    }
  }

  // NavigationStarting, then, unless cancelled, ContentLoading and NavigationCompleted.
  void navigate_events(const std::string& uri) {
    auto* args = new NavigationArgs(uri);
    for (auto* handler : starting_) handler->Invoke(this, args);
    // Read before the Release, which may delete the arguments.
    const bool cancel = args->cancel;
    args->Release();
    log({{"event", "navigation-starting"}, {"uri", uri}, {"cancel", cancel}});
    if (cancel) return;
    // One empty object serves both events and all their handlers.
    auto* empty = new EmptyArgs();
    for (auto* handler : loading_) handler->Invoke(this, empty);
    for (auto* handler : navigated_) handler->Invoke(this, empty);
    empty->Release();
    // Measured after the handlers, so drop targets that the program revoked or registered while
    // the navigation completed already show in these numbers.
    log({{"event", "navigation-completed"}, {"uri", uri}, {"runtime_windows", runtime_windows_.size()},
         {"runtime_targets", RuntimeDropTarget::held},
         {"windows_with_a_target", RuntimeDropTarget::windows_with_a_target(runtime_windows_)}});
  }

  // The lists of event handlers have bare pointers, valid because held_ keeps a reference to each
  // for as long as the web view lives. The two lists after them, held scripts and frames, are
  // different: their entries own a reference.
  std::vector<wv2::ICoreWebView2WebResourceRequestedEventHandler*> requested_;
  std::vector<wv2::ICoreWebView2ContentLoadingEventHandler*> loading_;
  std::vector<wv2::ICoreWebView2NavigationCompletedEventHandler*> navigated_;
  std::vector<wv2::ICoreWebView2WebMessageReceivedEventHandler*> message_;
  std::vector<wv2::ICoreWebView2NavigationStartingEventHandler*> starting_;
  std::vector<wv2::ICoreWebView2NewWindowRequestedEventHandler*> new_window_;
  std::vector<wv2::ICoreWebView2WindowCloseRequestedEventHandler*> close_;
  std::vector<wv2::ICoreWebView2ContainsFullScreenElementChangedEventHandler*> full_screen_;
  std::vector<wv2::ICoreWebView2ProcessFailedEventHandler*> failed_;
  std::vector<wv2::ICoreWebView2FrameCreatedEventHandler*> frame_created_;
  std::vector<wv2::ICoreWebView2ExecuteScriptCompletedHandler*> held_scripts_;
  std::vector<Frame*> frames_;
  bool unresponsive_ = false;
  Environment* environment_;
  bool contains_full_screen_ = false;

 public:
  HWND parent_ = nullptr;  // the top-level window
  HWND host_ = nullptr;    // the window the controller was made in
  std::vector<HWND> runtime_windows_;

 private:
  // A filter: its pattern and its source kinds (the plain, deprecated one:
  // the main frame and its same-origin iframes only, no workers).
  static constexpr unsigned plain_filter = 0;
  std::vector<std::pair<std::string, unsigned>> filters_;
  std::vector<json> steps_;
  // Index of the next step to run; once it reaches the number of steps, the scenario is over.
  std::size_t step_ = 0;
  std::string key_;
  HeldHandlers held_;
  int added_ = 0;
  int completed_ = 0;
};

// Owns the web view and gives it the windows it works with. It takes note of Close() itself: the
// flag is the controller's, and the web view is not told. Destroying the controller gives up one
// reference, so the web view lives on while the program or a posted task still holds it.
class Controller final : public Counted<wv2::ICoreWebView2Controller4> {
 public:
  // "controller4": false, as an older runtime would.
  Controller(HWND parent, Environment* environment)
      : Counted(config().value("controller4", true)
                    ? std::initializer_list<GUID>{iid_controller, corvander::win32::wv2::iid_controller2,
                                                  iid_controller3, corvander::win32::wv2::iid_controller4}
                    : std::initializer_list<GUID>{iid_controller, corvander::win32::wv2::iid_controller2,
                                                  iid_controller3}),
        webview_(new WebView(environment)) {
    webview_->parent_ = GetAncestor(parent, GA_ROOT);  // the top-level window outlives the host
    webview_->host_ = parent;
    // The web view starts with one runtime window; each navigate step of the scenario adds
    // another.
    webview_->runtime_windows_.push_back(RuntimeDropTarget::make_window(parent));
  }
  ~Controller() override { webview_->Release(); }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return v ? (*v = visible_, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    if (closed("put_IsVisible")) return invalid_state;
    visible_ = v;
    log({{"event", "visible"}, {"value", v != 0}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override { return r ? (*r = RECT{}, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    if (closed("put_Bounds")) return invalid_state;
    log({{"event", "bounds"}, {"rect", {r.left, r.top, r.right, r.bottom}}});
    return S_OK;
  }
  STUB(get_ZoomFactor)
  STUB(put_ZoomFactor)
  STUB(add_ZoomFactorChanged)
  STUB(remove_ZoomFactorChanged)
  STUB(SetBoundsAndZoomFactor)
  HRESULT STDMETHODCALLTYPE MoveFocus(int reason) override {
    if (closed("MoveFocus")) return invalid_state;
    log({{"event", "move-focus"}, {"reason", reason}});
    return S_OK;
  }
  STUB(add_MoveFocusRequested)
  STUB(remove_MoveFocusRequested)
  HRESULT STDMETHODCALLTYPE add_GotFocus(wv2::ICoreWebView2FocusChangedEventHandler*, wv2::EventToken* t) override {
    if (t) t->value = 1;
    return S_OK;
  }
  STUB(remove_GotFocus)
  HRESULT STDMETHODCALLTYPE add_LostFocus(wv2::ICoreWebView2FocusChangedEventHandler*, wv2::EventToken* t) override {
    if (t) t->value = 2;
    return S_OK;
  }
  STUB(remove_LostFocus)
  STUB(add_AcceleratorKeyPressed)
  STUB(remove_AcceleratorKeyPressed)
  STUB(get_ParentWindow)
  STUB(put_ParentWindow)
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return closed("NotifyParentWindowPositionChanged") ? invalid_state : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    // A second Close() is logged as a call after closing and fails like the other guarded methods.
    if (closed("Close")) return invalid_state;
    closed_ = true;
    log({{"event", "controller-close"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(wv2::ICoreWebView2** out) override {
    if (!out) return E_POINTER;
    if (closed("get_CoreWebView2")) return invalid_state;
    // The reference is the caller's, on top of the controller's own.
    webview_->AddRef();
    *out = webview_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(wv2::Color* c) override {
    return c ? (*c = wv2::Color{255, 255, 255, 255}, S_OK) : E_POINTER;
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color c) override {
    log({{"event", "background"}, {"argb", {c.A, c.R, c.G, c.B}}});
    return S_OK;
  }
  STUB(get_RasterizationScale)
  STUB(put_RasterizationScale)
  STUB(get_ShouldDetectMonitorScaleChanges)
  STUB(put_ShouldDetectMonitorScaleChanges)
  STUB(add_RasterizationScaleChanged)
  STUB(remove_RasterizationScaleChanged)
  STUB(get_BoundsMode)
  STUB(put_BoundsMode)
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* v) override { return v ? (*v = TRUE, S_OK) : E_POINTER; }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL v) override { return log_setting("AllowExternalDrop", v != 0), S_OK; }

 private:
  // After Close(), as documented: every method fails with ERROR_INVALID_STATE.
  bool closed(const char* method) {
    // Each late call leaves a line with the method's name, so the log shows what the program still
    // used after closing.
    if (closed_) log({{"event", "after-close"}, {"method", method}});
    return closed_;
  }
  WebView* webview_;
  bool closed_ = false;
  BOOL visible_ = TRUE;
};

// Published IIDs of ICoreWebView2Environment and ICoreWebView2Environment10.
constexpr GUID iid_environment = {0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
constexpr GUID iid_environment10 = corvander::win32::wv2::iid_environment10;

constexpr GUID iid_controller_options = guid(0x12aae616, 0x8ccb, 0x44ec, {0xbc, 0xb3, 0xeb, 0x18, 0x31, 0x88, 0x16, 0x35});
constexpr GUID iid_controller_options2 = guid(0x06c991d8, 0x9e7e, 0x11ed, {0xa8, 0xfc, 0x02, 0x42, 0xac, 0x12, 0x00, 0x02});

// Collects the options that the program sets before it creates a controller.
class ControllerOptions final : public Counted<wv2::ICoreWebView2ControllerOptions3> {
 public:
  ControllerOptions()
      : Counted({iid_controller_options, iid_controller_options2, corvander::win32::wv2::iid_controller_options3}) {}
  STUB(get_ProfileName)
  STUB(put_ProfileName)
  STUB(get_IsInPrivateModeEnabled)
  HRESULT STDMETHODCALLTYPE put_IsInPrivateModeEnabled(BOOL v) override { return values["in_private"] = v != 0, S_OK; }
  STUB(get_ScriptLocale)
  STUB(put_ScriptLocale)
  STUB(get_DefaultBackgroundColor)
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(wv2::Color c) override {
    return values["background"] = {c.A, c.R, c.G, c.B}, S_OK;
  }
  // Has an entry just for what was set. The creation logs this object, so an empty one means that
  // options were passed but left alone, while null means that the controller was made without
  // options.
  json values = json::object();
};

class Environment final : public Counted<wv2::ICoreWebView2Environment10> {
 public:
  // Environment10 (controller options) is offered unless the scenario says
  // "environment10": false, as an older runtime would.
  explicit Environment(std::string folder)
      : Counted(config().value("environment10", true)
                    ? std::initializer_list<GUID>{iid_environment, corvander::win32::wv2::iid_environment5,
                                                  iid_environment10}
                    : std::initializer_list<GUID>{iid_environment, corvander::win32::wv2::iid_environment5}),
        folder_(std::move(folder)) {}
  ~Environment() override {
    for (auto* handler : exited_) handler->Release();
  }

  // The browser process ended: the folder is held for the configured time,
  // then BrowserProcessExited is raised and the folder let go.
  void browser_ended() {
    // Busy from this moment on, before any handler hears of the failure.
    busy_folders().push_back(folder_);
    AddRef();
    // The timer procedure finds the environment through this static slot, and the reference taken
    // above keeps it alive until then, even if the program releases it at the failure.
    ending_ = this;
    SetTimer(nullptr, 0, config().value("browser-exit-delay-ms", 0u), [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      Environment* self = std::exchange(ending_, nullptr);
      if (!self) return;
      // The folder is let go before the handlers are called, so a program that makes its new
      // environment inside BrowserProcessExited succeeds.
      std::erase(busy_folders(), self->folder_);
      log({{"event", "browser-process-exited"}, {"handlers", self->exited_.size()}});
      for (auto* handler : self->exited_) handler->Invoke(self, nullptr);
      self->Release();
    });
  }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    return create_controller(parent, nullptr, handler);
  }
  STUB(get_BrowserVersionString)
  STUB(add_NewBrowserVersionAvailable)
  STUB(remove_NewBrowserVersionAvailable)
  STUB(CreateWebResourceRequest)
  STUB(CreateCoreWebView2CompositionController)
  STUB(CreateCoreWebView2PointerInfo)
  STUB(GetAutomationProviderForWindow)
  HRESULT STDMETHODCALLTYPE add_BrowserProcessExited(wv2::ICoreWebView2BrowserProcessExitedEventHandler* h,
                                                     wv2::EventToken* t) override {
    if (!h || !t) return E_POINTER;
    h->AddRef();
    exited_.push_back(h);
    t->value = static_cast<std::int64_t>(exited_.size());
    return S_OK;
  }
  STUB(remove_BrowserProcessExited)
  STUB(CreatePrintSettings)
  STUB(get_UserDataFolder)
  STUB(add_ProcessInfosChanged)
  STUB(remove_ProcessInfosChanged)
  STUB(GetProcessInfos)
  STUB(CreateContextMenuItem)
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerOptions(wv2::ICoreWebView2ControllerOptions** out) override {
    if (!out) return E_POINTER;
    *out = new ControllerOptions();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2ControllerWithOptions(
      HWND parent, wv2::ICoreWebView2ControllerOptions* options,
      wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!options) return E_INVALIDARG;
    // The cast relies on the options coming from CreateCoreWebView2ControllerOptions. The pointer
    // into them is used during the call alone: the values are copied into the log.
    return create_controller(parent, &static_cast<ControllerOptions*>(options)->values, handler);
  }
  STUB(CreateCoreWebView2CompositionControllerWithOptions)

 private:
  HRESULT create_controller(HWND parent, const json* options,
                            wv2::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    // Checked before the outcome is asked for, so a call with a dead window does not use up a
    // "fail-once" failure. It fails at once and the handler is never called.
    if (!IsWindow(parent)) {
      // As the runtime does for a window that no longer exists.
      log({{"event", "create-controller"}, {"parent_is_window", false}, {"result", "0x80070057"}});
      return E_INVALIDARG;
    }
    std::string outcome = outcome_of("controller");
    log({{"event", "create-controller"}, {"parent_is_window", true}, {"outcome", outcome},
         {"options", options ? *options : json(nullptr)}});
    if (outcome == "never") {
      handler->AddRef();  // held, as a pending creation holds it
      return S_OK;
    }
    // Held for the posted task, which releases it after the call; the program may drop its own
    // reference as soon as this method returns.
    handler->AddRef();
    if (outcome.starts_with("fail:")) {
      const HRESULT result = failure_of(outcome);
      post([handler, result] {
        handler->Invoke(result, nullptr);
        handler->Release();
      });
    } else {
      auto* controller = new Controller(parent, this);
      // Between making the controller and posting its completion: the user's close has to be in
      // the queue first.
      close_races("controller");
      post([handler, controller] {
        handler->Invoke(S_OK, controller);
        controller->Release();  // the runtime's own reference; the program keeps its own
        handler->Release();
      });
    }
    return S_OK;
  }

 public:
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                                                      wv2::ICoreWebView2WebResourceResponse** out) override {
    // The content is read completely during this call, and a null reason or header text counts as
    // empty. The caller gets the first reference.
    if (!out) return E_POINTER;
    *out = new Response(content, status, narrow(reason), narrow(headers));
    return S_OK;
  }

 private:
  std::string folder_;
  std::vector<wv2::ICoreWebView2BrowserProcessExitedEventHandler*> exited_;
  static inline Environment* ending_ = nullptr;
};

void raise_browser_process_exited(Environment* environment) {
  if (environment) environment->browser_ended();
}
void hold(Environment* environment, bool add) {
  // Does the counting for WebView, which is compiled before Environment is a complete type and so
  // cannot call AddRef or Release on it.
  if (!environment) return;
  if (add)
    environment->AddRef();
  else
    environment->Release();
}

// Reads one text option through a pointer to its getter, so that one function serves all three. A
// getter that fails is logged as "<failed>", which keeps it apart from an option that is null or
// empty.
std::string read_option(wv2::ICoreWebView2EnvironmentOptions* options,
                        HRESULT (STDMETHODCALLTYPE wv2::ICoreWebView2EnvironmentOptions::*get)(LPWSTR*)) {
  LPWSTR value = nullptr;
  if (FAILED((options->*get)(&value))) return "<failed>";
  std::string text = narrow(value);
  CoTaskMemFree(value);
  return text;
}

// Set by DllMain when the library is loaded, and used to log the path of the copy that the program
// picked.
HINSTANCE this_module = nullptr;  // which copy of the library was loaded

}  // namespace

// The way in: logs what the program asked for, settles the outcome and posts the completion. S_OK
// here means that the creation was accepted; success or failure arrives later through the handler.
// A null handler is the one thing refused directly.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateWebViewEnvironmentWithOptionsInternal(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder, IUnknown* options,
    wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_POINTER;
  wchar_t path[MAX_PATH] = L"";
  GetModuleFileNameW(this_module, path, MAX_PATH);
  json line = {{"event", "create-environment"},
               {"client", narrow(path)},
               {"check_running_instance", check_running_instance},
               {"runtime_type", runtime_type},
               {"user_data_folder", user_data_folder ? json(narrow(user_data_folder)) : json(nullptr)},
               {"options_asked", json::array()}};
  wv2::ICoreWebView2EnvironmentOptions* base = nullptr;
  // The options are optional and are asked for their interface rather than cast, since the program
  // implements them. The log names the interface if it was given, and the reference is released
  // once the texts are read.
  if (options && SUCCEEDED(options->QueryInterface(corvander::win32::wv2::iid_environment_options,
                                                   reinterpret_cast<void**>(&base)))) {
    line["options_asked"].push_back("ICoreWebView2EnvironmentOptions");
    line["browser_arguments"] = read_option(base, &wv2::ICoreWebView2EnvironmentOptions::get_AdditionalBrowserArguments);
    line["language"] = read_option(base, &wv2::ICoreWebView2EnvironmentOptions::get_Language);
    line["target_version"] =
        read_option(base, &wv2::ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion);
    base->Release();
  }
  const std::string folder = user_data_folder ? narrow(user_data_folder) : "";
  std::string outcome = outcome_of("environment");
  // A busy folder matters just for a creation that would have succeeded; a configured failure or
  // "never" stays as it is. The code is the value of invalid_state.
  if (outcome == "ok" && folder_is_busy(folder)) outcome = "fail:0x8007139F";  // still held by the ending browser
  line["outcome"] = outcome;
  // The line has the result that the handler is going to get: "fail:0x80004005" is logged as
  // 0x80004005, and a creation that never completes as pending.
  line["result"] = outcome.starts_with("fail:") ? outcome.substr(5) : outcome == "never" ? "pending" : "0x00000000";
  log(line);
  if (outcome == "never") {
    // The reference is kept for good, as a creation that is still pending would keep it.
    handler->AddRef();
    return S_OK;
  }
  handler->AddRef();
  if (outcome.starts_with("fail:")) {
    const HRESULT result = failure_of(outcome);
    post([handler, result] {
      handler->Invoke(result, nullptr);
      handler->Release();
    });
  } else {
    auto* environment = new Environment(folder);
    // Posted ahead of the completion, so that the program handles the close before it receives its
    // environment.
    close_races("environment");
    post([handler, environment] {
      handler->Invoke(S_OK, environment);
      environment->Release();  // the runtime's own reference; the program keeps its own
      handler->Release();
    });
  }
  return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Loading comes before any exported call, so the module is known by the time an environment is
  // created.
  if (reason == DLL_PROCESS_ATTACH) this_module = instance;
  if (reason == DLL_PROCESS_DETACH) {
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(instance, path, MAX_PATH);
    // The closing balance of the reference counts, written when the library is unloaded or the
    // process ends. The path tells which copy of the library the numbers belong to.
    log({{"event", "objects"}, {"alive", alive.load()}, {"over_released", over_released.load()},
         {"module", narrow(path)}});
  }
  return TRUE;
}
